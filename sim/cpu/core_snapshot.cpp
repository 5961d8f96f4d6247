// The core's snapshot: what the emulator holds (registers) through a saved context, the
// memories as bytes, the core's peripherals as copies, and the host-side state member by
// member. A member added to CortexM4 that is state, not a cache, belongs in Saved.
#include <cstring>
#include <memory>
#include <stdexcept>

#include "cpu/cortex_m4.hpp"

namespace torval::sim::cpu {

// A copy of what restore() writes back. The constructor captures the emulator's registers as a
// context and copies the system control and exception engine, and save() fills the rest.
struct CortexM4::Saved {
  explicit Saved(const CortexM4& c)
      : registers(std::make_shared<UnicornCore::Context>(const_cast<UnicornCore&>(c.emu_))),
        flash(c.memory_.map().flash.size),
        system(c.system_),
        engine(c.engine_) {}

  std::shared_ptr<UnicornCore::Context> registers;
  std::vector<std::uint8_t> flash, sram, ccm, trap;
  SystemControl system;
  ExceptionEngine engine;

  std::uint64_t core_hz;
  Picos period, time, block_time, deadline, wake_at;
  std::uint32_t poll_countdown;
  std::uint32_t block_pc, block_size, seq;
  bool fast_forward;
  Stop cause, deferred;
  std::optional<BadAccessSeen> bad_access;
  bool sleeping;
  CoreState halted;
  std::vector<std::uint32_t> breakpoints;
  std::optional<DebugEvent> debug_event;
  bool stepping;
  std::uint32_t disarmed;
  unsigned disarmed_blocks;
  std::uint64_t instructions, cycles, skipped_cycles, fast_forwards;
};

std::shared_ptr<const CortexM4::Saved> CortexM4::save() const {
  // save() and restore() demand the same conditions: no run under way and no watchpoints set.
  if (running_) throw std::logic_error("CortexM4::save during a run");
  if (!watchpoints_.empty()) throw std::logic_error("CortexM4::save with watchpoints set");
  auto s = std::make_shared<Saved>(*this);
  // The span accessors are non-const, hence the cast; the memories are only read here.
  auto& m = const_cast<CoreMemory&>(memory_);
  s->flash.assign(m.flash().begin(), m.flash().end());
  s->sram.assign(m.sram().begin(), m.sram().end());
  s->ccm.assign(m.ccm_sram().begin(), m.ccm_sram().end());
  s->trap.assign(m.return_trap().begin(), m.return_trap().end());
  s->core_hz = core_hz_;
  s->period = period_;
  s->time = time_;
  s->block_time = block_time_;
  s->deadline = deadline_;
  s->wake_at = wake_at_;
  s->poll_countdown = poll_countdown_;
  s->block_pc = block_pc_;
  s->block_size = block_size_;
  s->seq = seq_;
  s->fast_forward = fast_forward_;
  s->cause = cause_;
  s->deferred = deferred_;
  s->bad_access = bad_access_;
  s->sleeping = sleeping_;
  s->halted = halted_;
  s->breakpoints = breakpoints_;
  s->debug_event = debug_event_;
  s->stepping = stepping_;
  s->disarmed = disarmed_;
  s->disarmed_blocks = disarmed_blocks_;
  s->instructions = instructions_;
  // The whole cycle count is kept. restore() rebuilds other_cycles_ as this total minus
  // instructions, so 1'000 cycles with 800 instructions gives 200.
  s->cycles = cycles();
  s->skipped_cycles = skipped_cycles_;
  s->fast_forwards = fast_forwards_;
  return s;
}

void CortexM4::restore(const Saved& s) {
  if (running_) throw std::logic_error("CortexM4::restore during a run");
  // The watchpoints' hooks live in the emulator: a debugger sets them again.
  if (!watchpoints_.empty()) throw std::logic_error("CortexM4::restore with watchpoints set");
  // Each copy takes its length from the snapshot, so it must come from a core with the same memory
  // map.
  std::memcpy(memory_.flash().data(), s.flash.data(), s.flash.size());
  std::memcpy(memory_.sram().data(), s.sram.data(), s.sram.size());
  std::memcpy(memory_.ccm_sram().data(), s.ccm.data(), s.ccm.size());
  std::memcpy(memory_.return_trap().data(), s.trap.data(), s.trap.size());
  s.registers->restore();
  system_ = s.system;
  engine_ = s.engine;
  core_hz_ = s.core_hz;
  period_ = s.period;
  time_ = s.time;
  block_time_ = s.block_time;
  deadline_ = s.deadline;
  wake_at_ = s.wake_at;
  poll_countdown_ = s.poll_countdown;
  block_pc_ = s.block_pc;
  block_size_ = s.block_size;
  seq_ = s.seq;
  fast_forward_ = s.fast_forward;
  cause_ = s.cause;
  deferred_ = s.deferred;
  bad_access_ = s.bad_access;
  sleeping_ = s.sleeping;
  halted_ = s.halted;
  debug_event_ = s.debug_event;
  stepping_ = s.stepping;
  disarmed_ = s.disarmed;
  disarmed_blocks_ = s.disarmed_blocks;
  instructions_ = s.instructions;
  other_cycles_ = s.cycles - s.instructions;
  skipped_cycles_ = s.skipped_cycles;
  fast_forwards_ = s.fast_forwards;
  // A stop requested before the restore does not carry into the restored state.
  stop_requested_ = false;
  // Caches of the code and of the wait being proven: found again from the restored state.
  const MemoryMap& map = memory_.map();
  // The emulator drops the translated code of every memory region, since the restored bytes may
  // differ from what it translated.
  for (const Region& r : {map.flash, map.flash_alias, map.sram, map.ccm_sram, map.return_trap})
    emu_.forget_code(r.base, r.end());
  blocks_.clear();
  stale_code_.clear();
  flash_blocks_stale_ = false;
  check_blocks();
  detector_.forget();
  loop_target_ = WaitDetector::kNoHead;
  // Breakpoints come back after the code caches are cleared. exits_ is then reset to kNoExit, and
  // set_exits() is called with the breakpoints in place.
  breakpoints_ = s.breakpoints;
  exits_ = {kNoExit};
  set_exits();
}

}  // namespace torval::sim::cpu
