#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/settable_clock_tree.hpp"
#include "chip/timer.hpp"
#include "core/bus.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;

namespace {

constexpr unsigned kCh3 = 3;
constexpr std::uint32_t kCcr3 = tim1::CCR1 + 8;
constexpr std::uint32_t kPwm1Ch3 = tim1::ocm::kPwm1 << tim1::ccmr::OCM_SHIFT;  // CCMR2, low channel
constexpr std::uint32_t kPreloadCh3 = tim1::ccmr::OCPE;
constexpr std::uint32_t kCc3e = tim1::ccer::CCE << 8;
constexpr std::uint32_t kCc3p = tim1::ccer::CCP << 8;
constexpr std::uint32_t kOis3 = 1u << 12;

// What a logic analyser on the channel 3 output sees.
struct Edge {
  Picos time;
  bool driven;
  bool level;
};

// TIM1 on a bus at 64 MHz, its outputs and interrupt lines, and a recorder on channel 3.
struct TimerRig {
  TimerRig() {
    bus.map(tim1::kBase, tim1::kSize, timer);
    outputs[kCh3 - 1].on_change([this] {
      const AfOutput& o = outputs[kCh3 - 1];
      if (trace.empty() || trace.back().driven != o.enabled() || trace.back().level != o.level())
        trace.push_back({scheduler.now(), o.enabled(), o.level()});
    });
  }

  std::uint32_t read(std::uint32_t offset) { return bus.read(tim1::kBase + offset, 4); }
  void write(std::uint32_t offset, std::uint32_t value) { bus.write(tim1::kBase + offset, 4, value); }
  void run_for(Picos span) { scheduler.advance_to(scheduler.now() + span); }

  // The 1 kHz, 499 us PWM on channel 3, set up and started as the board's firmware does.
  void start_pwm() {
    write(tim1::PSC, 63);
    write(tim1::ARR, 999);
    write(tim1::EGR, tim1::egr::UG);
    // Compare value first, buffering after: written the other way round it would wait in the
    // preload register for the first update and the first period would stay low.
    write(tim1::CCMR2, kPwm1Ch3);
    write(kCcr3, 499);
    write(tim1::CCMR2, kPwm1Ch3 | kPreloadCh3);
    write(tim1::BDTR, 0);
    write(tim1::CCER, kCc3e);
    write(tim1::BDTR, tim1::bdtr::MOE);
    write(tim1::CR1, tim1::cr1::CEN);
  }

  std::vector<Picos> times_of(bool rising) const {
    std::vector<Picos> out;
    for (std::size_t i = 1; i < trace.size(); ++i)
      if (trace[i].driven && trace[i - 1].driven && trace[i].level == rising && trace[i - 1].level != rising)
        out.push_back(trace[i].time);
    return out;
  }

  bool violated(const std::string& part) const {
    for (const auto& v : bus.violations())
      if (v.what.find(part) != std::string::npos) return true;
    return false;
  }

  Scheduler scheduler;
  Bus bus{scheduler};
  torval::sim::chip::testing::SettableClockTree clocks;
  std::array<AfOutput, tim1::kOutputs> outputs;
  IrqLine brk, update, trigger, compare;
  AdvancedTimer timer{scheduler, clocks,
                      AdvancedTimerSignals{{&outputs[0], &outputs[1], &outputs[2], &outputs[3]},
                                           &brk, &update, &trigger, &compare}};
  std::vector<Edge> trace;
};

TEST(AdvancedTimer, Channel3PwmRisesEveryMillisecondAndStaysHigh499Microseconds) {
  TimerRig rig;
  EXPECT_FALSE(rig.outputs[kCh3 - 1].enabled());  // released until the channel is switched on
  rig.start_pwm();
  const Picos start = rig.scheduler.now();
  EXPECT_TRUE(rig.outputs[kCh3 - 1].enabled());
  EXPECT_TRUE(rig.outputs[kCh3 - 1].level());  // the counter at 0 is below the compare value
  rig.run_for(us(5'600));

  const auto rises = rig.times_of(true);
  const auto falls = rig.times_of(false);
  ASSERT_EQ(rises.size(), 5u);
  ASSERT_EQ(falls.size(), 6u);
  for (std::size_t k = 0; k < rises.size(); ++k) {
    EXPECT_EQ(rises[k], start + us(1'000) * (k + 1));
    EXPECT_EQ(falls[k + 1] - rises[k], us(499));
  }
  EXPECT_EQ(falls[0], start + us(499));
  EXPECT_EQ(rig.timer.edges(kCh3), 11u);
  EXPECT_DOUBLE_EQ(rig.timer.frequency_hz(), 1'000.0);
  EXPECT_EQ(rig.timer.high_time(kCh3), us(499));
  EXPECT_TRUE(rig.bus.violations().empty());
}

TEST(AdvancedTimer, StoppingReleasesTheOutputForGood) {
  TimerRig rig;
  rig.start_pwm();
  rig.run_for(us(2'200));
  // The channel, the main output and the counter, in that order; a second stop changes nothing.
  for (int round = 0; round < 2; ++round) {
    rig.write(tim1::CCER, 0);
    rig.write(tim1::BDTR, 0);
    rig.write(tim1::CR1, 0);
  }
  EXPECT_FALSE(rig.outputs[kCh3 - 1].enabled());
  const auto edges = rig.timer.edges(kCh3);
  const auto trace_length = rig.trace.size();
  rig.run_for(ms(10));
  EXPECT_FALSE(rig.timer.running());
  EXPECT_EQ(rig.timer.edges(kCh3), edges);
  EXPECT_EQ(rig.trace.size(), trace_length);
  EXPECT_EQ(rig.scheduler.next_time(), std::nullopt);  // nothing left to wake the board for
}

TEST(AdvancedTimer, UpdateGenerationLoadsTheShadowRegisters) {
  for (const bool urs : {false, true}) {
    SCOPED_TRACE(urs ? "URS=1" : "URS=0");
    TimerRig rig;
    rig.write(tim1::CR1, tim1::cr1::ARPE | (urs ? tim1::cr1::URS : 0));
    rig.write(tim1::PSC, 63);
    rig.write(tim1::ARR, 999);
    rig.write(tim1::CCMR2, kPwm1Ch3 | kPreloadCh3);
    rig.write(kCcr3, 499);
    EXPECT_EQ(rig.timer.active_prescaler(), 0u);
    EXPECT_EQ(rig.timer.active_period(), 0xFFFFu);
    EXPECT_EQ(rig.timer.active_compare(kCh3), 0u);
    EXPECT_EQ(rig.read(tim1::ARR), 999u);  // reads give the preload registers

    rig.write(tim1::CR1, tim1::cr1::ARPE | tim1::cr1::CEN | (urs ? tim1::cr1::URS : 0));
    rig.run_for(us(10));
    EXPECT_EQ(rig.read(tim1::CNT), 640u);  // still undivided
    rig.write(tim1::EGR, tim1::egr::UG);
    EXPECT_EQ(rig.timer.active_prescaler(), 63u);
    EXPECT_EQ(rig.timer.active_period(), 999u);
    EXPECT_EQ(rig.timer.active_compare(kCh3), 499u);
    EXPECT_EQ(rig.read(tim1::CNT), 0u);
    EXPECT_EQ((rig.read(tim1::SR) & tim1::sr::UIF) != 0, !urs);
    rig.run_for(us(10));
    EXPECT_EQ(rig.read(tim1::CNT), 10u);
  }
}

TEST(AdvancedTimer, PeriodWriteTakesEffectAtOnceOrAtTheNextUpdate) {
  struct Case {
    bool arpe;
    std::vector<Picos> rises;  // from the start
  };
  const Case cases[] = {
      {true, {us(1'000), us(2'000), us(4'000)}},  // buffered: the running period ends first
      {false, {us(1'000), us(3'000), us(5'000)}},  // direct: the counter runs on to 1999
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arpe ? "ARPE=1" : "ARPE=0");
    TimerRig rig;
    if (c.arpe) rig.write(tim1::CR1, tim1::cr1::ARPE);
    rig.start_pwm();
    if (c.arpe) rig.write(tim1::CR1, tim1::cr1::ARPE | tim1::cr1::CEN);
    const Picos start = rig.scheduler.now();
    rig.run_for(us(1'500));
    rig.write(tim1::ARR, 1'999);
    rig.scheduler.advance_to(start + us(5'100));
    std::vector<Picos> rises;
    for (Picos t : rig.times_of(true)) rises.push_back(t - start);
    EXPECT_EQ(rises, c.rises);
  }
}

TEST(AdvancedTimer, OutputEnableLogicOfTheAdvancedTimer) {
  struct Case {
    const char* name;
    std::uint32_t bdtr;
    std::uint32_t ccer;
    std::uint32_t cr2;
    bool driven;
    bool level;
  };
  const std::uint32_t moe = tim1::bdtr::MOE, ossr = tim1::bdtr::OSSR, ossi = tim1::bdtr::OSSI;
  const Case cases[] = {
      {"running, enabled", moe, kCc3e, 0, true, true},
      {"running, enabled, active low", moe, kCc3e | kCc3p, 0, true, false},
      {"running, channel off, OSSR=0", moe, 0, 0, false, false},
      {"running, channel off, OSSR=1", moe | ossr, kCc3p, 0, true, true},
      {"idle, OSSI=0", 0, kCc3e, kOis3, false, false},
      {"idle, OSSI=1, idle level high", ossi, kCc3e, kOis3, true, true},
      {"idle, OSSI=1, idle level low", ossi, kCc3e, 0, true, false},
      {"idle, OSSI=1, channel off", ossi, 0, kOis3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimerRig rig;
    rig.write(tim1::CCMR2, tim1::ocm::kForceActive << tim1::ccmr::OCM_SHIFT);
    rig.write(tim1::CR2, c.cr2);
    rig.write(tim1::CCER, c.ccer);
    rig.write(tim1::BDTR, c.bdtr);
    const AfOutput& out = rig.outputs[kCh3 - 1];
    EXPECT_EQ(out.enabled(), c.driven);
    if (c.driven) EXPECT_EQ(out.level(), c.level);
  }
}

TEST(AdvancedTimer, CounterIsReadFromTheTimeAndIsNotAPureWaitWhileRunning) {
  TimerRig rig;
  rig.start_pwm();
  rig.run_for(us(250) + ns(500));
  rig.bus.take_unstable();
  EXPECT_EQ(rig.read(tim1::CNT), 250u);
  EXPECT_TRUE(rig.bus.take_unstable());
  rig.read(tim1::SR);  // flags change only at scheduled instants
  EXPECT_FALSE(rig.bus.take_unstable());
  rig.write(tim1::CR1, 0);
  rig.run_for(ms(3));
  EXPECT_EQ(rig.read(tim1::CNT), 250u);
  EXPECT_FALSE(rig.bus.take_unstable());
  // Resuming keeps the prescaler phase: half a count was already done.
  rig.write(tim1::CR1, tim1::cr1::CEN);
  rig.run_for(ns(500));
  EXPECT_EQ(rig.read(tim1::CNT), 251u);
}

TEST(AdvancedTimer, ClockChangeRetimesTheWaveform) {
  TimerRig rig;
  rig.start_pwm();
  const Picos start = rig.scheduler.now();
  rig.run_for(us(250));  // 250 counts done, 249 to the compare match
  rig.clocks.tim1 = 32'000'000;
  rig.clocks.changed();
  rig.scheduler.advance_to(start + us(4'000));
  const auto falls = rig.times_of(false);
  const auto rises = rig.times_of(true);
  ASSERT_GE(falls.size(), 2u);
  ASSERT_GE(rises.size(), 1u);
  EXPECT_EQ(falls[0], start + us(250 + 2 * 249));
  EXPECT_EQ(rises[0], start + us(250 + 2 * 750));
  EXPECT_EQ(falls[1] - rises[0], us(998));
  EXPECT_DOUBLE_EQ(rig.timer.frequency_hz(), 500.0);
}

TEST(AdvancedTimer, RepetitionCounterAndOnePulseModeSpaceTheUpdates) {
  struct Case {
    std::uint32_t rcr;
    bool one_pulse;
    std::uint64_t updates;  // in 10.5 ms, the one forced by UG included
    bool still_running;
  };
  const Case cases[] = {{0, false, 11, true}, {2, false, 4, true}, {0, true, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "RCR " << c.rcr << (c.one_pulse ? " OPM" : ""));
    TimerRig rig;
    rig.write(tim1::RCR, c.rcr);
    rig.write(tim1::CR1, c.one_pulse ? tim1::cr1::OPM : 0);
    rig.start_pwm();
    if (c.one_pulse) rig.write(tim1::CR1, tim1::cr1::OPM | tim1::cr1::CEN);
    rig.run_for(us(10'500));
    EXPECT_EQ(rig.timer.update_events(), c.updates);
    EXPECT_EQ(rig.timer.running(), c.still_running);
    EXPECT_EQ((rig.read(tim1::CR1) & tim1::cr1::CEN) != 0, c.still_running);
  }
}

TEST(AdvancedTimer, UpdateInterruptLineFollowsFlagAndEnable) {
  TimerRig rig;
  rig.start_pwm();
  rig.write(tim1::SR, 0);  // clear the flag UG left
  rig.write(tim1::DIER, tim1::sr::UIF);
  EXPECT_FALSE(rig.update.active());
  rig.run_for(us(1'000));
  EXPECT_TRUE(rig.update.active());
  EXPECT_FALSE(rig.compare.active());
  rig.write(tim1::SR, ~tim1::sr::UIF);  // write 0 to clear; 1s leave the other flags
  EXPECT_FALSE(rig.update.active());
  EXPECT_NE(rig.read(tim1::SR) & (tim1::sr::CC1IF << 2), 0u);  // channel 3 matched at 499
}

TEST(AdvancedTimer, ToggleOnMatchHalvesTheFrequency) {
  TimerRig rig;
  rig.write(tim1::PSC, 63);
  rig.write(tim1::ARR, 999);
  rig.write(tim1::EGR, tim1::egr::UG);
  rig.write(tim1::CCMR2, tim1::ocm::kToggle << tim1::ccmr::OCM_SHIFT);
  rig.write(kCcr3, 250);
  rig.write(tim1::CCER, kCc3e);
  rig.write(tim1::BDTR, tim1::bdtr::MOE);
  rig.write(tim1::CR1, tim1::cr1::CEN);
  const Picos start = rig.scheduler.now();
  rig.run_for(us(4'100));
  EXPECT_EQ(rig.times_of(true), (std::vector<Picos>{start + us(250), start + us(2'250)}));
  EXPECT_EQ(rig.times_of(false), (std::vector<Picos>{start + us(1'250), start + us(3'250)}));
}

TEST(AdvancedTimer, WritesTheSiliconRefusesAreRecordedAndIgnored) {
  TimerRig rig;
  const std::uint32_t lock2 = 2u << tim1::bdtr::LOCK_SHIFT;
  rig.write(tim1::BDTR, lock2);
  rig.write(tim1::CCER, kCc3p);                 // polarity: locked at level 2
  rig.write(tim1::BDTR, tim1::bdtr::OSSR);      // LOCK written again, and OSSR: locked
  rig.write(tim1::BDTR, lock2 | tim1::bdtr::MOE);  // MOE stays free
  EXPECT_EQ(rig.read(tim1::CCER), 0u);
  EXPECT_EQ(rig.read(tim1::BDTR), lock2 | tim1::bdtr::MOE);
  EXPECT_TRUE(rig.violated("CCER bits 0x200 are write-protected at LOCK level 2"));
  EXPECT_TRUE(rig.violated("BDTR.LOCK written a second time"));
  EXPECT_TRUE(rig.violated("BDTR bits 0x800 are write-protected"));

  TimerRig other;
  other.write(tim1::CCER, kCc3e);
  other.write(tim1::CCMR2, 1u);  // CC3S: channel to input while its output is on
  EXPECT_EQ(other.read(tim1::CCMR2), 0u);
  EXPECT_TRUE(other.violated("CCMR2.CC3S changed while CC3E = 1"));
}

TEST(AdvancedTimer, BusClockGateOffFreezesTheCounterAndRefusesAccess) {
  TimerRig rig;
  rig.start_pwm();
  rig.run_for(us(100));
  rig.clocks.close(ClockTree::Gate::TIM1);
  EXPECT_EQ(rig.read(tim1::CNT), 0u);  // reads 0 while the gate is off
  rig.write(tim1::CR1, 0);             // ignored
  EXPECT_EQ(rig.bus.violations().size(), 1u);
  rig.run_for(us(700));
  rig.clocks.open(ClockTree::Gate::TIM1);
  EXPECT_EQ(rig.read(tim1::CNT), 100u);
  EXPECT_NE(rig.read(tim1::CR1) & tim1::cr1::CEN, 0u);
}

}  // namespace
