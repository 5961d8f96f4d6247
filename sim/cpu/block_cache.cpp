#include "cpu/block_cache.hpp"

#include "cpu/register_use.hpp"

#include <cstdlib>
#include <new>
#include <type_traits>


namespace torval::sim::cpu {

namespace {

// All-zero bytes are a BlockInfo's default state (an empty block).
static_assert(std::is_trivially_copyable_v<BlockInfo> && std::is_aggregate_v<BlockInfo>);
static_assert(Hint::None == Hint{});

BlockInfo* zeroed_table(const Region& flash) {
  auto* p = static_cast<BlockInfo*>(std::calloc(flash.size >> BlockCache::kHalfWordShift, sizeof(BlockInfo)));
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void BlockCache::FreeTable::operator()(BlockInfo* p) const { std::free(p); }

BlockCache::BlockCache(Region flash, Region alias, CodeReader reader)
    : flash_region_(flash), alias_(alias), read_(std::move(reader)), flash_(zeroed_table(flash)) {}

BlockInfo& BlockCache::slot_elsewhere(std::uint32_t address) {
  if (alias_.contains(address)) return flash_[(address - alias_.base) >> kHalfWordShift];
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
  b.impure = s.coprocessor;
  b.loop_delta = s.loop_back ? size - s.loop_back : 1;
  b.last_hint = s.last_hint;
  b.undefined_at = s.undefined_at;
  // Unreadable code may read and write anything.
  const BlockUse use = s.instructions ? block_register_use(scratch_) : BlockUse{};
  b.turn = BlockInfo::pack_turn(s.instructions ? s.writes : kAllLoopRegisters, use.live_in, use.kills, b.impure);
}

void BlockCache::clear() {
  flash_.reset(zeroed_table(flash_region_));
  elsewhere_.clear();
}

}  // namespace torval::sim::cpu
