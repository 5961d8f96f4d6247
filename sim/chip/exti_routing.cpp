#include "chip/exti_routing.hpp"

#include <vector>

namespace torval::sim::chip {

void route_gpio_to_exti(std::span<GpioPort* const> ports, Syscfg& syscfg, Exti& exti) {
  for (GpioPort* port : ports) {
    const unsigned index = port->index();
    port->on_input_edge([&syscfg, &exti, index](unsigned pin, bool rising) {
      if (syscfg.exti_port(pin) == index) exti.line_level_changed(pin, rising);
    });
    // A pin whose edges can pend a line is not left to whole characters.
    port->set_edge_interest(
        [&syscfg, &exti, index](unsigned pin) { return syscfg.exti_port(pin) == index && exti.detects_edges(pin); });
  }
  auto recheck = [all = std::vector<GpioPort*>(ports.begin(), ports.end())] {
    for (GpioPort* port : all) port->edge_interest_changed();
  };
  exti.on_triggers_changed(recheck);
  syscfg.on_exti_select_changed(recheck);
}

}  // namespace torval::sim::chip
