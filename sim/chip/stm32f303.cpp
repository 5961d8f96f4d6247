/*
 * Builds the chip's peripherals and wires them together. The constructor creates each model, maps
 * it on the bus at its base, attaches its signals to GPIO pins through alternate-function or
 * analog routing, and forwards each interrupt line to the IrqSink with its device number. The GPIO
 * ports must exist before any routing, because routing reaches pins through port(). pin() parses a
 * pin name into a port and a pin number.
 */
#include "chip/stm32f303.hpp"

#include "chip/exti_routing.hpp"

#include <stdexcept>

namespace torval::sim::chip {

namespace {
// Device interrupt numbers of the lines wired here.
constexpr unsigned kIrqRcc = 5;
constexpr unsigned kIrqAdc1_2 = 18;
constexpr unsigned kIrqSpi1 = 35;
constexpr unsigned kIrqUsart2 = 38;
constexpr unsigned kIrqAdc3 = 47;
constexpr unsigned kIrqAdc4 = 61;

// Alternate-function numbers of the STM32F303xE pin table used by this board.
constexpr unsigned kAf2Tim1 = 2;
constexpr unsigned kAf5Spi1 = 5;
constexpr unsigned kAf7Usart2 = 7;
}  // namespace

// flash_ is declared before rcc_, so it is built first and only gets the clock tree and the
// scheduler after construction; rcc_ already has it.
Stm32f303::Stm32f303(Scheduler& scheduler, Bus& bus, IrqSink irq)
    : Unassigned<Stm32f303Links>({scheduler, bus}),
      irq_(std::move(irq)),
      rcc_(scheduler, flash_),
      pwr_(rcc_),
      syscfg_(rcc_),
      adc12_(rcc_, AdcCommon::Pair::Adc12),
      adc34_(rcc_, AdcCommon::Pair::Adc34) {
  flash_.connect_clocks(rcc_);
  flash_.connect_scheduler(scheduler);
  wire_irq(rcc_.irq_line(), kIrqRcc);
  for (unsigned n : Exti::irq_numbers()) wire_irq(exti_.irq_line(n), n);
  bus_.map(rcc::kBase, rcc::kSize, rcc_);
  bus_.map(flash::kBase, flash::kSize, flash_);
  bus_.map(pwr::kBase, pwr::kSize, pwr_);
  bus_.map(syscfg::kBase, syscfg::kSize, syscfg_);
  bus_.map(exti::kBase, exti::kSize, exti_);

  // Plain pointers for route_gpio_to_exti only; ports_ keeps ownership.
  std::array<GpioPort*, gpio::kPorts> ports{};
  for (unsigned p = 0; p < gpio::kPorts; ++p) {
    ports_[p] = std::make_unique<GpioPort>(p, rcc_);
    bus_.map(gpio::base_of(p), gpio::kStride, *ports_[p]);
    ports[p] = ports_[p].get();
  }
  // Runs after every port is built, since routing needs each port object.
  route_gpio_to_exti(ports, syscfg_, exti_);

  usart2_ = std::make_unique<Usart>(usart::usart2(), scheduler_, rcc_, usart2_tx_, usart2_rx_, usart2_irq_);
  bus_.map(usart::kUsart2Base, usart::kSize, *usart2_);
  route_alternate('A', 2, kAf7Usart2, &usart2_tx_, nullptr);
  route_alternate('A', 3, kAf7Usart2, nullptr, &usart2_rx_);
  wire_irq(usart2_irq_, kIrqUsart2);

  // rcc_ is passed as the ClockTree, and SPI1 times its frames from pclk2. Its signals go on PA5
  // (SCK), PA6 (MISO) and PA7 (MOSI) under AF5.
  spi1_ = std::make_unique<Spi>(spi::spi1(), scheduler_, rcc_, spi1_sck_, spi1_mosi_, spi1_miso_, spi1_irq_);
  bus_.map(spi::kSpi1Base, spi::kSize, *spi1_);
  // An output-only signal passes a null input, and an input-only signal passes a null output.
  route_alternate('A', 5, kAf5Spi1, &spi1_sck_, nullptr);
  route_alternate('A', 6, kAf5Spi1, nullptr, &spi1_miso_);
  route_alternate('A', 7, kAf5Spi1, &spi1_mosi_, nullptr);
  wire_irq(spi1_irq_, kIrqSpi1);

  AdvancedTimerSignals tim{{&tim1_ch_[0], &tim1_ch_[1], &tim1_ch_[2], &tim1_ch_[3]},
                           &tim1_brk_, &tim1_up_, &tim1_trg_, &tim1_cc_};
  tim1_ = std::make_unique<AdvancedTimer>(scheduler_, rcc_, tim);
  bus_.map(tim1::kBase, tim1::kSize, *tim1_);
  route_alternate('C', 0, kAf2Tim1, &tim1_ch_[0], nullptr);
  route_alternate('C', 1, kAf2Tim1, &tim1_ch_[1], nullptr);
  route_alternate('C', 2, kAf2Tim1, &tim1_ch_[2], nullptr);
  route_alternate('C', 3, kAf2Tim1, &tim1_ch_[3], nullptr);
  wire_irq(tim1_brk_, tim1::kIrqBreak);
  wire_irq(tim1_up_, tim1::kIrqUpdate);
  wire_irq(tim1_trg_, tim1::kIrqTriggerCommutation);
  wire_irq(tim1_cc_, tim1::kIrqCaptureCompare);

  // Each pair shares one AdcCommon block; the slot says which member of the pair this ADC is.
  adcs_[0] = std::make_unique<Adc>(scheduler_, rcc_, adc12_, AdcCommon::Slot::Master, adc_irq_[0]);
  adcs_[1] = std::make_unique<Adc>(scheduler_, rcc_, adc12_, AdcCommon::Slot::Slave, adc_irq_[1]);
  adcs_[2] = std::make_unique<Adc>(scheduler_, rcc_, adc34_, AdcCommon::Slot::Master, adc_irq_[2]);
  adcs_[3] = std::make_unique<Adc>(scheduler_, rcc_, adc34_, AdcCommon::Slot::Slave, adc_irq_[3]);
  bus_.map(adc::kAdc1Base, adc::kSize, *adcs_[0]);
  bus_.map(adc::kAdc2Base, adc::kSize, *adcs_[1]);
  bus_.map(adc::kAdc12CommonBase, adc::kSize, adc12_);
  bus_.map(adc::kAdc3Base, adc::kSize, *adcs_[2]);
  bus_.map(adc::kAdc4Base, adc::kSize, *adcs_[3]);
  bus_.map(adc::kAdc34CommonBase, adc::kSize, adc34_);
  // ADC1 and ADC2 share one vector.
  wire_irq(adc_irq_[0], kIrqAdc1_2);
  wire_irq(adc_irq_[1], kIrqAdc1_2);
  wire_irq(adc_irq_[2], kIrqAdc3);
  wire_irq(adc_irq_[3], kIrqAdc4);

  // Analog inputs of the package's pin table that this board uses.
  route_analog(*adcs_[0], 1, 'A', 0);
  route_analog(*adcs_[0], 2, 'A', 1);
  route_analog(*adcs_[1], 1, 'A', 4);
  route_analog(*adcs_[1], 5, 'C', 4);
  route_analog(*adcs_[2], 1, 'B', 1);
}

Pin& Stm32f303::pin(const std::string& name) {
  // Accepts ports A to F and needs at least one character after the letter. For example, "PF15"
  // gives port F and n = 15, while "PG1" throws.
  if (name.size() < 3 || name[0] != 'P' || name[1] < 'A' || name[1] > 'F')
    throw std::invalid_argument("no pin " + name);
  // std::stoul throws std::invalid_argument when the suffix starts with no digit, as in "PAx".
  const unsigned n = static_cast<unsigned>(std::stoul(name.substr(2)));
  if (n >= gpio::kPins) throw std::invalid_argument("no pin " + name);
  return port(name[1]).pin(n);
}

void Stm32f303::route_alternate(char port_letter, unsigned pin, unsigned af, AfOutput* out, AfInput* in) {
  port(port_letter).attach_af(pin, af, out, in);
}

void Stm32f303::route_analog(Adc& adc, unsigned channel, char port_letter, unsigned pin) {
  GpioPort& p = port(port_letter);
  // The port is captured by reference and the pin by value, so each call reads that pin's voltage
  // at that moment rather than at wiring time.
  adc.set_channel_input(channel, [&p, pin] { return p.analog_voltage(pin); });
}

void Stm32f303::wire_irq(IrqLine& line, unsigned irq) {
  // Each change of the line is passed on with its fixed device number, for example (35, true) when
  // SPI1 raises its line.
  line.on_change([this, irq](bool active) { irq_(irq, active); });
}

}  // namespace torval::sim::chip
