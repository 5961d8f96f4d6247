// The STM32F303RE's peripherals as one chip: every model the firmware reaches, mapped at
// its address on the bus, its pins on the GPIO ports, and the alternate-function and analog
// routing between them. The Cortex-M4 core is not part of it; the chip reaches the core only
// through its interrupt lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/owned.hpp"
#include "core/links.hpp"
#include "chip/adc.hpp"
#include "chip/exti.hpp"
#include "chip/flash_interface.hpp"
#include "chip/gpio.hpp"
#include "chip/pwr.hpp"
#include "chip/rcc.hpp"
#include "chip/signals.hpp"
#include "chip/spi.hpp"
#include "chip/syscfg.hpp"
#include "chip/timer.hpp"
#include "chip/usart.hpp"
#include "core/bus.hpp"
#include "core/time.hpp"

namespace torval::sim::chip {

// What Stm32f303 is wired to (see core/links.hpp).
struct Stm32f303Links {
  Scheduler& scheduler_;
  Bus& bus_;
};

class Stm32f303 : private Unassigned<Stm32f303Links> {
 public:
  // `irq(n, active)` tells the interrupt controller that device line n is requesting or not.
  using IrqSink = std::function<void(unsigned irq, bool active)>;

  Stm32f303(Scheduler& scheduler, Bus& bus, IrqSink irq);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Stm32f303(const Stm32f303&) = default;
  Stm32f303& operator=(const Stm32f303&) = default;

  // Pin by name, "PA2" to "PF15".
  Pin& pin(const std::string& name);
  GpioPort& port(char letter) { return *ports_.at(static_cast<unsigned>(letter - 'A')); }

  Rcc& rcc() { return rcc_; }
  const Rcc& rcc() const { return rcc_; }
  FlashInterface& flash_interface() { return flash_; }
  Exti& exti() { return exti_; }
  Syscfg& syscfg() { return syscfg_; }
  Usart& usart2() { return *usart2_; }
  Spi& spi1() { return *spi1_; }
  AdvancedTimer& tim1() { return *tim1_; }
  Adc& adc(unsigned n) { return *adcs_.at(n - 1); }

 private:
  void route_alternate(char port, unsigned pin, unsigned af, AfOutput* out, AfInput* in);
  void route_analog(Adc& adc, unsigned channel, char port, unsigned pin);
  void wire_irq(IrqLine& line, unsigned irq);

  IrqSink irq_;

  FlashInterface flash_;
  Rcc rcc_;
  Pwr pwr_;
  Syscfg syscfg_;
  Exti exti_;
  std::array<Owned<GpioPort>, gpio::kPorts> ports_;

  // On-chip signals between the peripherals and the pin multiplexer.
  AfOutput usart2_tx_;
  AfInput usart2_rx_;
  AfOutput spi1_sck_, spi1_mosi_;
  AfInput spi1_miso_;
  std::array<AfOutput, 4> tim1_ch_;
  IrqLine usart2_irq_, spi1_irq_, tim1_brk_, tim1_up_, tim1_trg_, tim1_cc_;
  std::array<IrqLine, 4> adc_irq_;

  Owned<Usart> usart2_;
  Owned<Spi> spi1_;
  Owned<AdvancedTimer> tim1_;
  AdcCommon adc12_, adc34_;
  std::array<Owned<Adc>, 4> adcs_;
};

}  // namespace torval::sim::chip
