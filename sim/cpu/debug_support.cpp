// The core's side of a debugger: breakpoints, watchpoints and single steps.
#include <algorithm>
#include <stdexcept>

#include "cpu/cortex_m4.hpp"
#include "cpu/thumb_decode.hpp"

namespace torval::sim::cpu {

namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kWideInstructionBytes = 4;

bool overlaps(std::uint32_t a, std::uint32_t a_length, std::uint32_t b, std::uint32_t b_length) {
  return std::uint64_t{a} < std::uint64_t{b} + b_length && std::uint64_t{b} < std::uint64_t{a} + a_length;
}

}  // namespace

// Breakpoints are unicorn's exits, beside those in front of instructions the core refuses:
// translation ends a block before such an address, and the emulation returns when the PC
// reaches it. Nothing is checked per instruction.
void CortexM4::set_exits() {
  std::vector<std::uint64_t> exits = exits_;
  for (const std::uint32_t b : breakpoints_)
    if (b != disarmed_ && std::find(exits.begin(), exits.end(), b) == exits.end()) exits.push_back(b);
  if (exits.empty()) exits.push_back(kNoExit);
  emu_.set_exits(exits);
}

bool CortexM4::is_breakpoint(std::uint32_t address) const {
  return std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end();
}

void CortexM4::add_breakpoint(std::uint32_t address) {
  address &= ~kThumbBit;
  if (is_breakpoint(address)) return;
  breakpoints_.push_back(address);
  // Translations made before it run through it.
  emu_.forget_code(address, std::uint64_t{address} + kWideInstructionBytes);
  set_exits();
}

void CortexM4::remove_breakpoint(std::uint32_t address) {
  address &= ~kThumbBit;
  const auto it = std::find(breakpoints_.begin(), breakpoints_.end(), address);
  if (it == breakpoints_.end()) return;
  breakpoints_.erase(it);
  emu_.forget_code(address, std::uint64_t{address} + kWideInstructionBytes);
  set_exits();
}

void CortexM4::disarm_breakpoint_at_start() {
  const std::uint32_t at = pc();
  if (breakpoints_.empty() || !is_breakpoint(at)) return;
  // The run starts on a breakpoint: its instruction runs once, then it is armed again.
  disarmed_ = at;
  disarmed_blocks_ = 0;
  check_blocks();
  emu_.forget_code(at, std::uint64_t{at} + kWideInstructionBytes);
  set_exits();
}

void CortexM4::rearm_breakpoint() {
  const std::uint32_t at = disarmed_;
  disarmed_ = kNotDisarmed;
  check_blocks();
  emu_.forget_code(at, std::uint64_t{at} + kWideInstructionBytes);
  set_exits();
}

bool CortexM4::at_breakpoint() {
  const std::uint32_t at = pc();
  if (breakpoints_.empty() || !is_breakpoint(at)) return false;
  // The block hook counted the block in full; the instructions from here on have not run.
  if (at > block_pc_ && at < block_pc_ + block_size_) {
    if (const std::uint8_t* code = memory_.host(block_pc_, at - block_pc_)) {
      const std::uint32_t ran = summarize({code, at - block_pc_}).instructions;
      const BlockInfo& b = blocks_.lookup(block_pc_, block_size_);
      if (b.instructions > ran) {
        const std::uint64_t not_run = b.instructions - ran;
        time_ -= not_run * period_;
        instructions_ -= not_run;
      }
    }
  }
  debug_event_ = DebugEvent{DebugEvent::Kind::Breakpoint, at};
  return true;
}

void CortexM4::add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  if (length == 0) length = 1;
  Watchpoint w{address, length, kind, 0};
  // Stores to RAM already pass through the write-protect hook; reads of RAM need a hook of
  // their own, bounded to the watched bytes.
  if (kind != WatchKind::Write && memory_.is_ram(address, length)) {
    w.read_hook = emu_.add_read_watch(address, length);
    emu_.forget_code(memory_.map().flash.base, memory_.map().flash.end());
  }
  watchpoints_.push_back(w);
}

void CortexM4::remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  if (length == 0) length = 1;
  const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (it == watchpoints_.end()) return;
  if (it->read_hook) {
    emu_.remove_hook(it->read_hook);
    emu_.forget_code(memory_.map().flash.base, memory_.map().flash.end());
  }
  watchpoints_.erase(it);
}

void CortexM4::clear_debug_points() {
  while (!breakpoints_.empty()) remove_breakpoint(breakpoints_.back());
  while (!watchpoints_.empty()) {
    const Watchpoint w = watchpoints_.back();
    remove_watchpoint(w.address, w.length, w.kind);
  }
}

void CortexM4::halt_for_debugger() { debug_event_ = DebugEvent{DebugEvent::Kind::Halt, pc()}; }

void CortexM4::debug_stop(DebugEvent event) {
  debug_event_ = event;
  // Stop now, and should unicorn finish the block first, at the next block boundary.
  defer_stop(Stop::Debug);
  finish(Stop::Debug);
}

void CortexM4::on_ram_read(std::uint32_t address, unsigned size) { check_watch(address, size, false); }

void CortexM4::check_watch(std::uint32_t address, unsigned size, bool write) {
  if (stepping_ && debug_event_) return;
  for (const Watchpoint& w : watchpoints_) {
    if (!overlaps(address, size, w.address, w.length)) continue;
    if (w.kind == WatchKind::Write && !write) continue;
    if (w.kind == WatchKind::Read && write) continue;
    const DebugEvent event{DebugEvent::Kind::Watchpoint, block_pc_, w.address, w.kind};
    if (stepping_) {
      debug_event_ = event;  // the step ends after this instruction anyway
      return;
    }
    debug_stop(event);
    return;
  }
}

// One instruction without an instruction count: in unicorn 2.0.1 the first run without a
// count after one with a count drops every translation (seconds of host time with its large
// code buffer). Instead the step's block is translated again to end at an exit after its one
// instruction, and a branch, an exception entry or return ends the step at the next block's
// hook, before that block runs.
void CortexM4::step() {
  if (running_) throw std::logic_error("CortexM4::step during a run");
  if (halted_ != CoreState::Running) return;
  running_ = true;
  stepping_ = true;
  check_blocks();
  step_blocks_ = 0;
  debug_event_.reset();
  cause_ = Stop::None;
  const std::uint32_t start = pc();
  block_pc_ = start;
  block_time_ = time_;
  std::uint8_t first[2] = {0, 0};
  emu_.read_code(start, first);
  const std::uint32_t next = start + (is_wide(static_cast<std::uint16_t>(first[0] | first[1] << 8)) ? 4 : 2);
  // Breakpoints do not stop a step: its instruction runs, and it ends at the next anyway.
  std::vector<std::uint64_t> exits = exits_;
  exits.push_back(next);
  emu_.set_exits(exits);
  emu_.forget_code(start, next);
  const EmulatorError err = emu_.run(start);
  // What was translated while `next` was an exit stops there: translate it again as usual.
  emu_.forget_code(start, std::uint64_t{next} + 1);
  set_exits();
  drop_stale_code();
  stepping_ = false;
  check_blocks();
  running_ = false;
  if (err != EmulatorError::None && halted_ == CoreState::Running) handle_emulator_error(err);
  sleeping_ = false;
  time_ += period_;
  ++instructions_;
  deferred_ = Stop::None;
  cause_ = Stop::None;
  advance_events_to(time_);
  detector_.forget();
  if (!debug_event_) debug_event_ = DebugEvent{DebugEvent::Kind::Step, pc()};
}

}  // namespace torval::sim::cpu
