// The Cortex-M4F core of the virtual board: unicorn executes the instructions; this class
// supplies what unicorn lacks (the chip's memories, exception entry and return, priorities
// and masking, faults, sleep, time) and runs it against the board's Scheduler and Bus.
//
// Timing model: one instruction takes one core cycle. Instructions are counted per
// translated block in a block hook, and virtual time advances by the block's length at the
// core clock before the block runs, so a peripheral access inside a block sees the time
// of the block's start (at most one block early), and events due by a block's start run
// before it. Exceptions are taken between blocks. Exception entry and return take no
// cycles of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/core_config.hpp"
#include "core/time.hpp"
#include "cpu/block_cache.hpp"
#include "cpu/core_memory.hpp"
#include "cpu/elf_image.hpp"
#include "cpu/exception_engine.hpp"
#include "cpu/fault_locator.hpp"
#include "cpu/register_file.hpp"
#include "cpu/system_control.hpp"
#include "cpu/unicorn_core.hpp"
#include "cpu/wait_detector.hpp"

namespace torval::sim::cpu {

enum class StopReason {
  Deadline,      // the deadline was reached
  Stopped,       // request_stop() or the stop condition
  Breakpoint,    // a BKPT instruction: the core is halted at pc()
  Lockup,        // a fault with no handler to take it: see last_fault()
  BadAccess,     // strict bus: the firmware touched a register that nothing implements
  ResetRequest,  // the firmware asked for a system reset (AIRCR.SYSRESETREQ)
  Debug,         // a debugger's breakpoint or watchpoint, or halt_for_debugger(): see debug_event()
};
const char* to_string(StopReason reason);

// What a debugger asked to watch: writes, reads, or both.
enum class WatchKind { Write, Read, Access };

// Why the core stopped for a debugger.
struct DebugEvent {
  enum class Kind { Breakpoint, Watchpoint, Step, Halt };
  Kind kind = Kind::Halt;
  std::uint32_t pc = 0;
  std::uint32_t data_address = 0;  // watchpoints: the watched address that was hit
  WatchKind watch = WatchKind::Write;
};

enum class CoreState {
  Running,
  Sleeping,    // in WFI, until an interrupt
  Waiting,     // in a loop that only a scheduled event can end (see waiting_at())
  Breakpoint,  // halted at a BKPT
  Lockup,
};
const char* to_string(CoreState state);

// The parts, by collaborator: UnicornCore (unicorn_core.*) executes and holds the registers;
// ExceptionEngine (exception_engine.*) does exception entry, return and faults on them;
// this class runs the two against time (run_loop.cpp), serves debuggers (debug_support.cpp)
// and host-made calls (host_call.cpp).
class CortexM4 : private ExceptionHost {
 public:
  static constexpr std::uint64_t kResetClockHz = 8'000'000;  // HSI

  // `config` is the chip's: its memory map and its number of interrupt lines.
  CortexM4(Scheduler& scheduler, Bus& bus, const CoreConfig& config);
  ~CortexM4();
  CortexM4(const CortexM4&) = delete;
  CortexM4& operator=(const CortexM4&) = delete;

  // Copies the image into flash and RAM (flash erased first), then resets.
  void load(const ElfImage& image);
  // The core's reset: SP and PC from the vector table, thread mode on the main stack,
  // interrupts unmasked, system control registers at their reset values.
  void reset();

  // HCLK, set by the board when the clock tree changes.
  void set_core_clock_hz(std::uint64_t hz);
  std::uint64_t core_clock_hz() const { return core_hz_; }

  StopReason run_until(Picos deadline);
  // `stop` is checked after events run, after peripheral writes and every few thousand
  // instructions (a read that changes nothing in the board cannot change its answer).
  StopReason run_until(Picos deadline, std::function<bool()> stop);
  // From an event or a peripheral: stop at the next block boundary.
  void request_stop();

  // Runs the function at `address` (Thumb bit optional) with up to four arguments from the
  // current state, returning to a host trap, with time advancing and interrupts served as
  // usual. Returns r0, or nothing if it did not return within `timeout`. The core's
  // registers and exception state are restored afterwards; memory keeps what it did.
  std::optional<std::uint32_t> call(std::uint32_t address, std::span<const std::uint32_t> args, Picos timeout);

  // Fast-forward over loops that only wait for a scheduled event (see wait_detector.hpp).
  // On by default; it changes no observable behaviour, only the host time spent.
  void set_fast_forward(bool on) {
    fast_forward_ = on;
    check_blocks();
  }
  bool fast_forward() const { return fast_forward_; }

  // State for halt reports.
  CoreState state() const;
  // The head of the loop that the core waits in, while fast-forward knows it to be waiting.
  std::optional<std::uint32_t> waiting_at() const;
  struct WaitLoop {
    std::uint32_t head;
    std::uint64_t length;  // instructions per iteration: 1 is a branch to itself
    bool reads_devices;
  };
  std::optional<WaitLoop> waiting_loop() const;
  // Changes whenever the core proves a new wait: while it stays the same, so does the wait
  // and whether it can end.
  std::uint32_t wait_proofs() const { return detector_.proofs(); }
  unsigned current_exception() const { return system_.exceptions().current(); }
  bool primask() const { return reg(Reg::Primask) & 1; }
  bool faultmask() const { return reg(Reg::Faultmask) & 1; }
  std::uint32_t pc() const { return reg(Reg::Pc); }
  std::uint32_t lr() const { return reg(Reg::Lr); }
  std::uint32_t sp() const { return reg(Reg::Sp); }
  std::uint32_t reg(Reg r) const { return emu_.reg(r); }
  // A register written from outside ends any wait being proven: the proof compares only
  // the registers the loop writes. Nor is the next block entered through a branch.
  void set_reg(Reg r, std::uint32_t value) {
    emu_.set_reg(r, value);
    detector_.disturb();
    loop_target_ = WaitDetector::kNoHead;
  }
  std::uint32_t fp_reg(unsigned s) const { return emu_.fp_reg(s); }  // S0-S31, as bits
  void set_fp_reg(unsigned s, std::uint32_t bits) { emu_.set_fp_reg(s, bits); }
  const std::optional<FaultRecord>& last_fault() const { return engine_.last_fault(); }
  // Where the active exception will return to: the interrupted code.
  std::optional<std::uint32_t> stacked_return_address() const { return engine_.stacked_return_address(); }

  const MemoryMap& memory_map() const { return memory_.map(); }
  // Flash, SRAM and CCM SRAM. Throw std::out_of_range elsewhere.
  std::uint32_t read32(std::uint32_t address) const;
  void write32(std::uint32_t address, std::uint32_t value);
  std::vector<std::uint8_t> read_bytes(std::uint32_t address, std::uint32_t length) const;
  void write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // Device interrupt line n (EXTI, timers, ...).
  void set_irq_pending(unsigned irq) { system_.set_irq_pending(irq); }
  SystemControl& system() { return system_; }
  const SystemControl& system() const { return system_; }

  // Debugger support. Breakpoints never patch memory: they are checked by the emulator only
  // at their own addresses, so the core runs at full speed while there are none.
  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  // Watchpoints on RAM and on peripheral registers; a hit stops the core after the access.
  void add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void clear_debug_points();
  // Executes one instruction, with time advancing by one cycle and the events due by then
  // run. Pending interrupts wait for the next run, as a probe steps with interrupts masked.
  void step();
  // Marks the current stop as the debugger's own (an interrupt from it), from a stop condition.
  void halt_for_debugger();
  const std::optional<DebugEvent>& debug_event() const { return debug_event_; }
  // A debugger lets the core go on from a BKPT it halted at (it has moved the PC, or steps).
  void release_breakpoint_halt() {
    if (halted_ == CoreState::Breakpoint) halted_ = CoreState::Running;
  }
  // Stores to flash (its address or the boot alias) go to `store` (the flash interface's
  // programming); false makes the store a bus fault, as without it.
  using FlashStore = std::function<bool(std::uint32_t address, unsigned size, std::uint32_t value)>;
  void on_flash_store(FlashStore store) { flash_store_ = std::move(store); }
  void clear_debug_event() { debug_event_.reset(); }
  // unicorn's callbacks for the debugger; not for other callers.
  void on_ram_read(std::uint32_t address, unsigned size);

  // The core's whole state, for a board snapshot (core_snapshot.cpp): registers (FP and
  // special ones too), the memories, the core's peripherals, exception and debug state.
  // What only saves work (translations, known blocks, a wait being proven) is dropped on
  // restore and found again. Not during a run.
  struct Saved;
  std::shared_ptr<const Saved> save() const;
  void restore(const Saved& saved);

  // Counters since construction.
  std::uint64_t instructions_executed() const { return instructions_; }
  std::uint64_t cycles() const { return instructions_ + other_cycles_; }
  std::uint64_t skipped_cycles() const { return skipped_cycles_; }  // by fast-forward
  std::uint64_t fast_forwards() const { return fast_forwards_; }
  std::uint64_t exceptions_taken() const { return engine_.taken(); }
  // The core's own time: the scheduler's, or up to one block ahead of it.
  Picos now() const { return time_; }

  // unicorn's callbacks; not for other callers.
  void on_block(std::uint32_t address, std::uint32_t size);
  void on_interrupt(std::uint32_t intno);
  // Stores to RAM (a write to write-protected memory); records anything else as a fault.
  bool on_memory_exception(bool write_protected, std::uint32_t address, unsigned size, std::int64_t value);
  std::uint64_t on_mmio_read(std::uint32_t address, unsigned size);
  void on_mmio_write(std::uint32_t address, unsigned size, std::uint64_t value);

 private:
  enum class Stop {
    None, Deadline, Requested, Breakpoint, Lockup, BadAccess, ResetRequest, CallReturned, Sleep, Debug, Rearm,
    Retranslate,  // a block must be translated again before it runs (see refuse_undefined)
  };
  struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    WatchKind kind;
    std::size_t read_hook;  // unicorn hook for reads of RAM, 0 when none
  };
  struct BadAccessSeen {
    bool write_protected;
    std::uint32_t address;
  };

  // ExceptionHost.
  Picos fault_time() const override { return block_time_; }
  bool running() const override { return halted_ == CoreState::Running; }
  void locked_up() override;
  void exception_entered() override;
  void exception_returned() override;
  void sleep_on_exit() override;

  // Debugger (debug_support.cpp).
  // A debugger's watchpoint hit by an access: stop after it.
  void check_watch(std::uint32_t address, unsigned size, bool write);
  static constexpr std::uint32_t kNotDisarmed = 0xFFFF'FFFFu;
  void set_exits();
  bool is_breakpoint(std::uint32_t address) const;
  void disarm_breakpoint_at_start();
  void rearm_breakpoint();
  // True (with the debug event set) when the emulator came back at a breakpoint.
  bool at_breakpoint();
  void debug_stop(DebugEvent event);

  // Run loop (run_loop.cpp).
  Stop run(Picos deadline);
  StopReason public_reason(Stop stop) const;
  void finish(Stop cause);
  void defer_stop(Stop cause);
  bool service();
  void run_events();
  // Runs the events due by `t` and tells the wait detector what they may have changed.
  void advance_events_to(Picos t);
  std::optional<Stop> sleep();
  void idle_until(Picos deadline);
  void advance_idle(Picos to);
  // on_block for every block but the common one.
  [[gnu::noinline]] void on_any_block(std::uint32_t address, std::uint32_t size);
  // The end of on_block: a block that may head a wait loop, then the block counted.
  [[gnu::noinline]] void visit_and_count(BlockInfo& b, std::uint32_t address, bool back_edge);
  void count_block(const BlockInfo& b, std::uint32_t address) {
    detector_.ran(b);
    loop_target_ = address + b.loop_delta;
    block_time_ = time_;
    time_ += b.instructions * period_;
    instructions_ += b.instructions;
  }
  // The checks of on_block for what is rare; false when the block is not to be counted.
  bool unusual_block(std::uint32_t address, std::uint32_t size);
  // Sets every_block_checked_ from what it stands for: call after changing any of them.
  void check_blocks() {
    every_block_checked_ = flash_blocks_stale_ || stepping_ || disarmed_ != kNotDisarmed || !fast_forward_;
  }
  // A block that may head a wait loop: ask the detector, and jump if it proves the wait.
  void visit_loop_head(BlockInfo& b, std::uint32_t address, bool back_edge);
  // Jumps `count` iterations of a proven wait loop of `length` instructions.
  void skip_iterations(std::uint64_t length, std::uint64_t count);
  // Fast-forward over a proven wait loop of `length` instructions, up to the next event.
  void fast_forward_loop(std::uint64_t length);

  // The rest of on_memory_exception: RAM stores while a watchpoint is set, flash programming
  // and bad accesses.
  [[gnu::noinline]] bool other_memory_exception(bool write_protected, std::uint32_t address, unsigned size, std::int64_t value);

  // Faults the emulator reports (emulator_faults.cpp).
  void handle_emulator_error(EmulatorError err);
  // A block holds an instruction the M4 does not have: fault on it, after what precedes it.
  void refuse_undefined(std::uint32_t block, const BlockInfo& b);
  void drop_exits(std::uint32_t address, std::uint32_t length);
  std::uint32_t locate_fault(AccessKind kind, std::uint32_t address);

  void code_written(std::uint32_t address, std::uint32_t length);
  // Drops translations of code written during the last emulation (see code_written).
  void drop_stale_code();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stale_code_;
  bool flash_blocks_stale_ = false;
  bool dropping_stale_ = false;
  std::uint64_t bus_read(std::uint32_t address, unsigned size);
  // A device read that is not one natural access of 1, 2 or 4 bytes: in such accesses.
  [[gnu::noinline]] std::uint64_t read_split(std::uint32_t address, unsigned size);
  void bus_write(std::uint32_t address, unsigned size, std::uint64_t value);

  Scheduler& scheduler_;
  Bus& bus_;
  SystemControl system_;
  CoreMemory memory_;
  UnicornCore emu_;
  ExceptionEngine engine_;
  BlockCache blocks_;
  WaitDetector detector_;
  FaultLocator locator_;

  // Time.
  std::uint64_t core_hz_ = kResetClockHz;
  Picos period_ = period_of(kResetClockHz);
  Picos time_ = 0;
  Picos block_time_ = 0;
  Picos deadline_ = 0;
  Picos wake_at_ = 0;  // next block start that must look at events, the deadline or stops
  std::uint32_t poll_countdown_ = 0;

  // Code written to flash, a debugger's step or breakpoint, or no fast-forward: every block
  // goes through unusual_block() and the detector's whole visit.
  bool every_block_checked_ = false;

  // Current block.
  std::uint32_t block_pc_ = 0;
  std::uint32_t block_size_ = 0;
  std::uint32_t seq_ = 0;
  // Where the last block's short backward branch goes (odd when none: never a block).
  std::uint32_t loop_target_ = WaitDetector::kNoHead;

  // Run control.
  bool running_ = false;
  bool fast_forward_ = true;
  bool stop_requested_ = false;
  std::function<bool()> stop_condition_;
  Stop cause_ = Stop::None;
  Stop deferred_ = Stop::None;
  std::optional<BadAccessSeen> bad_access_;
  // Emulator exits: never-reached kNoExit, and the instructions refuse_undefined stops at.
  std::vector<std::uint64_t> exits_;

  // Core state kept by the host.
  bool sleeping_ = false;
  CoreState halted_ = CoreState::Running;  // Breakpoint or Lockup once halted

  // Debugger.
  std::vector<std::uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::optional<DebugEvent> debug_event_;
  FlashStore flash_store_;
  bool stepping_ = false;
  unsigned step_blocks_ = 0;  // blocks entered during a step: the second ends it
  std::uint32_t disarmed_ = kNotDisarmed;  // a breakpoint passed once: the run started on it
  unsigned disarmed_blocks_ = 0;

  // Counters.
  std::uint64_t instructions_ = 0;
  std::uint64_t other_cycles_ = 0;  // cycles not spent running instructions (see cycles())
  std::uint64_t skipped_cycles_ = 0;
  std::uint64_t fast_forwards_ = 0;
};

}  // namespace torval::sim::cpu
