// Finds loops in which the CPU can only be waiting for a scheduled event.
//
// A loop is a pure wait when the CPU comes back to the same block with the same register
// file (r0-r12, sp, lr, xPSR; the pc is the block) and, since the previous visit, changed no
// memory (a store of the value already there changes nothing), used no FPU, wrote no
// peripheral, made no unstable read, and was not interrupted and saw no event run. Then
// every further iteration would do exactly the same, so the clock may jump over whole
// iterations up to the next event.
//
// Only registers the turn may have written (see written_registers) are read and compared.
// A turn that read none of them before overwriting them (see register_use.hpp) needs no
// comparison: from the same memory and devices, the next turn computes the same values.
//
// The core asks only about blocks entered through a short backward branch (a loop's back
// edge), the head it watches, and heads once proven to wait, which are watched again from
// their first visit (taking the watch over from another head). A head that turned out not
// to wait is skipped for a growing number of visits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/bus.hpp"
#include "cpu/block_cache.hpp"
#include "cpu/thumb_decode.hpp"

namespace torval::sim::cpu {

// r0-r12, sp, lr and xPSR.
using LoopRegisters = std::array<std::uint32_t, 16>;

class WaitDetector {
 public:
  // A watched head not seen again within this many blocks is given up.
  static constexpr std::uint32_t kGiveUpAfter = 64;
  static constexpr std::uint16_t kMaxBackoff = 1024;
  // Never a block's address (odd).
  static constexpr std::uint32_t kNoHead = 1;

  explicit WaitDetector(Bus& bus) : bus_(bus) {}

  // The head being watched, kNoHead when none: the core calls visit() for it.
  std::uint32_t head() const { return watching_ ? head_ : kNoHead; }

  // Called at the start of a block that is the watched head, was entered through a short
  // backward branch (`back_edge`) or once headed a wait, with the block sequence number and
  // the instructions executed before it. `read(regs, mask)` fills the registers of a
  // LoopRegisters that `mask` names (a bit per register). Returns the length of one
  // iteration, in instructions, when the loop headed by this block is proven to be a pure
  // wait, else 0.
  template <class ReadRegisters>
  std::uint64_t visit(BlockInfo& b, std::uint32_t address, std::uint32_t seq, std::uint64_t instructions,
                      bool back_edge, ReadRegisters&& read) {
    if (watching_ && seq - watch_seq_ > kGiveUpAfter) stop_watching();
    if (watching_ && address == head_) {
      const std::uint32_t blocks = seq - watch_seq_;
      if (confirmed_ && blocks - 1 > iteration_blocks_) {
        // The loop was left and entered again: what ran in between was not the loop.
        watch(b, address, seq, instructions, back_edge, read);
        return 0;
      }
      watch_seq_ = seq;
      const std::uint64_t proven = compare(b, instructions, back_edge, read);
      if (proven) iteration_blocks_ = blocks;
      return proven;
    }
    // Another head: a wait proven before takes over the watch (the CPU is in it now); any
    // other head waits until the watch ends.
    if (b.impure || (watching_ && !b.wait_head)) return 0;
    if (b.skip > 0) {
      --b.skip;
      return 0;
    }
    watch(b, address, seq, instructions, back_edge, read);
    return 0;
  }

  // What visit() does, when it can only decline, for a block entered through its back edge:
  // a head never proven to wait while another is watched, or one that is being skipped or
  // uses the FPU. False when visit() must be asked.
  bool declines(BlockInfo& b, std::uint32_t address, std::uint32_t seq) {
    if (b.wait_head) return false;
    if (watching_) return address != head_ && seq - watch_seq_ <= kGiveUpAfter;
    if (b.impure) return true;
    if (b.skip == 0) return false;
    --b.skip;
    return true;
  }

  // A block ran.
  void ran(const BlockInfo& b) {
    if (!watching_) return;  // watching starts afresh
    // What it reads counts unless an earlier block of the turn overwrote it.
    const std::uint64_t killed = (turn_ >> (BlockInfo::kKillsShift - BlockInfo::kLiveShift)) &
                                 (BlockInfo::kField << BlockInfo::kLiveShift);
    turn_ |= b.turn & ~killed;
  }
  // A store changed memory.
  void memory_changed() { memory_changed_ = true; }

  // Something outside the loop happened (an event ran, an exception was taken or returned):
  // the next visit of the head starts a fresh comparison, without holding it against the loop.
  void disturb() { disturbed_ = true; }
  // Events ran: `loud` when any of them may have changed what a register read returns,
  // `changed` the devices whose state changed through pins. A proven wait stays proven when
  // nothing it reads changed.
  bool disturbed() const { return disturbed_; }
  // A proven wait that reads no device only ever reads memory, which no event changes
  // without forget().
  void events_ran(bool loud, std::uint64_t changed) {
    if ((loud && loop_devices_ != 0) || (changed & loop_devices_)) disturbed_ = true;
  }
  // An exception was taken: the CPU is no longer waiting, but may come back to the loop.
  void interrupted() {
    disturbed_ = true;
    confirmed_ = false;
  }
  // The CPU left the loop for good (reset, a host-made call).
  void forget() {
    stop_watching();
    confirmed_ = false;
  }

  // The head of the loop last proven to wait, while the CPU is still in it; `seq` is the
  // sequence number of the last block started.
  std::optional<std::uint32_t> waiting_at(std::uint32_t seq) const {
    if (confirmed_ && seq - watch_seq_ <= iteration_blocks_) return head_;
    return std::nullopt;
  }
  // Of that loop: instructions in one iteration, and whether it reads any device (only a
  // device read lets an event end a loop that nothing interrupts).
  std::uint64_t loop_length() const { return length_; }
  bool loop_reads_devices() const { return loop_devices_ != 0; }
  // Counts the waits proven: the same count means the same wait, with the same length and
  // device reads, not left since (an exception taken in between ends a proof).
  std::uint32_t proofs() const { return proofs_; }

 private:
  // The registers snapshotted are those one proven turn wrote (a turn that writes others is
  // compared again, with all of them).
  template <class ReadRegisters>
  void watch(const BlockInfo& b, std::uint32_t address, std::uint32_t seq, std::uint64_t instructions,
             bool back_edge, ReadRegisters&& read) {
    watching_ = true;
    confirmed_ = false;
    head_ = address;
    watch_seq_ = seq;
    settled_ = false;
    after_disturbance_ = false;
    loop_writes_ = b.wait_head ? b.head_writes : kAllLoopRegisters;
    bus_.take_written();
    bus_.take_unstable();
    restart(instructions, read, back_edge && b.proven_unread);
  }

  template <class ReadRegisters>
  std::uint64_t compare(BlockInfo& b, std::uint64_t instructions, bool back_edge, ReadRegisters&& read) {
    const bool written = bus_.take_written();
    const bool unstable = bus_.take_unstable();
    const bool changed = std::exchange(memory_changed_, false);
    const bool after_disturbance = std::exchange(after_disturbance_, false);
    const std::uint64_t devices = bus_.take_read_devices();
    const std::uint64_t length = instructions - start_;
    const std::uint64_t turn = std::exchange(turn_, 0);
    const auto writes = static_cast<std::uint16_t>(turn & BlockInfo::kField);
    const auto live = static_cast<std::uint16_t>((turn >> BlockInfo::kLiveShift) & BlockInfo::kField);
    impure_ = impure_ || (turn & BlockInfo::kImpureBit);
    if (disturbed_) {
      // Interrupted, or events ran: compare the next turn. (What an interrupt's handler
      // wrote says nothing of what the loop writes.)
      restart(instructions, read, back_edge && b.proven_unread);
      after_disturbance_ = b.wait_head;
      return 0;
    }
    if (it_clear_ && !impure_ && !written && !unstable && !changed && (writes & live) == 0) {
      // The turn overwrote every register it wrote before reading it, and found memory and
      // devices as it left them: the next turn computes exactly the same.
      snapshot_valid_ = false;
      b.proven_unread = true;
      return prove(b, writes, devices, length, instructions);
    }
    if (!snapshot_valid_) {
      restart(instructions, read);
      return 0;
    }
    if (writes & ~snapshot_) {
      // The snapshot lacks a register this turn wrote: compare the next turn, with all of them.
      loop_writes_ = kAllLoopRegisters;
      restart(instructions, read);
      return 0;
    }
    if (!impure_ && !written && !unstable) {
      // Only registers the turn may have written can differ from the snapshot.
      LoopRegisters now = regs_;
      read(now, writes);
      const bool same = now == regs_;
      if (same && !changed) {
        b.proven_unread = false;
        return prove(b, writes, devices, length, instructions);
      }
      if (same && !settled_) {
        // The first time round may store what the loop then keeps storing: look once more.
        settled_ = true;
        start_ = instructions;
        return 0;
      }
      if (!same && after_disturbance) {
        // A wait proven before, compared from a snapshot taken as it came back from an
        // interrupt or an event: that turn still computed from what they changed (a tick
        // count read before the handler incremented it). Compare the next turn.
        restart(instructions, read);
        return 0;
      }
    }
    // The loop changes something each time round: not a wait. Look again later.
    b.backoff = static_cast<std::uint16_t>(b.backoff >= kMaxBackoff / 2 ? kMaxBackoff : 2 * b.backoff + 1);
    b.skip = b.backoff;
    forget();
    return 0;
  }

  std::uint64_t prove(BlockInfo& b, std::uint16_t writes, std::uint64_t devices, std::uint64_t length,
                      std::uint64_t instructions) {
    b.backoff = 0;
    loop_writes_ = writes;
    b.wait_head = true;
    b.head_writes = writes;
    if (!confirmed_ || length_ != length || (loop_devices_ != 0) != (devices != 0)) ++proofs_;
    loop_devices_ = devices;
    length_ = length;
    confirmed_ = true;
    start_ = instructions;
    return length;
  }

  // `unread`: the head was entered through its back edge (so no IT block is under way) and
  // its wait was last proven without reading registers: take no snapshot unless a turn
  // needs one.
  template <class ReadRegisters>
  void restart(std::uint64_t instructions, ReadRegisters&& read, bool unread = false) {
    start_ = instructions;
    impure_ = false;
    disturbed_ = false;
    memory_changed_ = false;
    turn_ = 0;
    bus_.take_read_devices();
    loop_devices_ = ~std::uint64_t{0};
    // What a proven turn writes, or everything until a turn has been proven.
    snapshot_ = loop_writes_;
    if (unread) {
      snapshot_valid_ = false;
      it_clear_ = true;
      return;
    }
    read(regs_, snapshot_);
    snapshot_valid_ = true;
    // A turn begun inside an IT block runs conditionally, unlike the turns after it.
    it_clear_ = (snapshot_ & kPsrBit) && (regs_[kPsrIndex] & kItState) == 0;
  }

  void stop_watching() { watching_ = false; }

  Bus& bus_;
  bool watching_ = false;
  bool confirmed_ = false;
  bool impure_ = false;
  bool disturbed_ = false;
  bool memory_changed_ = false;
  bool settled_ = false;  // the one extra iteration for a loop's first stores was given
  bool after_disturbance_ = false;  // the snapshot of a proven wait was taken right after a disturbance
  static constexpr std::uint16_t kPsrBit = 1u << 15;
  static constexpr std::size_t kPsrIndex = 15;
  static constexpr std::uint32_t kItState = 0x0600'FC00u;  // xPSR IT[1:0] and IT[7:2]
  bool snapshot_valid_ = false;  // regs_ holds the registers at the last visit of the head
  bool it_clear_ = false;        // and no IT block was under way there
  std::uint64_t turn_ = 0;       // the blocks run since the head's last visit (BlockInfo::turn)
  std::uint16_t snapshot_ = kAllLoopRegisters;      // registers regs_ holds
  std::uint16_t loop_writes_ = kAllLoopRegisters;  // registers a proven turn wrote
  std::uint64_t loop_devices_ = ~std::uint64_t{0};  // devices one proven iteration reads
  std::uint32_t head_ = 0;
  std::uint32_t watch_seq_ = 0;         // block sequence number of the last visit of the head
  std::uint32_t iteration_blocks_ = 0;  // blocks in one proven iteration
  std::uint64_t start_ = 0;             // instructions executed at the last visit of the head
  std::uint64_t length_ = 0;            // instructions in one proven iteration
  std::uint32_t proofs_ = 0;            // see proofs()
  LoopRegisters regs_{};
};

}  // namespace torval::sim::cpu
