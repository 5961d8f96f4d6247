// A clock tree whose frequencies a test sets and changes, for the serial peripherals whose
// timing follows the clocks: USART2 on its kernel clock, SPI1 on PCLK2.
#pragma once

#include <set>

#include "chip/signals.hpp"

namespace torval::sim::chip::testing {

class SettableClockTree : public ClockTree {
 public:
  // The board's running clocks: 64 MHz system, APB1 at 32 MHz, APB2 at 64 MHz.
  std::uint64_t sysclk = 64'000'000;
  std::uint64_t pclk1 = 32'000'000;
  std::uint64_t pclk2 = 64'000'000;
  std::uint64_t usart2 = 32'000'000;

  std::uint64_t sysclk_hz() const override { return sysclk; }
  std::uint64_t hclk_hz() const override { return sysclk; }
  std::uint64_t pclk1_hz() const override { return pclk1; }
  std::uint64_t pclk2_hz() const override { return pclk2; }
  std::uint64_t tim1_hz() const override { return pclk2; }
  std::uint64_t usart2_hz() const override { return usart2; }
  std::uint64_t adc12_hz() const override { return 0; }
  std::uint64_t adc34_hz() const override { return 0; }
  bool enabled(Gate gate) const override { return !closed_.contains(gate); }

  void close(Gate gate) { closed_.insert(gate); }
  void open(Gate gate) { closed_.erase(gate); }
  // Tells the listeners, as the RCC does after reprogramming a clock.
  void changed() { notify(); }

 private:
  std::set<Gate> closed_;
};

}  // namespace torval::sim::chip::testing
