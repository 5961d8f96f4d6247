// The core's own peripherals in the system region, mapped on the board's Bus: SysTick, the
// NVIC, the SCB and the FPU control registers, all over one ExceptionState. Accesses to
// anything else in the system region (ITM, DWT, MPU, ...) reach the Bus unanswered and are
// logged like any other unimplemented register.
#pragma once

#include <cstdint>
#include <functional>

#include "core/bus.hpp"
#include "core/time.hpp"
#include "cpu/exceptions.hpp"
#include "cpu/nvic.hpp"
#include "cpu/scb.hpp"
#include "cpu/systick.hpp"

namespace torval::sim::cpu {

class SystemControl {
 public:
  // `irq_count`: the chip's device interrupt lines.
  SystemControl(Scheduler& scheduler, Bus& bus, unsigned irq_count);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  SystemControl(const SystemControl&) = default;
  SystemControl& operator=(const SystemControl&) = default;

  // Device interrupt lines (EXTI, timers, ...): IRQ n of the NVIC.
  void set_irq_pending(unsigned irq);
  void clear_irq_pending(unsigned irq);

  void set_core_clock_hz(std::uint64_t hz) { systick_.set_core_clock_hz(hz); }
  void reset();

  ExceptionState& exceptions() { return exceptions_; }
  const ExceptionState& exceptions() const { return exceptions_; }
  Scb& scb() { return scb_; }
  const Scb& scb() const { return scb_; }
  SysTick& systick() { return systick_; }
  Nvic& nvic() { return nvic_; }

 private:
  ExceptionState exceptions_;
  AuxiliaryControl aux_;
  SysTick systick_;
  Nvic nvic_;
  Scb scb_;
  NvicSoftwareTrigger stir_;
  FpuControl fpu_;
};

}  // namespace torval::sim::cpu
