// Faults as the emulator reports them (errors out of a run, instructions the M4 lacks), turned
// into the core's own faults at the instruction that caused them.
#include <algorithm>
#include <utility>

#include "cpu/cortex_m4.hpp"

namespace torval::sim::cpu {

void CortexM4::handle_emulator_error(EmulatorError err) {
  const std::uint32_t at = pc();
  const auto seen = std::exchange(bad_access_, std::nullopt);
  switch (err) {
    case EmulatorError::Read:
    case EmulatorError::Write: {
      const bool read = err == EmulatorError::Read;
      const std::uint32_t address = seen ? seen->address : 0;
      const std::uint32_t where = locate_fault(read ? AccessKind::Read : AccessKind::Write, address);
      engine_.fault(read ? FaultKind::ReadError : FaultKind::WriteError, where, address);
      return;
    }
    case EmulatorError::Fetch:
      engine_.fault(FaultKind::FetchError, at, seen ? std::optional<std::uint32_t>(seen->address) : std::nullopt);
      return;
    case EmulatorError::InvalidInstruction: {
      if ((reg(Reg::Xpsr) & kXpsrThumb) == 0) {
        set_reg(Reg::Xpsr, reg(Reg::Xpsr) | kXpsrThumb);
        engine_.fault(FaultKind::InvalidState, at);
        return;
      }
      // WFE and YIELD leave the emulator too, with the PC past them: the event register is
      // taken as always set, so they are no-ops.
      const BlockInfo& last = blocks_.lookup(block_pc_, block_size_);
      const bool hint = at == block_pc_ + block_size_ && (last.last_hint == Hint::Wfe || last.last_hint == Hint::Yield);
      if (!hint) engine_.fault(FaultKind::UndefinedInstruction, at);
      return;
    }
    case EmulatorError::None:
    case EmulatorError::Other:
      engine_.fault(FaultKind::UndefinedInstruction, at);
      return;
  }
}

void CortexM4::refuse_undefined(std::uint32_t block, const BlockInfo& b) {
  const std::uint32_t at = block + b.undefined_at;
  if (b.undefined_at == 0) {
    block_time_ = time_;
    engine_.fault(FaultKind::UndefinedInstruction, at);
    return;
  }
  // Decoded once, when the block is first seen: from then on unicorn translates the code
  // to end in front of the instruction, so what precedes it runs and the run stops there.
  if (std::find(exits_.begin(), exits_.end(), at) == exits_.end()) {
    exits_.push_back(at);
    set_exits();
  }
  emu_.forget_code(block, std::uint64_t{block} + b.size);
  finish(Stop::Retranslate);
}

std::uint32_t CortexM4::locate_fault(AccessKind kind, std::uint32_t address) {
  // unicorn leaves the PC at the start of the block that faulted.
  const std::uint32_t block = pc();
  if (block != block_pc_) return block;
  LoopRegisters regs;
  emu_.read_loop_registers(regs, kAllLoopRegisters);
  return locator_.locate(block_pc_, block_size_, kind, address, regs).value_or(block);
}

void CortexM4::drop_exits(std::uint32_t address, std::uint32_t length) {
  const auto inside = [&](std::uint64_t exit) {
    return exit != kNoExit && exit >= address && exit - address < length;
  };
  if (std::none_of(exits_.begin(), exits_.end(), inside)) return;
  std::erase_if(exits_, inside);
  set_exits();
}

}  // namespace torval::sim::cpu
