#include "cpu/cortex_m4.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "cpu/memory_map.hpp"

namespace torval::sim::cpu {

using namespace exception;

namespace {

// unicorn's register ids, in the order of Reg.
constexpr int kRegIds[] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,      UC_ARM_REG_R3,  UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,      UC_ARM_REG_R7,        UC_ARM_REG_R8,      UC_ARM_REG_R9,  UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,        UC_ARM_REG_LR,      UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP,  UC_ARM_REG_FPSCR};
constexpr int kLoopRegisterIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
constexpr unsigned kFpRegisterCount = 32;

// Exception numbers that QEMU's ARM core raises and unicorn hands to the interrupt hook.
constexpr std::uint32_t kIntUndefined = 1;
constexpr std::uint32_t kIntSvc = 2;
constexpr std::uint32_t kIntPrefetchAbort = 3;  // also the branch to an EXC_RETURN value
constexpr std::uint32_t kIntDataAbort = 4;
constexpr std::uint32_t kIntBreakpoint = 7;
constexpr std::uint32_t kIntExceptionExit = 8;
constexpr std::uint32_t kIntNoCoprocessor = 17;
constexpr std::uint32_t kIntInvalidState = 18;
constexpr std::uint32_t kIntUnaligned = 22;

constexpr std::uint64_t kNoExit = 0xFFFF'FFFFu;  // odd: never the address of an instruction
constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kPollBlocks = 4096;  // how often a run looks at its stop condition regardless

// xPSR and CONTROL.
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;  // in a stacked xPSR: 4 bytes of padding above the frame
constexpr std::uint32_t kApsrMask = 0xF80F'0000u;     // N Z C V Q and GE
constexpr std::uint32_t kItMask = 0x0600'FC00u;       // IT/ICI bits
constexpr std::uint32_t kControlSpsel = 1u << 1;
constexpr std::uint32_t kControlFpca = 1u << 2;

// EXC_RETURN.
constexpr std::uint32_t kExcReturnPrefix = 0xFFFF'FFE0u;
constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4;
constexpr std::uint32_t kExcReturnThread = 1u << 3;
constexpr std::uint32_t kExcReturnProcessStack = 1u << 2;
constexpr std::uint32_t kExcReturnLowBits = 0x3;
constexpr std::uint32_t kExcReturnLowValue = 0x1;

// Exception frames, in words.
constexpr std::uint32_t kBasicFrameWords = 8;
constexpr std::uint32_t kExtendedFrameWords = 26;
constexpr std::uint32_t kStackedFpRegisters = 16;
constexpr unsigned kFrameR12 = 4, kFrameLr = 5, kFramePc = 6, kFrameXpsr = 7, kFrameS0 = 8, kFrameFpscr = 24;
constexpr std::uint32_t kFrameAlignment = 8;
constexpr std::uint32_t kPaddingWord = 4;
constexpr std::uint32_t kResetLr = 0xFFFF'FFFFu;
constexpr std::uint32_t kVectorSize = 4;
constexpr std::uint32_t kNarrowInstructionBytes = 2;
constexpr std::uint32_t kStackPointerMask = ~3u;

std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

bool is_exc_return(std::uint32_t pc) { return (pc & kExcReturnPrefix) == kExcReturnPrefix; }

// unicorn's callbacks.
void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  static_cast<CortexM4*>(user)->on_block(static_cast<std::uint32_t>(address), size);
}
void interrupt_hook(uc_engine*, std::uint32_t intno, void* user) { static_cast<CortexM4*>(user)->on_interrupt(intno); }
bool memory_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* user) {
  return static_cast<CortexM4*>(user)->on_memory_exception(type, static_cast<std::uint32_t>(address),
                                                           static_cast<unsigned>(size), value);
}
std::uint64_t peripheral_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  return static_cast<CortexM4*>(user)->on_mmio_read(kPeripherals.base + static_cast<std::uint32_t>(offset), size);
}
void peripheral_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  static_cast<CortexM4*>(user)->on_mmio_write(kPeripherals.base + static_cast<std::uint32_t>(offset), size, value);
}
std::uint64_t system_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  return static_cast<CortexM4*>(user)->on_mmio_read(kSystem.base + static_cast<std::uint32_t>(offset), size);
}
void system_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  static_cast<CortexM4*>(user)->on_mmio_write(kSystem.base + static_cast<std::uint32_t>(offset), size, value);
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

// Runs `f` on scope exit.
template <class F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

}  // namespace

const char* to_string(StopReason reason) {
  switch (reason) {
    case StopReason::Deadline:
      return "deadline";
    case StopReason::Stopped:
      return "stopped";
    case StopReason::Breakpoint:
      return "breakpoint";
    case StopReason::Lockup:
      return "lockup";
    case StopReason::BadAccess:
      return "access to an unimplemented register";
    case StopReason::ResetRequest:
      return "system reset requested";
    case StopReason::Debug:
      return "stopped by the debugger";
  }
  return "?";
}

const char* to_string(CoreState state) {
  switch (state) {
    case CoreState::Running:
      return "running";
    case CoreState::Sleeping:
      return "sleeping";
    case CoreState::Waiting:
      return "waiting";
    case CoreState::Breakpoint:
      return "breakpoint";
    case CoreState::Lockup:
      return "lockup";
  }
  return "?";
}

const char* to_string(FaultKind kind) {
  switch (kind) {
    case FaultKind::ReadError:
      return "bus error reading";
    case FaultKind::WriteError:
      return "bus error writing";
    case FaultKind::FetchError:
      return "bus error fetching an instruction";
    case FaultKind::ExecuteNever:
      return "instruction fetch from a never-execute region";
    case FaultKind::UndefinedInstruction:
      return "undefined instruction";
    case FaultKind::InvalidState:
      return "branch to ARM state";
    case FaultKind::NoCoprocessor:
      return "coprocessor instruction with no coprocessor";
    case FaultKind::Unaligned:
      return "unaligned access";
    case FaultKind::InvalidReturn:
      return "invalid exception return";
    case FaultKind::StackingError:
      return "exception frame outside RAM";
    case FaultKind::BadVector:
      return "exception vector not a Thumb address";
    case FaultKind::Escalated:
      return "SVC where it cannot be taken";
  }
  return "?";
}

std::string describe(const FaultRecord& fault) {
  std::string text = to_string(fault.kind);
  if (fault.address) text += " " + hex32(*fault.address);
  text += " at PC " + hex32(fault.pc);
  if (fault.lockup) text += " (lockup)";
  return text;
}

CortexM4::CortexM4(Scheduler& scheduler, Bus& bus)
    : scheduler_(scheduler),
      bus_(bus),
      system_(scheduler, bus),
      flash_(kFlash.size, kErasedFlashByte),
      sram_(kSram.size),
      ccm_(kCcmSram.size),
      trap_(kReturnTrap.size),
      blocks_([this](std::uint32_t address, std::span<std::uint8_t> out) {
        return uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK;
      }),
      detector_(bus),
      locator_(flash_),
      time_(scheduler.now()) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  // Without UC_MODE_MCLASS: with it, 2.0.1 ignores the model and builds a Cortex-M33.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select Cortex-M4");
  map_memory();
  install_hooks();
  // Exits rather than uc_emu_start's single `until`, so that runs can stop in front of
  // instructions the core must refuse (see refuse_undefined).
  exits_ = {kNoExit};
  check(uc_ctl_exits_enable(uc_), "enable exits");
  set_exits();
  bus_.set_pc_source([this] { return block_pc_; });
  bus_.on_stop_request([this](const BadAccess&) { defer_stop(Stop::BadAccess); });
  system_.scb().on_reset_request([this] { defer_stop(Stop::ResetRequest); });
  reset();
}

CortexM4::~CortexM4() {
  if (uc_) uc_close(uc_);
}

void CortexM4::map_memory() {
  constexpr std::uint32_t kCode = UC_PROT_READ | UC_PROT_EXEC;
  check(uc_mem_map_ptr(uc_, kFlash.base, kFlash.size, kCode, flash_.data()), "map flash");
  // The boot alias is the same host memory, so both addresses always agree.
  check(uc_mem_map_ptr(uc_, kFlashAlias.base, kFlashAlias.size, kCode, flash_.data()), "map flash alias");
  // RAM is mapped read-only and every store is done by the memory hook: unicorn 2.0.1 sends
  // each store to writable RAM down its self-modifying-code path (a page lookup and several
  // allocations per store, about ten times the cost of the hook).
  for (auto [region, buffer] : {std::pair{kSram, &sram_}, std::pair{kCcmSram, &ccm_}}) {
    check(uc_mem_map_ptr(uc_, region.base, region.size, UC_PROT_ALL, buffer->data()), "map RAM");
    check(uc_mem_protect(uc_, region.base, region.size, UC_PROT_READ | UC_PROT_EXEC), "protect RAM");
  }
  check(uc_mem_map_ptr(uc_, kReturnTrap.base, kReturnTrap.size, kCode, trap_.data()), "map return trap");
  check(uc_mmio_map(uc_, kPeripherals.base, kPeripherals.size, peripheral_read, this, peripheral_write, this),
        "map peripherals");
  check(uc_mmio_map(uc_, kSystem.base, kSystem.size, system_read, this, system_write, this), "map system region");
}

void CortexM4::install_hooks() {
  uc_hook hook;
  // begin > end: every address.
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), this, 1, 0), "interrupt hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(memory_hook), this, 1,
                    0),
        "memory hook");
}

// ---------------------------------------------------------------- image and reset

void CortexM4::load(const ElfImage& image) {
  if (running_) throw std::logic_error("CortexM4::load during a run");
  std::fill(flash_.begin(), flash_.end(), kErasedFlashByte);
  std::fill(sram_.begin(), sram_.end(), 0);
  std::fill(ccm_.begin(), ccm_.end(), 0);
  for (const Segment& s : image.segments()) {
    std::uint8_t* dst = host(s.address, static_cast<std::uint32_t>(s.bytes.size()));
    if (!dst) throw ImageError("'" + image.name() + "' has a segment outside the memories of the board");
    std::memcpy(dst, s.bytes.data(), s.bytes.size());
  }
  // Drop translations of the old image (a full TB flush costs far more than this).
  for (const Region& r : {kFlash, kFlashAlias, kSram, kCcmSram}) uc_ctl_remove_cache(uc_, r.base, r.end());
  blocks_.clear();
  drop_exits(0, ~0u);
  reset();
}

void CortexM4::reset() {
  if (running_) throw std::logic_error("CortexM4::reset during a run");
  system_.reset();
  frames_.clear();
  sleeping_ = false;
  halted_ = CoreState::Running;
  fault_.reset();
  detector_.forget();
  deferred_ = Stop::None;
  stop_requested_ = false;
  // Thread mode first (IPSR 0), so that CONTROL's stack selection takes effect.
  set_reg(Reg::Xpsr, kXpsrThumb);
  set_reg(Reg::Control, 0);
  for (Reg r : {Reg::Primask, Reg::Basepri, Reg::Faultmask, Reg::Fpscr, Reg::Psp}) set_reg(r, 0);
  for (int r = static_cast<int>(Reg::R0); r <= static_cast<int>(Reg::R12); ++r) set_reg(static_cast<Reg>(r), 0);
  for (unsigned s = 0; s < kFpRegisterCount; ++s) set_fp_reg(s, 0);
  // The core fetches its stack pointer and reset vector from address 0 (the flash alias).
  set_reg(Reg::Msp, read32(kFlashAlias.base) & kStackPointerMask);
  set_reg(Reg::Lr, kResetLr);
  set_reg(Reg::Pc, read32(kFlashAlias.base + kVectorSize * kReset));
}

void CortexM4::set_core_clock_hz(std::uint64_t hz) {
  if (hz == 0) throw std::invalid_argument("core clock of 0 Hz");
  core_hz_ = hz;
  period_ = period_of(hz);
  system_.set_core_clock_hz(hz);
}

// ---------------------------------------------------------------- running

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
  uc_emu_stop(uc_);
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
    if (system_.exceptions().any_ready()) take_pending(resume);
    if (halted_ == CoreState::Lockup) return Stop::Lockup;

    cause_ = Stop::None;
    poll_countdown_ = kPollBlocks;
    const std::uint32_t start = pc();
    const std::uint64_t executed = instructions_;
    const uc_err err = uc_emu_start(uc_, start | kThumbBit, kNoExit, 0, 0);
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
    if (err != UC_ERR_OK) {
      handle_emulator_error(err);
      continue;
    }
    // Back without a stop: at a breakpoint, at an exit in front of an instruction to refuse,
    // or after a WFI. A breakpoint comes first: the debugger stops before the instruction.
    if (at_breakpoint()) return Stop::Debug;
    if (std::find(exits_.begin(), exits_.end(), pc()) != exits_.end()) {
      block_time_ = time_;
      fault(FaultKind::UndefinedInstruction, pc());
      continue;
    }
    const BlockInfo& last = blocks_.lookup(block_pc_, block_size_);
    if (pc() == block_pc_ + block_size_ && last.last_hint == Hint::Wfi) {
      sleeping_ = true;
    } else if (pc() == start && instructions_ == executed) {
      // Nothing ran and nothing said why: do not spin on it.
      fault(FaultKind::UndefinedInstruction, start);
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
  cycles_ += count * length;
  skipped_cycles_ += count * length;
  ++fast_forwards_;
}

void CortexM4::advance_idle(Picos to) {
  if (to <= time_) return;
  cycles_ += (to - time_) / period_;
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

void CortexM4::on_block(std::uint32_t address, std::uint32_t size) {
  if (flash_blocks_stale_ && address < kFlash.end()) {
    blocks_.clear();
    flash_blocks_stale_ = false;
  }
  if (stepping_) {
    // One instruction for a debugger: step() does its time.
    block_pc_ = address;
    block_size_ = size;
    block_time_ = time_;
    return;
  }
  if (disarmed_ != kNotDisarmed && disarmed_blocks_++ > 0) {
    // The breakpoint the run started on has been passed: arm it again before this block.
    finish(Stop::Rearm);
    return;
  }
  if (kReturnTrap.contains(address)) {
    finish(Stop::CallReturned);
    return;
  }
  block_pc_ = address;
  block_size_ = size;
  if (time_ >= wake_at_ || --poll_countdown_ == 0) {
    if (service()) return;
  }
  // Exceptions are taken between blocks: this block then runs after the handler returns.
  if (system_.exceptions().any_ready() && (take_pending(address) || halted_ != CoreState::Running)) return;

  BlockInfo& b = blocks_.lookup(address, size);
  if (b.undefined_at != BlockSummary::kNone) [[unlikely]] {
    refuse_undefined(address, b);
    return;
  }
  if (fast_forward_) {
    const auto length =
        detector_.visit(b, address, ++seq_, instructions_, [this](LoopRegisters& r) { read_loop_registers(r); });
    if (length && *length > 0 && wake_at_ > time_) {
      // Jump whole iterations, landing before the next event or the deadline, so the
      // iteration that reaches it runs for real and sees it exactly as it would have.
      const Picos iteration = *length * period_;
      skip_iterations(*length, (wake_at_ - time_ - 1) / iteration);
      // Quiet events that change nothing the loop reads (a serial line's edges, a part's
      // timing) run here, and the jump goes on to the next event, without an iteration. A
      // loud event is left to the iteration that meets it, so the loop sees it in time.
      while (wake_at_ < deadline_ && wake_at_ > time_ && scheduler_.next_is_quiet()) {
        advance_events_to(wake_at_);
        if (detector_.disturbed() || stop_requested_ || deferred_ != Stop::None ||
            system_.exceptions().any_ready() || (stop_condition_ && stop_condition_())) {
          wake_at_ = 0;  // the next block looks at what happened
          break;
        }
        const auto next = scheduler_.next_time();
        wake_at_ = next ? std::min(*next, deadline_) : deadline_;
        if (wake_at_ > time_) skip_iterations(*length, (wake_at_ - time_ - 1) / iteration);
      }
    }
  }
  block_time_ = time_;
  time_ += b.instructions * period_;
  instructions_ += b.instructions;
  cycles_ += b.instructions;
}

void CortexM4::on_interrupt(std::uint32_t intno) {
  const std::uint32_t at = pc();
  switch (intno) {
    case kIntSvc: {
      // The PC is already past the SVC. SVCall is synchronous: if it cannot be taken now,
      // it becomes a hard fault.
      auto& ex = system_.exceptions();
      if (ex.group_priority(kSvCall) < execution_priority()) {
        ex.set_pending(kSvCall, true);
        enter_exception(kSvCall, at);
      } else {
        fault(FaultKind::Escalated, at);
      }
      return;
    }
    case kIntPrefetchAbort:
    case kIntExceptionExit:
      if (is_exc_return(at))
        exception_return(at | kThumbBit);
      else
        fault(FaultKind::ExecuteNever, at, at);
      return;
    case kIntBreakpoint:
      // A stop already due (a strict bus's complaint in this block) is reported first.
      halted_ = CoreState::Breakpoint;
      finish(deferred_ != Stop::None ? std::exchange(deferred_, Stop::None) : Stop::Breakpoint);
      return;
    case kIntNoCoprocessor:
      fault(FaultKind::NoCoprocessor, at);
      return;
    case kIntInvalidState:
      fault(FaultKind::InvalidState, at);
      return;
    case kIntUnaligned:
      fault(FaultKind::Unaligned, at);
      return;
    case kIntDataAbort:
      fault(FaultKind::ReadError, at);
      return;
    case kIntUndefined:
    default:
      fault(FaultKind::UndefinedInstruction, at);
      return;
  }
}

static_assert(std::endian::native == std::endian::little, "RAM stores copy guest values as host bytes");

bool CortexM4::on_memory_exception(int type, std::uint32_t address, unsigned size, std::int64_t value) {
  if (type == UC_MEM_WRITE_PROT) {
    if (std::uint8_t* p = ram(address, size)) {
      // A store to RAM (see map_memory). Little-endian host and guest.
      std::memcpy(p, &value, size);
      if (!watchpoints_.empty()) check_watch(address, size, true);
      return true;
    }
    if (flash_store_ && (kFlash.contains(address, size) || kFlashAlias.contains(address, size))) {
      // As a peripheral write: the flash interface may schedule the end of its operation.
      advance_events_to(block_time_);
      wake_at_ = 0;
      if (flash_store_(address | kFlash.base, size, static_cast<std::uint32_t>(value))) return true;
    }
  }
  bad_access_ = BadAccessSeen{type, address};
  return false;
}

std::uint64_t CortexM4::on_mmio_read(std::uint32_t address, unsigned size) { return bus_read(address, size); }

void CortexM4::on_mmio_write(std::uint32_t address, unsigned size, std::uint64_t value) {
  bus_write(address, size, value);
}

std::uint64_t CortexM4::bus_read(std::uint32_t address, unsigned size) {
  // The peripheral sees the time of the block's start; events due by then have run.
  advance_events_to(block_time_);
  wake_at_ = 0;  // the access may have scheduled an event or met the stop condition
  if (!watchpoints_.empty()) check_watch(address, size, false);
  if ((size == 1 || size == 2 || size == 4) && address % size == 0) return bus_.read(address, size);
  std::uint64_t value = 0;
  if (size == 8 && address % 4 == 0) {
    value = bus_.read(address, 4);
    return value | std::uint64_t{bus_.read(address + 4, 4)} << 32;
  }
  for (unsigned i = 0; i < size; ++i) value |= std::uint64_t{bus_.read(address + i, 1)} << (8 * i);
  return value;
}

void CortexM4::bus_write(std::uint32_t address, unsigned size, std::uint64_t value) {
  advance_events_to(block_time_);
  wake_at_ = 0;
  if (!watchpoints_.empty()) check_watch(address, size, true);
  if ((size == 1 || size == 2 || size == 4) && address % size == 0) {
    bus_.write(address, size, static_cast<std::uint32_t>(value));
  } else if (size == 8 && address % 4 == 0) {
    bus_.write(address, 4, static_cast<std::uint32_t>(value));
    bus_.write(address + 4, 4, static_cast<std::uint32_t>(value >> 32));
  } else {
    for (unsigned i = 0; i < size; ++i) bus_.write(address + i, 1, static_cast<std::uint32_t>(value >> (8 * i)) & 0xFF);
  }
}

// ---------------------------------------------------------------- exceptions

int CortexM4::execution_priority() const {
  std::uint32_t masks[3];
  void* values[3] = {&masks[0], &masks[1], &masks[2]};
  int ids[3] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};
  uc_reg_read_batch(uc_, ids, values, 3);
  return system_.exceptions().execution_priority(masks[0] & 1, masks[1] & 1, static_cast<std::uint8_t>(masks[2]));
}

bool CortexM4::take_pending(std::uint32_t return_address) {
  auto& ex = system_.exceptions();
  // Only when the active exceptions let one through is it worth reading the mask registers.
  if (!ex.preempting(ex.execution_priority(false, false, 0))) return false;
  const auto n = ex.preempting(execution_priority());
  if (!n) return false;
  if (enter_exception(*n, return_address)) return true;
  return halted_ == CoreState::Running;
}

bool CortexM4::enter_exception(unsigned n, std::uint32_t return_address) {
  auto& ex = system_.exceptions();
  const std::uint32_t table = system_.scb().vtor();
  const std::uint8_t* slot = host(table + kVectorSize * n, kVectorSize);
  const std::uint32_t vector = slot ? load32(slot) : 0;
  if ((vector & kThumbBit) == 0 || !host(vector & ~kThumbBit, kNarrowInstructionBytes)) {
    ex.set_pending(n, false);
    if (n == kHardFault) {
      lockup({FaultKind::BadVector, return_address, std::nullopt, block_time_, 0, true});
      return false;
    }
    fault(FaultKind::BadVector, return_address);
    return halted_ == CoreState::Running;
  }

  enum { R0, R1, R2, R3, R12, Lr, Xpsr, Control, Sp, Psp, kCount };
  const int ids[kCount] = {UC_ARM_REG_R0, UC_ARM_REG_R1,   UC_ARM_REG_R2,      UC_ARM_REG_R3, UC_ARM_REG_R12,
                           UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_SP, UC_ARM_REG_PSP};
  std::uint32_t r[kCount];
  void* values[kCount];
  for (int i = 0; i < kCount; ++i) values[i] = &r[i];
  uc_reg_read_batch(uc_, const_cast<int*>(ids), values, kCount);

  const bool thread = ex.nesting().empty();
  const bool on_process_stack = thread && (r[Control] & kControlSpsel);
  const bool extended = r[Control] & kControlFpca;
  const std::uint32_t words = extended ? kExtendedFrameWords : kBasicFrameWords;
  const std::uint32_t sp = on_process_stack ? r[Psp] : r[Sp];
  std::uint32_t frame = sp - 4 * words;
  const bool padded = system_.scb().stack_align() && (frame % kFrameAlignment) != 0;
  if (padded) frame -= kPaddingWord;
  std::uint8_t* dst = ram(frame, 4 * words);
  if (!dst) {
    ex.set_pending(n, false);
    lockup({FaultKind::StackingError, return_address, frame, block_time_, 0, true});
    return false;
  }

  const std::uint32_t stacked_xpsr = (r[Xpsr] & ~kXpsrStackAligned) | (padded ? kXpsrStackAligned : 0);
  const std::uint32_t stacked[kBasicFrameWords] = {
      r[R0], r[R1], r[R2], r[R3], r[R12], r[Lr], return_address & ~kThumbBit, stacked_xpsr};
  for (std::uint32_t i = 0; i < kBasicFrameWords; ++i) store32(dst + 4 * i, stacked[i]);
  if (extended) {
    for (unsigned s = 0; s < kStackedFpRegisters; ++s) store32(dst + 4 * (kFrameS0 + s), fp_reg(s));
    store32(dst + 4 * kFrameFpscr, reg(Reg::Fpscr));
    store32(dst + 4 * (kFrameFpscr + 1), 0);
  }

  const std::uint32_t exc_return = kExcReturnPrefix | (extended ? 0 : kExcReturnBasicFrame) |
                                   (thread ? kExcReturnThread : 0) | (on_process_stack ? kExcReturnProcessStack : 0) |
                                   kExcReturnLowValue;
  // Stack and CONTROL while still in thread mode as unicorn sees it, then IPSR.
  if (on_process_stack) {
    set_reg(Reg::Psp, frame);
    set_reg(Reg::Control, r[Control] & ~(kControlSpsel | kControlFpca));
  } else {
    set_reg(Reg::Control, r[Control] & ~kControlFpca);
    set_reg(Reg::Sp, frame);
  }
  set_reg(Reg::Xpsr, (r[Xpsr] & kApsrMask) | kXpsrThumb | n);
  set_reg(Reg::Lr, exc_return);
  set_reg(Reg::Pc, vector);

  ex.activate(n);
  frames_.push_back({n, frame, exc_return});
  ++exceptions_taken_;
  detector_.interrupted();
  sleeping_ = false;
  return true;
}

void CortexM4::exception_return(std::uint32_t exc_return) {
  auto& ex = system_.exceptions();
  if (frames_.empty()) {
    // Thread mode: just a branch into the never-execute system region.
    fault(FaultKind::ExecuteNever, exc_return & ~kThumbBit, exc_return & ~kThumbBit);
    return;
  }
  const bool to_thread = exc_return & kExcReturnThread;
  const bool process_stack = exc_return & kExcReturnProcessStack;
  const bool extended = !(exc_return & kExcReturnBasicFrame);
  const bool consistent = (exc_return & kExcReturnLowBits) == kExcReturnLowValue &&
                          to_thread == (frames_.size() == 1) && (to_thread || !process_stack);
  if (!consistent) {
    fault(FaultKind::InvalidReturn, exc_return);
    return;
  }
  const std::uint32_t words = extended ? kExtendedFrameWords : kBasicFrameWords;
  const std::uint32_t frame = process_stack ? reg(Reg::Psp) : reg(Reg::Msp);
  const std::uint8_t* src = ram(frame, 4 * words);
  if (!src) {
    lockup({FaultKind::StackingError, exc_return, frame, block_time_, 0, true});
    return;
  }
  const Frame top = frames_.back();
  frames_.pop_back();
  ex.deactivate(top.exception);

  const std::uint32_t xpsr = load32(src + 4 * kFrameXpsr);
  const std::uint32_t return_address = load32(src + 4 * kFramePc);
  const std::uint32_t sp = frame + 4 * words + ((xpsr & kXpsrStackAligned) ? kPaddingWord : 0);
  // IPSR first: back in thread mode, unicorn honours the stack selection in CONTROL.
  set_reg(Reg::Xpsr, xpsr & ~kXpsrStackAligned);
  const std::uint32_t control = reg(Reg::Control) & ~(kControlSpsel | kControlFpca);
  set_reg(Reg::Control, control | (process_stack ? kControlSpsel : 0) | (extended ? kControlFpca : 0));
  set_reg(process_stack ? Reg::Psp : Reg::Msp, sp);
  for (unsigned i = 0; i < 4; ++i) set_reg(static_cast<Reg>(static_cast<int>(Reg::R0) + i), load32(src + 4 * i));
  set_reg(Reg::R12, load32(src + 4 * kFrameR12));
  set_reg(Reg::Lr, load32(src + 4 * kFrameLr));
  if (extended) {
    for (unsigned s = 0; s < kStackedFpRegisters; ++s) set_fp_reg(s, load32(src + 4 * (kFrameS0 + s)));
    set_reg(Reg::Fpscr, load32(src + 4 * kFrameFpscr));
  }
  set_reg(Reg::Pc, return_address | kThumbBit);
  detector_.disturb();

  if (to_thread && system_.scb().sleep_on_exit()) {
    sleeping_ = true;
    defer_stop(Stop::Sleep);
  }
  // A pending exception that the return lets through is taken at once.
  if (ex.any_ready()) take_pending(return_address);
}

void CortexM4::fault(FaultKind kind, std::uint32_t pc, std::optional<std::uint32_t> address) {
  using namespace fault_status;
  auto& ex = system_.exceptions();
  unsigned target = kHardFault;
  std::uint32_t cfsr = 0;
  std::optional<std::uint32_t> bfar;
  switch (kind) {
    case FaultKind::ReadError:
    case FaultKind::WriteError:
      target = kBusFault;
      cfsr = kPreciseErr | (address ? kBfarValid : 0);
      bfar = address;
      break;
    case FaultKind::FetchError:
      target = kBusFault;
      cfsr = kIBusErr;
      break;
    case FaultKind::StackingError:
      target = kBusFault;
      cfsr = kStkErr;
      break;
    case FaultKind::ExecuteNever:
      target = kMemManage;
      cfsr = kIaccViol;
      break;
    case FaultKind::UndefinedInstruction:
      target = kUsageFault;
      cfsr = kUndefInstr;
      break;
    case FaultKind::InvalidState:
    case FaultKind::BadVector:
      target = kUsageFault;
      cfsr = kInvState;
      break;
    case FaultKind::InvalidReturn:
      target = kUsageFault;
      cfsr = kInvPc;
      break;
    case FaultKind::NoCoprocessor:
      target = kUsageFault;
      cfsr = kNoCp;
      break;
    case FaultKind::Unaligned:
      target = kUsageFault;
      cfsr = kUnaligned;
      break;
    case FaultKind::Escalated:
      break;
  }
  FaultRecord record{kind, pc, address, block_time_, 0, false};
  const int level = execution_priority();
  std::uint32_t hfsr = 0;
  if (target == kHardFault || !ex.enabled(target) || ex.group_priority(target) >= level) {
    // MemManage, BusFault and UsageFault that cannot be taken escalate.
    target = kHardFault;
    hfsr = kForced;
    if (ex.group_priority(kHardFault) >= level) {
      lockup(record);
      return;
    }
  }
  system_.scb().record_fault(cfsr, hfsr, bfar, std::nullopt);
  record.handler = target;
  fault_ = record;
  if (!enter_exception(target, pc) && halted_ == CoreState::Running) {
    // The handler's own entry failed; the core is stuck.
    lockup(record);
  }
}

void CortexM4::lockup(FaultRecord record) {
  record.lockup = true;
  record.handler = 0;
  fault_ = record;
  halted_ = CoreState::Lockup;
  sleeping_ = false;
  // From inside the emulator: stop now, or at the next block if a hook already moved the PC.
  defer_stop(Stop::Lockup);
  uc_emu_stop(uc_);
}

void CortexM4::handle_emulator_error(int err) {
  const std::uint32_t at = pc();
  const auto seen = std::exchange(bad_access_, std::nullopt);
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT: {
      const bool read = err == UC_ERR_READ_UNMAPPED || err == UC_ERR_READ_PROT;
      const std::uint32_t address = seen ? seen->address : 0;
      const std::uint32_t where = locate_fault(read ? AccessKind::Read : AccessKind::Write, address);
      fault(read ? FaultKind::ReadError : FaultKind::WriteError, where, address);
      return;
    }
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      fault(FaultKind::FetchError, at, seen ? std::optional<std::uint32_t>(seen->address) : std::nullopt);
      return;
    case UC_ERR_INSN_INVALID: {
      if ((reg(Reg::Xpsr) & kXpsrThumb) == 0) {
        set_reg(Reg::Xpsr, reg(Reg::Xpsr) | kXpsrThumb);
        fault(FaultKind::InvalidState, at);
        return;
      }
      // WFE and YIELD leave the emulator too, with the PC past them: the event register is
      // taken as always set, so they are no-ops.
      const BlockInfo& last = blocks_.lookup(block_pc_, block_size_);
      const bool hint = at == block_pc_ + block_size_ && (last.last_hint == Hint::Wfe || last.last_hint == Hint::Yield);
      if (!hint) fault(FaultKind::UndefinedInstruction, at);
      return;
    }
    default:
      fault(FaultKind::UndefinedInstruction, at);
      return;
  }
}

void CortexM4::refuse_undefined(std::uint32_t block, const BlockInfo& b) {
  const std::uint32_t at = block + b.undefined_at;
  if (b.undefined_at == 0) {
    block_time_ = time_;
    fault(FaultKind::UndefinedInstruction, at);
    return;
  }
  // Decoded once, when the block is first seen: from then on unicorn translates the code
  // to end in front of the instruction, so what precedes it runs and the run stops there.
  if (std::find(exits_.begin(), exits_.end(), at) == exits_.end()) {
    exits_.push_back(at);
    set_exits();
  }
  uc_ctl_remove_cache(uc_, block, std::uint64_t{block} + b.size);
  finish(Stop::Retranslate);
}

std::uint32_t CortexM4::locate_fault(AccessKind kind, std::uint32_t address) {
  // unicorn leaves the PC at the start of the block that faulted.
  const std::uint32_t block = pc();
  if (block != block_pc_) return block;
  LoopRegisters regs;
  read_loop_registers(regs);
  return locator_.locate(block_pc_, block_size_, kind, address, regs).value_or(block);
}

// ---------------------------------------------------------------- host-made calls

std::optional<std::uint32_t> CortexM4::call(std::uint32_t address, std::span<const std::uint32_t> args, Picos timeout) {
  constexpr std::size_t kMaxArgs = 4;
  if (args.size() > kMaxArgs) throw std::invalid_argument("CortexM4::call takes at most four arguments");
  if (running_) throw std::logic_error("CortexM4::call from inside a run");
  uc_context* saved = nullptr;
  check(uc_context_alloc(uc_, &saved), "allocate context");
  Finally free_context{[saved] { uc_context_free(saved); }};
  check(uc_context_save(uc_, saved), "save context");
  const auto nesting = system_.exceptions().nesting();
  const auto frames = frames_;
  const bool sleeping = sleeping_;
  const CoreState halted = halted_;

  for (std::size_t i = 0; i < args.size(); ++i) set_reg(static_cast<Reg>(static_cast<int>(Reg::R0) + i), args[i]);
  set_reg(Reg::Sp, sp() & ~(kFrameAlignment - 1));
  set_reg(Reg::Lr, kReturnTrap.base | kThumbBit);
  set_reg(Reg::Xpsr, (reg(Reg::Xpsr) & ~kItMask) | kXpsrThumb);
  set_reg(Reg::Pc, address | kThumbBit);
  sleeping_ = false;
  halted_ = CoreState::Running;
  detector_.forget();

  const Stop stop = run(time_ + timeout);
  std::optional<std::uint32_t> result;
  if (stop == Stop::CallReturned) result = reg(Reg::R0);

  check(uc_context_restore(uc_, saved), "restore context");
  system_.exceptions().restore_nesting(nesting);
  frames_ = frames;
  sleeping_ = sleeping;
  halted_ = halted;
  detector_.forget();
  return result;
}

// ---------------------------------------------------------------- state

CoreState CortexM4::state() const {
  if (halted_ != CoreState::Running) return halted_;
  if (sleeping_) return CoreState::Sleeping;
  if (waiting_at()) return CoreState::Waiting;
  return CoreState::Running;
}

std::optional<std::uint32_t> CortexM4::waiting_at() const {
  return fast_forward_ ? detector_.waiting_at() : std::nullopt;
}

std::optional<CortexM4::WaitLoop> CortexM4::waiting_loop() const {
  const auto head = waiting_at();
  if (!head) return std::nullopt;
  return WaitLoop{*head, detector_.loop_length(), detector_.loop_reads_devices()};
}

std::uint32_t CortexM4::reg(Reg r) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, kRegIds[static_cast<int>(r)], &v);
  return v;
}

void CortexM4::set_reg(Reg r, std::uint32_t value) { uc_reg_write(uc_, kRegIds[static_cast<int>(r)], &value); }

std::uint32_t CortexM4::fp_reg(unsigned s) const {
  std::uint32_t v = 0;
  if (s < kFpRegisterCount) uc_reg_read(uc_, UC_ARM_REG_S0 + static_cast<int>(s), &v);
  return v;
}

void CortexM4::set_fp_reg(unsigned s, std::uint32_t bits) {
  if (s < kFpRegisterCount) uc_reg_write(uc_, UC_ARM_REG_S0 + static_cast<int>(s), &bits);
}

std::optional<std::uint32_t> CortexM4::stacked_return_address() const {
  if (frames_.empty()) return std::nullopt;
  const std::uint8_t* p = ram(frames_.back().address + 4 * kFramePc, 4);
  if (!p) return std::nullopt;
  return load32(p);
}

void CortexM4::read_loop_registers(LoopRegisters& out) const {
  void* values[std::size(kLoopRegisterIds)];
  for (std::size_t i = 0; i < std::size(kLoopRegisterIds); ++i) values[i] = &out[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kLoopRegisterIds), values, static_cast<int>(std::size(kLoopRegisterIds)));
}

// ---------------------------------------------------------------- memory

std::uint8_t* CortexM4::host(std::uint32_t address, std::uint32_t length) const {
  auto in = [&](const Region& r, const std::vector<std::uint8_t>& buffer) -> std::uint8_t* {
    return r.contains(address, length) ? const_cast<std::uint8_t*>(buffer.data()) + (address - r.base) : nullptr;
  };
  if (auto* p = in(kFlash, flash_)) return p;
  if (auto* p = in(kFlashAlias, flash_)) return p;
  return ram(address, length);
}

std::uint8_t* CortexM4::ram(std::uint32_t address, std::uint32_t length) const {
  auto in = [&](const Region& r, const std::vector<std::uint8_t>& buffer) -> std::uint8_t* {
    return r.contains(address, length) ? const_cast<std::uint8_t*>(buffer.data()) + (address - r.base) : nullptr;
  };
  if (auto* p = in(kSram, sram_)) return p;
  return in(kCcmSram, ccm_);
}

std::uint32_t CortexM4::read32(std::uint32_t address) const {
  const std::uint8_t* p = host(address, 4);
  if (!p) throw std::out_of_range("no memory at " + hex32(address));
  return load32(p);
}

void CortexM4::write32(std::uint32_t address, std::uint32_t value) {
  std::uint8_t bytes[4];
  store32(bytes, value);
  write_bytes(address, bytes);
}

std::vector<std::uint8_t> CortexM4::read_bytes(std::uint32_t address, std::uint32_t length) const {
  const std::uint8_t* p = host(address, length);
  if (!p) throw std::out_of_range("no memory at " + hex32(address) + " for " + std::to_string(length) + " bytes");
  return {p, p + length};
}

void CortexM4::write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::uint8_t* p = host(address, length);
  if (!p) throw std::out_of_range("no memory at " + hex32(address) + " for " + std::to_string(length) + " bytes");
  std::memcpy(p, bytes.data(), bytes.size());
  code_written(address, length);
  // A loop proven to wait may read what was written (a debugger's, or a flash loader's FIFO).
  detector_.forget();
}

void CortexM4::drop_exits(std::uint32_t address, std::uint32_t length) {
  const auto inside = [&](std::uint64_t exit) {
    return exit != kNoExit && exit >= address && exit - address < length;
  };
  if (std::none_of(exits_.begin(), exits_.end(), inside)) return;
  std::erase_if(exits_, inside);
  set_exits();
}

void CortexM4::code_written(std::uint32_t address, std::uint32_t length) {
  // From inside the emulation (the flash interface programming for a store): unicorn's
  // translations must not be dropped under it, so that waits until it returns.
  if (running_) {
    stale_code_.push_back({address, length});
    return;
  }
  // Translated code of that range is stale now, and so is what was decided about it.
  uc_ctl_remove_cache(uc_, address, std::uint64_t{address} + length);
  drop_exits(address, length);
  if (kFlash.contains(address, length) || kFlashAlias.contains(address, length)) {
    uc_ctl_remove_cache(uc_, address ^ kFlash.base, (address ^ kFlash.base) + std::uint64_t{length});
    // Forgotten when code in flash next runs: a flash loader writes it a half-word at a time.
    flash_blocks_stale_ = true;
  }
}

void CortexM4::drop_stale_code() {
  if (stale_code_.empty()) return;
  const bool was_running = std::exchange(running_, false);
  for (const auto& [address, length] : std::exchange(stale_code_, {})) code_written(address, length);
  running_ = was_running;
}

}  // namespace torval::sim::cpu
