// What the core knows about each translated block: its length in instructions (one
// instruction is one core cycle in our timing model) and whether it can change memory,
// plus the bookkeeping of the wait-loop detector. Looked up once per executed block, so
// code in flash uses a direct table and only other code goes through a hash map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/core_config.hpp"
#include "cpu/thumb_decode.hpp"

namespace torval::sim::cpu {

struct BlockInfo {
  std::uint32_t size = 0;  // bytes; 0 until first filled
  std::uint16_t instructions = 0;
  // Uses the FPU, whose registers a wait's proof does not compare: never part of a pure wait.
  // (Stores are judged as they happen: one that changes nothing keeps a loop a wait.)
  bool impure = false;
  // Proven once to head a wait: watched from its first visit on (see wait_detector.hpp).
  bool wait_head = false;
  Hint last_hint = Hint::None;
  bool proven_unread = false;  // its wait was last proven without reading registers
  // Of a wait head: the registers one proven turn of its loop wrote, all that a new proof
  // needs to read first (see wait_detector.hpp).
  std::uint16_t head_writes = 0;
  // From the block's address to the target of its short backward branch (see
  // BlockSummary::loop_back); odd, so never a block's address, when it ends in none.
  std::uint32_t loop_delta = 0;  // set when filled
  // Byte offset of an instruction the M4 does not have (BlockSummary::kNone if none): the
  // core raises its UsageFault there instead of letting unicorn run it.
  std::uint32_t undefined_at = BlockSummary::kNone;
  // Wait-loop detector state (see wait_detector.hpp).
  std::uint16_t backoff = 0;     // candidate visits to skip after the next mismatch
  std::uint16_t skip = 0;        // candidate visits still to skip
  // What it does to a turn of a loop, packed so that the detector adds it up in a few
  // instructions per block: bits 0-15 the registers it may write (see written_registers),
  // 16-31 those it reads before overwriting them and 32-47 those it always overwrites (see
  // register_use.hpp), in the same bits; bit 48: it uses the FPU.
  std::uint64_t turn = 0;
  static constexpr unsigned kLiveShift = 16;
  static constexpr unsigned kKillsShift = 32;
  static constexpr std::uint64_t kImpureBit = std::uint64_t{1} << 48;
  static constexpr std::uint64_t kField = 0xFFFF;
  static constexpr std::uint64_t pack_turn(std::uint16_t writes, std::uint16_t live_in, std::uint16_t kills,
                                           bool impure) {
    return writes | std::uint64_t{live_in} << kLiveShift | std::uint64_t{kills} << kKillsShift |
           (impure ? kImpureBit : 0);
  }
};

// One per half-word of flash: kept small.
static_assert(sizeof(BlockInfo) <= 32);

class BlockCache {
 public:
  static constexpr unsigned kHalfWordShift = 1;  // a table entry per half-word
  // Reads `out.size()` bytes of code at `address`; false when that memory is not readable.
  using CodeReader = std::function<bool(std::uint32_t address, std::span<std::uint8_t> out)>;

  // One table entry per half-word of `flash`, shared with its `alias`.
  BlockCache(Region flash, Region alias, CodeReader reader);

  // The entry of a block in flash known at that size, else nullptr: the common case, with no
  // call and no fill.
  BlockInfo* known_in_flash(std::uint32_t address, std::uint32_t size) {
    const std::uint32_t offset = address - flash_region_.base;
    if (offset >= flash_region_.size) return nullptr;
    BlockInfo* b = &flash_[offset >> kHalfWordShift];
    return b->size == size ? b : nullptr;
  }

  BlockInfo& lookup(std::uint32_t address, std::uint32_t size) {
    BlockInfo& b = slot(address);
    if (b.size != size) fill(b, address, size);
    return b;
  }

  // Forget every block (new image, or code memory written by the host).
  void clear();

 private:
  // Code in flash, nearly every block, without a call.
  BlockInfo& slot(std::uint32_t address) {
    if (const std::uint32_t offset = address - flash_region_.base; offset < flash_region_.size)
      return flash_[offset >> kHalfWordShift];
    return slot_elsewhere(address);
  }
  BlockInfo& slot_elsewhere(std::uint32_t address);
  void fill(BlockInfo& b, std::uint32_t address, std::uint32_t size);

  Region flash_region_;
  Region alias_;
  CodeReader read_;
  // One entry per half-word of flash, shared with its alias. Zeroed memory from the system
  // (calloc), so only the pages of code that runs are ever touched.
  struct FreeTable {
    void operator()(BlockInfo* p) const;
  };
  std::unique_ptr<BlockInfo[], FreeTable> flash_;
  std::unordered_map<std::uint32_t, BlockInfo> elsewhere_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace torval::sim::cpu
