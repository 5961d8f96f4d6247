// The System Control Block and its neighbours in the system region: identification,
// interrupt control and state (ICSR), vector table offset, priority grouping and reset
// request (AIRCR), sleep and configuration control, system handler priorities and
// enables, fault status and address registers, the coprocessor access register, the
// auxiliary registers outside the SCB proper, and the FPU's context control registers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/links.hpp"
#include "core/bounded_log.hpp"
#include "core/bus.hpp"
#include "cpu/exceptions.hpp"

namespace torval::sim::cpu {

namespace fault_status {
// CFSR: MemManage (byte 0), BusFault (byte 1), UsageFault (half-word 2).
inline constexpr std::uint32_t kIaccViol = 1u << 0;
inline constexpr std::uint32_t kMStkErr = 1u << 4;
inline constexpr std::uint32_t kIBusErr = 1u << 8;
inline constexpr std::uint32_t kPreciseErr = 1u << 9;
inline constexpr std::uint32_t kStkErr = 1u << 12;
inline constexpr std::uint32_t kBfarValid = 1u << 15;
inline constexpr std::uint32_t kUndefInstr = 1u << 16;
inline constexpr std::uint32_t kInvState = 1u << 17;
inline constexpr std::uint32_t kInvPc = 1u << 18;
inline constexpr std::uint32_t kNoCp = 1u << 19;
inline constexpr std::uint32_t kUnaligned = 1u << 24;
// HFSR.
inline constexpr std::uint32_t kVectTbl = 1u << 1;
inline constexpr std::uint32_t kForced = 1u << 30;
}  // namespace fault_status

// A write to a register, where and when it happened.
struct RegisterWrite {
  Picos time = 0;
  std::uint32_t pc = 0;
  std::uint32_t value = 0;
};

// What Scb is wired to (see core/links.hpp).
struct ScbLinks {
  ExceptionState& exceptions_;
};

class Scb : public RegisterBlock, private Unassigned<ScbLinks> {
 public:
  static constexpr std::uint32_t kBase = 0xE000'ED00u;
  static constexpr std::uint32_t kSize = 0x90;
  static constexpr std::uint32_t kCpuid = 0x00;
  static constexpr std::uint32_t kIcsr = 0x04;
  static constexpr std::uint32_t kVtor = 0x08;
  static constexpr std::uint32_t kAircr = 0x0C;
  static constexpr std::uint32_t kScr = 0x10;
  static constexpr std::uint32_t kCcr = 0x14;
  static constexpr std::uint32_t kShpr1 = 0x18;
  static constexpr std::uint32_t kShpr2 = 0x1C;
  static constexpr std::uint32_t kShpr3 = 0x20;
  static constexpr std::uint32_t kShcsr = 0x24;
  static constexpr std::uint32_t kCfsr = 0x28;
  static constexpr std::uint32_t kHfsr = 0x2C;
  static constexpr std::uint32_t kDfsr = 0x30;
  static constexpr std::uint32_t kMmfar = 0x34;
  static constexpr std::uint32_t kBfar = 0x38;
  static constexpr std::uint32_t kAfsr = 0x3C;
  static constexpr std::uint32_t kCpacr = 0x88;

  static constexpr std::uint32_t kCpuidValue = 0x410F'C241u;  // ARM Cortex-M4 r0p1
  static constexpr std::uint32_t kCcrReset = 1u << 9;         // STKALIGN
  static constexpr std::uint32_t kStkAlign = 1u << 9;
  static constexpr std::uint32_t kSleepOnExit = 1u << 1;

  explicit Scb(ExceptionState& exceptions);

  std::uint32_t vtor() const { return peek(kVtor); }
  bool stack_align() const { return (peek(kCcr) & kStkAlign) != 0; }
  bool sleep_on_exit() const { return (peek(kScr) & kSleepOnExit) != 0; }

  // Fault status as the core sets it when it takes a fault.
  void record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits, std::optional<std::uint32_t> bfar,
                    std::optional<std::uint32_t> mmfar);

  const BoundedLog<RegisterWrite>& cpacr_writes() const { return cpacr_writes_; }
  void on_reset_request(std::function<void()> cb) { reset_request_ = std::move(cb); }
  void reset_state();

 private:
  std::uint32_t read_icsr() const;
  void write_icsr(std::uint32_t value);
  void add_handler_priorities(std::uint32_t offset, const char* name, const unsigned (&exceptions)[4]);

  BoundedLog<RegisterWrite> cpacr_writes_;
  std::function<void()> reset_request_;
};

// ICTR and ACTLR, just below SysTick.
class AuxiliaryControl : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = 0xE000'E000u;
  static constexpr std::uint32_t kSize = 0x10;
  explicit AuxiliaryControl(unsigned irq_count);
};

// FPCCR, FPCAR, FPDSCR and the media and FP feature registers. The emulated FPU always
// runs, stacks eagerly and ignores these; they read back what the firmware wrote.
class FpuControl : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = 0xE000'EF34u;
  static constexpr std::uint32_t kSize = 0x14;
  FpuControl();
};

}  // namespace torval::sim::cpu
