// Finds loops in which the CPU can only be waiting for a scheduled event.
//
// A loop is a pure wait when the CPU comes back to the same block with the same register
// file (r0-r12, sp, lr, xPSR; the pc is the block) and, since the previous visit, executed
// no block that stores to memory or uses the FPU, wrote no peripheral, made no unstable
// read, and was not interrupted and saw no event run. Then every further iteration would
// do exactly the same, so the clock may jump over whole iterations up to the next event.
//
// Checking costs a read of the register file, so only blocks that recur within a short
// window are candidates, and a head that turned out not to wait is skipped for a growing
// number of visits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/bus.hpp"
#include "cpu/block_cache.hpp"

namespace torval::sim::cpu {

// r0-r12, sp, lr and xPSR.
using LoopRegisters = std::array<std::uint32_t, 16>;

class WaitDetector {
 public:
  // A block seen again within this many blocks may be the head of a loop.
  static constexpr std::uint32_t kWindow = 16;
  // A watched head not seen again within this many blocks is given up.
  static constexpr std::uint32_t kGiveUpAfter = 4 * kWindow;
  static constexpr std::uint16_t kMaxBackoff = 1024;

  explicit WaitDetector(Bus& bus) : bus_(bus) {}

  // Called at the start of every block, with the block sequence number and the instructions
  // executed before it. `read` fills a LoopRegisters. Returns the length of one iteration,
  // in instructions, when the loop headed by this block is proven to be a pure wait.
  template <class ReadRegisters>
  std::optional<std::uint64_t> visit(BlockInfo& b, std::uint32_t address, std::uint32_t seq, std::uint64_t instructions,
                                     ReadRegisters&& read) {
    const bool recurring = b.last_visit != 0 && seq - b.last_visit <= kWindow;
    b.last_visit = seq;
    std::optional<std::uint64_t> proven;
    if (watching_ && address == head_) {
      const std::uint32_t blocks = seq - watch_seq_;
      watch_seq_ = seq;
      proven = compare(b, instructions, read);
      if (proven) iteration_blocks_ = blocks;
    } else {
      // Longer away from the head than one iteration takes: the loop has been left.
      if (confirmed_ && seq - watch_seq_ > iteration_blocks_) confirmed_ = false;
      if (watching_ && seq - watch_seq_ > kGiveUpAfter) stop_watching();
      if (!watching_ && recurring && !b.impure) {
        if (b.skip > 0)
          --b.skip;
        else
          watch(address, seq, instructions, read);
      }
    }
    if (watching_ && b.impure) impure_ = true;
    return proven;
  }

  // Something outside the loop happened (an event ran, an exception was taken or returned):
  // the next visit of the head starts a fresh comparison, without holding it against the loop.
  void disturb() { disturbed_ = true; }
  // Events ran: `loud` when any of them may have changed what a register read returns,
  // `changed` the devices whose state changed through pins. A proven wait stays proven when
  // nothing it reads changed.
  bool disturbed() const { return disturbed_; }
  void events_ran(bool loud, std::uint64_t changed) {
    if (loud || (changed & loop_devices_)) disturbed_ = true;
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

  // The head of the loop last proven to wait, while the CPU is still in it.
  std::optional<std::uint32_t> waiting_at() const {
    if (confirmed_) return head_;
    return std::nullopt;
  }
  // Of that loop: instructions in one iteration, and whether it reads any device (only a
  // device read lets an event end a loop that nothing interrupts).
  std::uint64_t loop_length() const { return length_; }
  bool loop_reads_devices() const { return loop_devices_ != 0; }

 private:
  template <class ReadRegisters>
  void watch(std::uint32_t address, std::uint32_t seq, std::uint64_t instructions, ReadRegisters&& read) {
    watching_ = true;
    head_ = address;
    watch_seq_ = seq;
    start_ = instructions;
    impure_ = false;
    disturbed_ = false;
    bus_.take_written();
    bus_.take_unstable();
    bus_.take_read_devices();
    loop_devices_ = ~std::uint64_t{0};  // until an iteration has shown what the loop reads
    read(regs_);
  }

  template <class ReadRegisters>
  std::optional<std::uint64_t> compare(BlockInfo& b, std::uint64_t instructions, ReadRegisters&& read) {
    const bool written = bus_.take_written();
    const bool unstable = bus_.take_unstable();
    const std::uint64_t devices = bus_.take_read_devices();
    const std::uint64_t length = instructions - start_;
    if (disturbed_) {
      restart(instructions, read);
      return std::nullopt;
    }
    LoopRegisters now;
    if (!impure_ && !written && !unstable) {
      read(now);
      if (now == regs_) {
        b.backoff = 0;
        loop_devices_ = devices;
        length_ = length;
        confirmed_ = true;
        start_ = instructions;
        return length;
      }
    }
    // The loop changes something each time round: not a wait. Look again later.
    b.backoff = static_cast<std::uint16_t>(b.backoff >= kMaxBackoff / 2 ? kMaxBackoff : 2 * b.backoff + 1);
    b.skip = b.backoff;
    forget();
    return std::nullopt;
  }

  template <class ReadRegisters>
  void restart(std::uint64_t instructions, ReadRegisters&& read) {
    start_ = instructions;
    impure_ = false;
    disturbed_ = false;
    bus_.take_read_devices();
    loop_devices_ = ~std::uint64_t{0};
    read(regs_);
  }

  void stop_watching() { watching_ = false; }

  Bus& bus_;
  bool watching_ = false;
  bool confirmed_ = false;
  bool impure_ = false;
  bool disturbed_ = false;
  std::uint64_t loop_devices_ = ~std::uint64_t{0};  // devices one proven iteration reads
  std::uint32_t head_ = 0;
  std::uint32_t watch_seq_ = 0;         // block sequence number of the last visit of the head
  std::uint32_t iteration_blocks_ = 0;  // blocks in one proven iteration
  std::uint64_t start_ = 0;             // instructions executed at the last visit of the head
  std::uint64_t length_ = 0;            // instructions in one proven iteration
  LoopRegisters regs_{};
};

}  // namespace torval::sim::cpu
