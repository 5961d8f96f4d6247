// The PWM probe on TIM1 channel 3's waveform: 1 kHz, high for 499 of every 1000 us.
#include <gtest/gtest.h>

#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/pwm_probe.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

constexpr Picos kPeriod = us(1000);
constexpr Picos kHigh = us(499);

struct PwmBench : ::testing::Test {
  Scheduler clock;
  Circuit circuit{clock};
  PwmProbe probe;
  Pin out{"U1.PC2"};

  explicit PwmBench(PwmProbeSettings settings = {}) : probe(clock, "PWM", settings) {
    circuit.connect("PWM", probe.in);
    circuit.connect("PWM", out);
    out.drive(Drive::Low);
  }
  void wait(Picos d) { clock.advance_to(clock.now() + d); }
  // Whole cycles from now: high first, ending low.
  void cycles(int n) {
    for (int i = 0; i < n; ++i) {
      out.drive(Drive::High);
      wait(kHigh);
      out.drive(Drive::Low);
      wait(kPeriod - kHigh);
    }
  }
};

struct PwmBenchWithTimeout : PwmBench {
  PwmBenchWithTimeout() : PwmBench(PwmProbeSettings{ms(5), 16}) {}
};

}  // namespace

TEST_F(PwmBench, MeasuresTheTimerWaveformAndSeesItStop) {
  EXPECT_FALSE(probe.running());
  EXPECT_EQ(probe.frequency_hz(), 0.0);

  wait(us(10));
  const Picos first = clock.now();
  cycles(20);
  const Picos last_fall = clock.now() - (kPeriod - kHigh);

  EXPECT_DOUBLE_EQ(probe.frequency_hz(), 1000.0);
  EXPECT_EQ(probe.period(), kPeriod);
  EXPECT_EQ(probe.high_time(), kHigh);
  EXPECT_DOUBLE_EQ(probe.duty(), 0.499);
  EXPECT_EQ(probe.rising_edges(), 20u);
  EXPECT_EQ(probe.falling_edges(), 20u);
  EXPECT_EQ(probe.first_edge(), first);
  EXPECT_EQ(probe.last_edge(), last_fall);
  EXPECT_EQ(probe.periods().size(), 16u);  // the history keeps the latest
  EXPECT_TRUE(probe.running());

  // The output stays low from here: still running within two periods of the last edge.
  clock.advance_to(last_fall + 2 * kPeriod);
  EXPECT_TRUE(probe.running());
  wait(1);
  EXPECT_FALSE(probe.running());
  EXPECT_DOUBLE_EQ(probe.frequency_hz(), 1000.0);  // the last measurement stays readable
}

TEST_F(PwmBench, OneEdgeIsNotYetAMeasurement) {
  out.drive(Drive::High);
  EXPECT_EQ(probe.rising_edges(), 1u);
  EXPECT_EQ(probe.period(), std::nullopt);
  EXPECT_FALSE(probe.running());

  probe.reset();
  EXPECT_EQ(probe.edges(), 0u);
  EXPECT_EQ(probe.first_edge(), std::nullopt);
}

TEST_F(PwmBenchWithTimeout, ATimeoutSettingReplacesTwoPeriods) {
  cycles(3);
  const Picos last_fall = *probe.last_edge();
  clock.advance_to(last_fall + ms(5));
  EXPECT_TRUE(probe.running());
  wait(1);
  EXPECT_FALSE(probe.running());
}
