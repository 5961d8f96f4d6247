// Wires the GPIO ports to EXTI lines 0-15 through the SYSCFG multiplexer: an input edge of
// pin n of a port reaches line n only while EXTICR selects that port for the line.
//
// The multiplexer is judged at each edge; switching the selection while the two pins sit
// at different levels does not itself make an edge here.
#pragma once

#include <span>

#include "chip/exti.hpp"
#include "chip/gpio.hpp"
#include "chip/syscfg.hpp"

namespace torval::sim::chip {

void route_gpio_to_exti(std::span<GpioPort* const> ports, Syscfg& syscfg, Exti& exti);

}  // namespace torval::sim::chip
