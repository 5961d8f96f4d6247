// The core's run loop: blocks counted into virtual time, the board's events run between them,
// exceptions taken at block boundaries, sleep, and fast-forward over loops that only wait.
#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "cpu/cortex_m4.hpp"
#include "cpu/scope_exit.hpp"

namespace torval::sim::cpu {

namespace {
constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kPollBlocks = 4096;  // how often a run looks at its stop condition regardless
}  // namespace

StopReason CortexM4::run_until(Picos deadline) { return run_until(deadline, nullptr); }

StopReason CortexM4::run_until(Picos deadline, std::function<bool()> stop) {
  stop_condition_ = std::move(stop);
  Finally clear{[this] { stop_condition_ = nullptr; }};
  return public_reason(run(deadline));
}

StopReason CortexM4::public_reason(Stop stop) const {
  switch (stop) {
    case Stop::Deadline:
      return StopReason::Deadline;
    case Stop::Breakpoint:
      return StopReason::Breakpoint;
    case Stop::Lockup:
      return StopReason::Lockup;
    case Stop::BadAccess:
      return StopReason::BadAccess;
    case Stop::ResetRequest:
      return StopReason::ResetRequest;
    case Stop::Debug:
      return StopReason::Debug;
    default:
      return StopReason::Stopped;
  }
}

void CortexM4::request_stop() {
  stop_requested_ = true;
  wake_at_ = 0;
}

void CortexM4::defer_stop(Stop cause) {
  deferred_ = cause;
  wake_at_ = 0;
}

void CortexM4::finish(Stop cause) {
  cause_ = cause;
  emu_.stop();
}

CortexM4::Stop CortexM4::run(Picos deadline) {
  if (running_) throw std::logic_error("CortexM4: a run was started from inside a run");
  running_ = true;
  Finally done{[this] { running_ = false; }};
  deadline_ = deadline;
  stop_requested_ = false;
  if (!breakpoints_.empty()) disarm_breakpoint_at_start();

  if (halted_ == CoreState::Lockup) {
    // A locked-up core does nothing, but the board around it keeps going.
    idle_until(deadline);
    return Stop::Lockup;
  }
  if (halted_ == CoreState::Breakpoint) return Stop::Breakpoint;

  for (;;) {
    if (time_ >= deadline_) {
      advance_events_to(deadline_);
      return Stop::Deadline;
    }
    run_events();
    if (deferred_ != Stop::None) return std::exchange(deferred_, Stop::None);
    if (stop_requested_ || (stop_condition_ && stop_condition_())) return Stop::Requested;
    if (sleeping_) {
      if (const auto stop = sleep()) return *stop;
      continue;
    }
    const std::uint32_t resume = pc();
    if (system_.exceptions().any_ready()) engine_.take_pending(resume);
    if (halted_ == CoreState::Lockup) return Stop::Lockup;

    cause_ = Stop::None;
    poll_countdown_ = kPollBlocks;
    const std::uint32_t start = pc();
    const std::uint64_t executed = instructions_;
    const EmulatorError err = emu_.run(start);
    drop_stale_code();
    if (halted_ == CoreState::Lockup) {
      deferred_ = Stop::None;
      return Stop::Lockup;
    }
    // SLEEPONEXIT (sleeping_ is set), or a block to translate again before it runs.
    if (cause_ == Stop::Sleep || cause_ == Stop::Retranslate) continue;
    if (cause_ == Stop::Rearm) {
      rearm_breakpoint();
      continue;
    }
    if (cause_ == Stop::Debug && deferred_ == Stop::Debug) deferred_ = Stop::None;
    if (cause_ != Stop::None) return cause_;
    if (err != EmulatorError::None) {
      handle_emulator_error(err);
      continue;
    }
    // Back without a stop: at a breakpoint, at an exit in front of an instruction to refuse,
    // or after a WFI. A breakpoint comes first: the debugger stops before the instruction.
    if (at_breakpoint()) return Stop::Debug;
    if (std::find(exits_.begin(), exits_.end(), pc()) != exits_.end()) {
      block_time_ = time_;
      engine_.fault(FaultKind::UndefinedInstruction, pc());
      continue;
    }
    const BlockInfo& last = blocks_.lookup(block_pc_, block_size_);
    if (pc() == block_pc_ + block_size_ && last.last_hint == Hint::Wfi) {
      sleeping_ = true;
    } else if (pc() == start && instructions_ == executed) {
      // Nothing ran and nothing said why: do not spin on it.
      engine_.fault(FaultKind::UndefinedInstruction, start);
    }
  }
}

void CortexM4::advance_events_to(Picos t) {
  const auto loud = scheduler_.loud_events_run();
  scheduler_.advance_to(t);
  detector_.events_ran(scheduler_.loud_events_run() != loud, bus_.take_changed_devices());
}

void CortexM4::run_events() {
  advance_events_to(time_);
  const auto next = scheduler_.next_time();
  wake_at_ = next ? std::min(*next, deadline_) : deadline_;
}

bool CortexM4::service() {
  poll_countdown_ = kPollBlocks;
  if (deferred_ != Stop::None) {
    finish(std::exchange(deferred_, Stop::None));
    return true;
  }
  if (time_ >= deadline_) {
    advance_events_to(deadline_);
    finish(Stop::Deadline);
    return true;
  }
  run_events();
  if (deferred_ != Stop::None) {
    finish(std::exchange(deferred_, Stop::None));
    return true;
  }
  if (stop_requested_ || (stop_condition_ && stop_condition_())) {
    finish(Stop::Requested);
    return true;
  }
  return false;
}

void CortexM4::skip_iterations(std::uint64_t length, std::uint64_t count) {
  if (count == 0) return;
  time_ += count * length * period_;
  other_cycles_ += count * length;
  skipped_cycles_ += count * length;
  ++fast_forwards_;
}

void CortexM4::advance_idle(Picos to) {
  if (to <= time_) return;
  other_cycles_ += (to - time_) / period_;
  time_ = to;
}

void CortexM4::idle_until(Picos deadline) {
  advance_idle(deadline);
  scheduler_.advance_to(std::max(deadline, scheduler_.now()));
}

std::optional<CortexM4::Stop> CortexM4::sleep() {
  auto& ex = system_.exceptions();
  for (;;) {
    // WFI ends for an interrupt that would pre-empt were PRIMASK clear.
    const int level =
        ex.execution_priority(false, reg(Reg::Faultmask) & 1, static_cast<std::uint8_t>(reg(Reg::Basepri)));
    if (ex.preempting(level)) {
      sleeping_ = false;
      return std::nullopt;
    }
    const auto next = scheduler_.next_time();
    advance_idle(next ? std::min(*next, deadline_) : deadline_);
    if (time_ >= deadline_) {
      advance_events_to(deadline_);
      return Stop::Deadline;
    }
    scheduler_.advance_to(time_);
    if (deferred_ != Stop::None) return std::exchange(deferred_, Stop::None);
    if (stop_requested_ || (stop_condition_ && stop_condition_())) return Stop::Requested;
  }
}

// ---------------------------------------------------------------- hooks

// Kept lean: it runs for every block. The common block (known, in flash, nothing due, no
// exception ready, no debugger, no loop head to look at) is decided from reads alone and
// counted without a call; every other block goes the whole way, in on_any_block(). (The
// host-made call's return trap is outside flash.)
void CortexM4::on_block(std::uint32_t address, std::uint32_t size) {
  BlockInfo* b = blocks_.known_in_flash(address, size);
  if (!b || every_block_checked_ || time_ >= wake_at_ || poll_countdown_ <= 1 || system_.exceptions().any_ready() ||
      b->undefined_at != BlockSummary::kNone) [[unlikely]]
    return on_any_block(address, size);
  --poll_countdown_;
  block_pc_ = address;
  block_size_ = size;
  ++seq_;
  const bool back_edge = address == loop_target_;
  if ((back_edge || address == detector_.head() || b->wait_head) &&
      !(back_edge && detector_.declines(*b, address, seq_))) [[unlikely]]
    return visit_and_count(*b, address, back_edge);
  count_block(*b, address);
}

void CortexM4::visit_and_count(BlockInfo& b, std::uint32_t address, bool back_edge) {
  visit_loop_head(b, address, back_edge);
  count_block(b, address);
}

void CortexM4::on_any_block(std::uint32_t address, std::uint32_t size) {
  if ((flash_blocks_stale_ | stepping_ | (disarmed_ != kNotDisarmed)) || memory_.map().return_trap.contains(address))
      [[unlikely]] {
    if (!unusual_block(address, size)) return;
  }
  block_pc_ = address;
  block_size_ = size;
  if (time_ >= wake_at_ || --poll_countdown_ == 0) [[unlikely]] {
    if (service()) return;
  }
  // Exceptions are taken between blocks: this block then runs after the handler returns.
  if (system_.exceptions().any_ready()) [[unlikely]] {
    if (engine_.take_pending(address) || halted_ != CoreState::Running) return;
  }

  BlockInfo& b = blocks_.lookup(address, size);
  if (b.undefined_at != BlockSummary::kNone) [[unlikely]] {
    refuse_undefined(address, b);
    return;
  }
  if (fast_forward_) {
    ++seq_;
    // Only a loop's head can prove a wait: the block a short backward branch jumped to, the
    // head being watched, or one proven before.
    const bool back_edge = address == loop_target_;
    if (back_edge || address == detector_.head() || b.wait_head) [[unlikely]]
      visit_loop_head(b, address, back_edge);
    count_block(b, address);
    return;
  }
  block_time_ = time_;
  time_ += b.instructions * period_;
  instructions_ += b.instructions;
}

bool CortexM4::unusual_block(std::uint32_t address, std::uint32_t size) {
  if (flash_blocks_stale_ && address < memory_.map().flash.end()) {
    blocks_.clear();
    flash_blocks_stale_ = false;
    check_blocks();
  }
  if (stepping_) {
    // One instruction for a debugger: step() does its time. The next block is not its.
    if (step_blocks_++ > 0) {
      emu_.stop();
      return false;
    }
    block_pc_ = address;
    block_size_ = size;
    block_time_ = time_;
    return false;
  }
  if (disarmed_ != kNotDisarmed && disarmed_blocks_++ > 0) {
    // The breakpoint the run started on has been passed: arm it again before this block.
    finish(Stop::Rearm);
    return false;
  }
  if (memory_.map().return_trap.contains(address)) {
    finish(Stop::CallReturned);
    return false;
  }
  return true;
}

void CortexM4::visit_loop_head(BlockInfo& b, std::uint32_t address, bool back_edge) {
  const std::uint64_t length =
      detector_.visit(b, address, seq_, instructions_, back_edge,
                      [this](LoopRegisters& r, std::uint16_t mask) { emu_.read_loop_registers(r, mask); });
  if (length > 0 && wake_at_ > time_) fast_forward_loop(length);
}

void CortexM4::fast_forward_loop(std::uint64_t length) {
  // Jump whole iterations, landing before the next event or the deadline, so the
  // iteration that reaches it runs for real and sees it exactly as it would have.
  const Picos iteration = length * period_;
  skip_iterations(length, (wake_at_ - time_ - 1) / iteration);
  // Quiet events that change nothing the loop reads (a serial line's edges, a part's
  // timing) run here, and the jump goes on to the next event, without an iteration. A
  // loud event is left to the iteration that meets it, so the loop sees it in time.
  while (!stop_requested_ && wake_at_ < deadline_ && wake_at_ > time_ && scheduler_.next_is_quiet()) {
    advance_events_to(wake_at_);
    if (detector_.disturbed() || deferred_ != Stop::None || system_.exceptions().any_ready()) {
      wake_at_ = 0;  // the next block looks at what happened
      break;
    }
    if (stop_condition_ && stop_condition_()) {
      // The condition may not hold when asked again (a console byte is news once): keep the
      // answer, and stop at the first block at or after the event, as without the jump.
      stop_requested_ = true;
      wake_at_ = scheduler_.now();
      break;
    }
    const auto next = scheduler_.next_time();
    wake_at_ = next ? std::min(*next, deadline_) : deadline_;
    if (wake_at_ > time_) skip_iterations(length, (wake_at_ - time_ - 1) / iteration);
  }
}

void CortexM4::on_interrupt(std::uint32_t intno) {
  namespace ce = cpu_exception;
  const std::uint32_t at = pc();
  switch (intno) {
    case ce::kSvc:
      // The PC is already past the SVC.
      engine_.supervisor_call(at);
      return;
    case ce::kPrefetchAbort:
    case ce::kExceptionExit:
      if (exc_return::is(at))
        engine_.exception_return(at | kThumbBit);
      else
        engine_.fault(FaultKind::ExecuteNever, at, at);
      return;
    case ce::kBreakpoint:
      // A stop already due (a strict bus's complaint in this block) is reported first.
      halted_ = CoreState::Breakpoint;
      finish(deferred_ != Stop::None ? std::exchange(deferred_, Stop::None) : Stop::Breakpoint);
      return;
    case ce::kNoCoprocessor:
      engine_.fault(FaultKind::NoCoprocessor, at);
      return;
    case ce::kInvalidState:
      engine_.fault(FaultKind::InvalidState, at);
      return;
    case ce::kUnaligned:
      engine_.fault(FaultKind::Unaligned, at);
      return;
    case ce::kDataAbort:
      engine_.fault(FaultKind::ReadError, at);
      return;
    case ce::kUndefined:
    default:
      engine_.fault(FaultKind::UndefinedInstruction, at);
      return;
  }
}

static_assert(std::endian::native == std::endian::little, "RAM stores copy guest values as host bytes");

namespace {
// Stores the low `size` bytes of `value` at `p`; true when that changed them. Fixed sizes so
// that the compiler inlines the copies.
template <class T>
[[gnu::always_inline]] inline bool store_as(std::uint8_t* p, std::uint64_t value) {
  T old;
  std::memcpy(&old, p, sizeof old);
  const auto now = static_cast<T>(value);
  if (old == now) return false;
  std::memcpy(p, &now, sizeof now);
  return true;
}

[[gnu::noinline]] bool store_bytes(std::uint8_t* p, std::uint64_t value, unsigned size) {
  if (std::memcmp(p, &value, size) == 0) return false;
  std::memcpy(p, &value, size);
  return true;
}

enum class Stored { Same, Changed, OtherSize };

// A store of 1, 2, 4 or 8 bytes; OtherSize, storing nothing, for any other size.
[[gnu::always_inline]] inline Stored store_whole(std::uint8_t* p, std::uint64_t value, unsigned size) {
  bool changed = false;
  switch (size) {
    case 1:
      changed = store_as<std::uint8_t>(p, value);
      break;
    case 2:
      changed = store_as<std::uint16_t>(p, value);
      break;
    case 4:
      changed = store_as<std::uint32_t>(p, value);
      break;
    case 8:
      changed = store_as<std::uint64_t>(p, value);
      break;
    default:
      return Stored::OtherSize;
  }
  return changed ? Stored::Changed : Stored::Same;
}
}  // namespace

// Every store to RAM comes here. The common path (RAM, no watchpoint, 1 to 8 bytes) calls
// nothing and saves no register: anything else goes on to other_memory_exception.
bool CortexM4::on_memory_exception(bool write_protected, std::uint32_t address, unsigned size, std::int64_t value) {
  if (write_protected && watchpoints_.empty()) [[likely]] {
    if (std::uint8_t* p = memory_.ram_store(address, size)) {
      // A store to RAM (see UnicornCore::map_memory). Little-endian host and guest.
      // A store of what is already there changes nothing: a loop that makes it can still be a wait.
      const Stored stored = store_whole(p, static_cast<std::uint64_t>(value), size);
      if (stored == Stored::Changed) detector_.memory_changed();
      if (stored != Stored::OtherSize) return true;
    }
  }
  return other_memory_exception(write_protected, address, size, value);
}

bool CortexM4::other_memory_exception(bool write_protected, std::uint32_t address, unsigned size,
                                      std::int64_t value) {
  if (write_protected) {
    if (std::uint8_t* p = memory_.ram(address, size)) {
      // A store to RAM with watchpoints set.
      const auto v = static_cast<std::uint64_t>(value);
      const Stored stored = store_whole(p, v, size);
      if (stored == Stored::OtherSize ? store_bytes(p, v, size) : stored == Stored::Changed) detector_.memory_changed();
      check_watch(address, size, true);
      return true;
    }
    const MemoryMap& map = memory_.map();
    if (flash_store_ && (map.flash.contains(address, size) || map.flash_alias.contains(address, size))) {
      // As a peripheral write: the flash interface may schedule the end of its operation.
      advance_events_to(block_time_);
      wake_at_ = 0;
      const std::uint32_t at = map.flash.contains(address, size) ? address : address - map.flash_alias.base + map.flash.base;
      if (flash_store_(at, size, static_cast<std::uint32_t>(value))) return true;
    }
  }
  bad_access_ = BadAccessSeen{write_protected, address};
  return false;
}

std::uint64_t CortexM4::on_mmio_read(std::uint32_t address, unsigned size) { return bus_read(address, size); }

void CortexM4::on_mmio_write(std::uint32_t address, unsigned size, std::uint64_t value) {
  bus_write(address, size, value);
}

// Flattened: the event check and the bus lookup inline, on every peripheral read.
[[gnu::flatten]] std::uint64_t CortexM4::bus_read(std::uint32_t address, unsigned size) {
  // The peripheral sees the time of the block's start; events due by then have run.
  // Events due by then run now and may meet the stop condition: the next block looks. (Any
  // event scheduled since the last look is later than wake_at_, or cleared it.)
  if (wake_at_ <= block_time_) wake_at_ = 0;
  advance_events_to(block_time_);
  if (!watchpoints_.empty()) [[unlikely]] {
    wake_at_ = 0;
    check_watch(address, size, false);
  }
  const bool natural = (size == 1 || size == 2 || size == 4) && (address & (size - 1)) == 0;
  const std::uint64_t value = natural ? bus_.read(address, size) : read_split(address, size);
  // A plain read changes nothing the next block must look at; one that scheduled an event
  // earlier than the next look does.
  if (const auto next = scheduler_.next_time(); next && *next < wake_at_) wake_at_ = 0;
  return value;
}

std::uint64_t CortexM4::read_split(std::uint32_t address, unsigned size) {
  std::uint64_t value = 0;
  if (size == 8 && address % 4 == 0) {
    value = bus_.read(address, 4);
    return value | std::uint64_t{bus_.read(address + 4, 4)} << 32;
  }
  for (unsigned i = 0; i < size; ++i) value |= std::uint64_t{bus_.read(address + i, 1)} << (8 * i);
  return value;
}

// Flattened, as bus_read.
[[gnu::flatten]] void CortexM4::bus_write(std::uint32_t address, unsigned size, std::uint64_t value) {
  advance_events_to(block_time_);
  wake_at_ = 0;
  if (!watchpoints_.empty()) check_watch(address, size, true);
  if ((size == 1 || size == 2 || size == 4) && (address & (size - 1)) == 0) {
    bus_.write(address, size, static_cast<std::uint32_t>(value));
  } else if (size == 8 && address % 4 == 0) {
    bus_.write(address, 4, static_cast<std::uint32_t>(value));
    bus_.write(address + 4, 4, static_cast<std::uint32_t>(value >> 32));
  } else {
    for (unsigned i = 0; i < size; ++i) bus_.write(address + i, 1, static_cast<std::uint32_t>(value >> (8 * i)) & 0xFF);
  }
}

}  // namespace torval::sim::cpu
