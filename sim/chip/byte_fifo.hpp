// The 32-bit data FIFOs of the STM32F3 SPI: four byte cells in a ring.
//
// A read past the stored bytes does not move and returns what the cell last held, the
// stale content the silicon hands out on such a read.
#pragma once

#include <array>
#include <cstdint>

namespace torval::sim::chip {

class ByteFifo {
 public:
  static constexpr unsigned kCapacity = 4;

  unsigned size() const { return size_; }
  unsigned space() const { return kCapacity - size_; }
  bool empty() const { return size_ == 0; }

  // False (and nothing stored) when the FIFO is full.
  bool push(std::uint8_t byte) {
    if (size_ == kCapacity) return false;
    cells_[(head_ + size_) % kCapacity] = byte;
    ++size_;
    return true;
  }

  // The oldest byte; from an empty FIFO the stale cell at the read position.
  std::uint8_t pop() {
    const std::uint8_t byte = cells_[head_];
    if (size_ == 0) return byte;
    head_ = (head_ + 1) % kCapacity;
    --size_;
    return byte;
  }

  // Empties the FIFO; the cells keep their stale content.
  void clear() { size_ = 0; }

 private:
  std::array<std::uint8_t, kCapacity> cells_{};
  unsigned head_ = 0;
  unsigned size_ = 0;
};

}  // namespace torval::sim::chip
