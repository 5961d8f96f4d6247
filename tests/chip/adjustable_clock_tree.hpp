// A clock tree whose frequencies a test sets, with the change notification the RCC gives,
// for peripheral models that time themselves by their kernel clock. Starts as the board
// runs: 64 MHz system, AHB and APB2 clocks, 32 MHz APB1, 64 MHz asynchronous ADC clocks.
#pragma once

#include <cstdint>
#include <set>

#include "chip/signals.hpp"

namespace torval::sim::chip::testing {

class AdjustableClockTree : public ClockTree {
 public:
  std::uint64_t sysclk_hz() const override { return sysclk; }
  std::uint64_t hclk_hz() const override { return hclk; }
  std::uint64_t pclk1_hz() const override { return pclk1; }
  std::uint64_t pclk2_hz() const override { return pclk2; }
  std::uint64_t tim1_hz() const override { return tim1; }
  std::uint64_t usart2_hz() const override { return pclk1; }
  std::uint64_t adc12_hz() const override { return adc12; }
  std::uint64_t adc34_hz() const override { return adc34; }
  bool enabled(Gate gate) const override { return !closed_.contains(gate); }

  void close(Gate gate) { closed_.insert(gate); }
  void open(Gate gate) { closed_.erase(gate); }
  // Tells the listeners, as the RCC does after reprogramming a clock.
  void changed() { notify(); }

  std::uint64_t sysclk = 64'000'000;
  std::uint64_t hclk = 64'000'000;
  std::uint64_t pclk1 = 32'000'000;
  std::uint64_t pclk2 = 64'000'000;
  std::uint64_t tim1 = 64'000'000;
  std::uint64_t adc12 = 64'000'000;
  std::uint64_t adc34 = 64'000'000;

 private:
  std::set<Gate> closed_;
};

}  // namespace torval::sim::chip::testing
