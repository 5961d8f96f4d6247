// A clock tree with fixed frequencies and switchable gates, for peripheral models tested
// without the RCC.
#pragma once

#include <set>

#include "chip/signals.hpp"

namespace torval::sim::chip::fakes {

class FixedClockTree : public ClockTree {
 public:
  std::uint64_t sysclk_hz() const override { return 8'000'000; }
  std::uint64_t hclk_hz() const override { return 8'000'000; }
  std::uint64_t pclk1_hz() const override { return 8'000'000; }
  std::uint64_t pclk2_hz() const override { return 8'000'000; }
  std::uint64_t tim1_hz() const override { return 8'000'000; }
  std::uint64_t usart2_hz() const override { return 8'000'000; }
  std::uint64_t adc12_hz() const override { return 0; }
  std::uint64_t adc34_hz() const override { return 0; }
  bool enabled(Gate gate) const override { return !closed_.contains(gate); }

  void close(Gate gate) { closed_.insert(gate); }
  void open(Gate gate) { closed_.erase(gate); }

 private:
  std::set<Gate> closed_;
};

}  // namespace torval::sim::chip::fakes
