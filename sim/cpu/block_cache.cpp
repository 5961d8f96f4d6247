#include "cpu/block_cache.hpp"

#include <cstdlib>
#include <new>
#include <type_traits>

#include "cpu/memory_map.hpp"

namespace torval::sim::cpu {

namespace {
constexpr unsigned kHalfWordShift = 1;
constexpr std::size_t kFlashEntries = kFlash.size >> kHalfWordShift;

// All-zero bytes are a BlockInfo's default state (an empty block).
static_assert(std::is_trivially_copyable_v<BlockInfo> && std::is_aggregate_v<BlockInfo>);
static_assert(Hint::None == Hint{});

BlockInfo* zeroed_table() {
  auto* p = static_cast<BlockInfo*>(std::calloc(kFlashEntries, sizeof(BlockInfo)));
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void BlockCache::FreeTable::operator()(BlockInfo* p) const { std::free(p); }

BlockCache::BlockCache(CodeReader reader) : read_(std::move(reader)), flash_(zeroed_table()) {}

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
  flash_.reset(zeroed_table());
  elsewhere_.clear();
}

}  // namespace torval::sim::cpu
