// The core's registers as exception entry and return see them. unicorn's adapter is one;
// the tests' fake is another, so the exception rules are tested without an emulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torval::sim::cpu {

// clang-format off
enum class Reg {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
  Sp, Lr, Pc, Xpsr, Primask, Basepri, Faultmask, Control, Msp, Psp, Fpscr,
};
// clang-format on
inline constexpr unsigned kRegCount = static_cast<unsigned>(Reg::Fpscr) + 1;
inline constexpr unsigned kFpRegisterCount = 32;  // S0-S31

// Sp is the stack pointer in use: Msp in handler mode (IPSR non-zero), else the one that
// CONTROL.SPSEL selects. Writing IPSR or CONTROL changes which one Sp names.
class RegisterFile {
 public:
  virtual ~RegisterFile() = default;
  virtual std::uint32_t reg(Reg r) const = 0;
  virtual void set_reg(Reg r, std::uint32_t value) = 0;
  // Several at once (one call into the emulator): out[i] = reg(regs[i]).
  virtual void read(std::span<const Reg> regs, std::span<std::uint32_t> out) const = 0;
  // Several at once, in this order: set_reg(regs[i], values[i]) for each.
  virtual void write(std::span<const Reg> regs, std::span<const std::uint32_t> values) {
    for (std::size_t i = 0; i < regs.size() && i < values.size(); ++i) set_reg(regs[i], values[i]);
  }
  // S0-S31, as bits.
  virtual std::uint32_t fp_reg(unsigned s) const = 0;
  virtual void set_fp_reg(unsigned s, std::uint32_t bits) = 0;
};

}  // namespace torval::sim::cpu
