/*
 * Maps the core's system-region blocks onto the bus, all sharing one ExceptionState, and turns
 * device interrupt lines into pending bits for NVIC exceptions.
 */
#include "cpu/system_control.hpp"

namespace torval::sim::cpu {

// Members are built in declaration order, so exceptions_ exists before the blocks that take a
// reference to it.
SystemControl::SystemControl(Scheduler& scheduler, Bus& bus, unsigned irq_count)
    : exceptions_(irq_count), aux_(irq_count), systick_(scheduler, exceptions_), nvic_(exceptions_), scb_(exceptions_), stir_(exceptions_) {
  bus.map(AuxiliaryControl::kBase, AuxiliaryControl::kSize, aux_);
  bus.map(SysTick::kBase, SysTick::kSize, systick_);
  bus.map(Nvic::kBase, Nvic::kSize, nvic_);
  bus.map(Scb::kBase, Scb::kSize, scb_);
  bus.map(NvicSoftwareTrigger::kBase, NvicSoftwareTrigger::kSize, stir_);
  bus.map(FpuControl::kBase, FpuControl::kSize, fpu_);
}

void SystemControl::set_irq_pending(unsigned irq) {
  // Lines at or beyond irq_count are ignored; IRQ 3 becomes exception kFirstIrq + 3.
  if (irq < exceptions_.irq_count()) exceptions_.set_pending(exception::kFirstIrq + irq, true);
}

void SystemControl::clear_irq_pending(unsigned irq) {
  if (irq < exceptions_.irq_count()) exceptions_.set_pending(exception::kFirstIrq + irq, false);
}

void SystemControl::reset() {
  exceptions_.reset();
  aux_.reset();
  // This also cancels SysTick's scheduled wrap event.
  systick_.reset_state();
  nvic_.reset();
  scb_.reset_state();
  fpu_.reset();
}

}  // namespace torval::sim::cpu
