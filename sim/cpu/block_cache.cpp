#include "cpu/block_cache.hpp"

#include <algorithm>

#include "cpu/memory_map.hpp"

namespace torval::sim::cpu {

namespace {
constexpr unsigned kHalfWordShift = 1;
}

BlockCache::BlockCache(CodeReader reader) : read_(std::move(reader)), flash_(kFlash.size >> kHalfWordShift) {}

BlockInfo& BlockCache::slot(std::uint32_t address) {
  if (kFlash.contains(address)) return flash_[(address - kFlash.base) >> kHalfWordShift];
  if (kFlashAlias.contains(address)) return flash_[(address - kFlashAlias.base) >> kHalfWordShift];
  return elsewhere_[address];
}

void BlockCache::fill(BlockInfo& b, std::uint32_t address, std::uint32_t size) {
  scratch_.resize(size);
  BlockSummary s;
  if (read_(address, scratch_)) s = summarize(scratch_);
  b = BlockInfo{};
  b.size = size;
  // A block always holds at least one instruction, even when its bytes cannot be read.
  b.instructions = static_cast<std::uint16_t>(s.instructions ? s.instructions : 1);
  b.impure = s.stores || s.coprocessor;
  b.last_hint = s.last_hint;
  b.undefined_at = s.undefined_at;
}

void BlockCache::clear() {
  std::fill(flash_.begin(), flash_.end(), BlockInfo{});
  elsewhere_.clear();
}

}  // namespace torval::sim::cpu
