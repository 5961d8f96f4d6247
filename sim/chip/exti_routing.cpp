#include "chip/exti_routing.hpp"

namespace torval::sim::chip {

void route_gpio_to_exti(std::span<GpioPort* const> ports, const Syscfg& syscfg, Exti& exti) {
  for (GpioPort* port : ports) {
    const unsigned index = port->index();
    port->on_input_edge([&syscfg, &exti, index](unsigned pin, bool rising) {
      if (syscfg.exti_port(pin) == index) exti.line_level_changed(pin, rising);
    });
  }
}

}  // namespace torval::sim::chip
