// The clock tree the chip tests give a peripheral model in place of the RCC: every frequency
// and every bus clock gate is set by the test, and changed() announces a reprogramming the
// way the RCC does. Starts as the board runs: 64 MHz system, AHB, APB2 and timer clocks,
// 32 MHz APB1 and USART2 kernel clocks, 64 MHz asynchronous ADC clocks; or as the chip comes
// out of reset: every clock on the 8 MHz HSI, the asynchronous ADC clocks off.
#pragma once

#include <cstdint>
#include <set>

#include "chip/signals.hpp"

namespace torval::sim::chip::testing {

class SettableClockTree : public ClockTree {
 public:
  static constexpr std::uint64_t kHsiHz = 8'000'000;
  enum class Start { Running, AfterReset };

  explicit SettableClockTree(Start start = Start::Running) {
    if (start == Start::Running) return;
    sysclk = hclk = pclk1 = pclk2 = tim1 = usart2 = kHsiHz;
    adc12 = adc34 = 0;
  }

  std::uint64_t sysclk = 64'000'000;
  std::uint64_t hclk = 64'000'000;
  std::uint64_t pclk1 = 32'000'000;
  std::uint64_t pclk2 = 64'000'000;
  std::uint64_t tim1 = 64'000'000;
  std::uint64_t usart2 = 32'000'000;
  std::uint64_t adc12 = 64'000'000;
  std::uint64_t adc34 = 64'000'000;

  std::uint64_t sysclk_hz() const override { return sysclk; }
  std::uint64_t hclk_hz() const override { return hclk; }
  std::uint64_t pclk1_hz() const override { return pclk1; }
  std::uint64_t pclk2_hz() const override { return pclk2; }
  std::uint64_t tim1_hz() const override { return tim1; }
  std::uint64_t usart2_hz() const override { return usart2; }
  std::uint64_t adc12_hz() const override { return adc12; }
  std::uint64_t adc34_hz() const override { return adc34; }
  bool enabled(Gate gate) const override { return !closed_.contains(gate); }

  void close(Gate gate) { closed_.insert(gate); }
  void open(Gate gate) { closed_.erase(gate); }
  // Tells the subscribers, as the RCC does after reprogramming a clock.
  void changed() { notify(); }

 private:
  std::set<Gate> closed_;
};

}  // namespace torval::sim::chip::testing
