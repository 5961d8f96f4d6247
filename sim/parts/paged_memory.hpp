// Byte memory that reads as one fill value (a flash part's erased 0xFF) until written. Pages
// are allocated on first write, so a large part costs nothing at start-up for what it never
// stores.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/owned.hpp"

namespace torval::sim::parts {

class PagedMemory {
 public:
  static constexpr std::size_t kPageBytes = 4096;

  PagedMemory(std::size_t size, std::uint8_t fill)
      : size_(size), fill_(fill), pages_((size + kPageBytes - 1) / kPageBytes) {}

  std::size_t size() const { return size_; }
  std::uint8_t operator[](std::size_t address) const {
    const Page* p = pages_[address / kPageBytes].get();
    return p ? (*p)[address % kPageBytes] : fill_;
  }
  void set(std::size_t address, std::uint8_t value) {
    auto& p = pages_[address / kPageBytes];
    if (!p) {
      if (value == fill_) return;
      p = std::make_unique<Page>();
      p->fill(fill_);
    }
    (*p)[address % kPageBytes] = value;
  }
  // Back to the fill value over [base, base + count); whole pages are released.
  void reset(std::size_t base, std::size_t count) {
    const std::size_t end = std::min(base + count, size_);
    for (std::size_t a = base; a < end;) {
      const std::size_t page = a / kPageBytes;
      const std::size_t page_end = std::min((page + 1) * kPageBytes, end);
      if (a % kPageBytes == 0 && page_end - a == kPageBytes) {
        pages_[page].reset();
      } else if (pages_[page]) {
        std::fill(pages_[page]->begin() + a % kPageBytes, pages_[page]->begin() + (page_end - page * kPageBytes), fill_);
      }
      a = page_end;
    }
  }

 private:
  using Page = std::array<std::uint8_t, kPageBytes>;
  std::size_t size_;
  std::uint8_t fill_;
  std::vector<Owned<Page>> pages_;
};

}  // namespace torval::sim::parts
