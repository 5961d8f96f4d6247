// The pass schedule of the real image over its first 24 bar steps (about 17 s of virtual time,
// run once for the whole suite): pass length, bar steps every 26 passes, the LED mirror and its
// inversion, the bits shifted into the LED bar, and the PWM output until the first bar step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "board/board.hpp"
#include "chip/timer.hpp"
#include "core/bus.hpp"
#include "parts/shift_register_bar.hpp"
#include "telemetry_board.hpp"

namespace torval::test::telemetry {
namespace {

using sim::Level;
using sim::Net;
namespace tim1 = sim::chip::tim1;

constexpr std::size_t kPassesPerBarStep = 26;
constexpr std::size_t kBarSteps = 24;  // three runs of the data level: 7 ones, 8 zeros, 8 ones, ...
constexpr std::size_t kBarStepsPerRun = 8;
constexpr std::size_t kPasses = kBarSteps * kPassesPerBarStep + 1;  // the mirror of the last step shows in the next
constexpr Picos kRunTimeout = sim::seconds(25);

constexpr Picos kShortPassMin = sim::ms(20);
constexpr Picos kShortPassMax = sim::ms(28);
constexpr Picos kBarStepMin = sim::ms(4);  // four 1 ms waits, each 1 to 2 ms
constexpr Picos kBarStepMax = sim::ms(8);

constexpr Picos kPwmPeriod = sim::us(1000);
constexpr Picos kPwmHigh = sim::us(499);
constexpr Picos kBarStepWaitBeforeShift = sim::ms(1);  // the PWM stops at least this long before the shift clock

// BTN2 and BTN4 held from power-on; with released buttons high and pressed ones low the
// button levels are 1, 0, 1, 0.
constexpr std::array<bool, 4> kHeld{false, true, false, true};

struct Edge {
  Picos time;
  Level level;
};

// What happens at every console line feed and on the PWM line, recorded while the board runs.
struct Record {
  std::vector<std::array<bool, 4>> leds_at_line_end;  // LED1-LED4 as each line feed arrives
  std::vector<Edge> pwm;
  std::vector<Picos> timer_writes;  // TIM1 register writes
};

class IndicatorSchedule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    board_ = load_strict();
    for (std::size_t i = 0; i < kHeld.size(); ++i) board_->set_button(static_cast<int>(i + 1), kHeld[i]);
    ends_ = std::make_unique<LineEndClock>(*board_);
    record_ = std::make_shared<Record>();
    board_->on_console_byte([b = board_.get(), r = record_](std::uint8_t c) {
      if (c == '\n') r->leds_at_line_end.push_back(b->leds());
    });
    const Net* pwm_net = board_->circuit().find("PWM_OUT");
    ASSERT_NE(pwm_net, nullptr);
    board_->circuit().on_any_change([b = board_.get(), r = record_, pwm_net](const Net& net) {
      if (&net == pwm_net) r->pwm.push_back({b->now(), net.level()});
    });
    board_->bus().watch([r = record_](const sim::Bus::Access& a) {
      if (a.write && a.address >= tim1::kBase && a.address < tim1::kBase + tim1::kSize)
        r->timer_writes.push_back(a.time);
    });
    board_->run_until([] { return ends_->lines() >= kPasses; }, kRunTimeout, sim::ms(10));
    ASSERT_FALSE(board_->halt()) << board_->halt()->why;
    ASSERT_GE(ends_->lines(), kPasses);
  }
  static void TearDownTestSuite() {
    board_.reset();
    ends_.reset();
    record_.reset();
  }

  static const sim::BoundedLog<sim::parts::ShiftRegisterBar::Shift>& shifts() {
    return board_->parts().led_bar.bits_shifted();
  }
  // LED levels that pass n's mirror left: the next line ends before the next mirror runs.
  static const std::array<bool, 4>& leds_after_pass(std::size_t n) {
    return record_->leds_at_line_end.at(kBannerLineEnds + n);
  }

  static inline std::unique_ptr<Board> board_;
  static inline std::unique_ptr<LineEndClock> ends_;
  static inline std::shared_ptr<Record> record_;
};

TEST_F(IndicatorSchedule, PassesLast20To28MsAndBarStepsAddTheirWaits) {
  for (std::size_t n = 1; n < kPasses; ++n) {
    const Picos pass = ends_->line(n + 1) - ends_->line(n);
    const bool bar_step = n % kPassesPerBarStep == 0;
    EXPECT_GE(pass, kShortPassMin + (bar_step ? kBarStepMin : 0)) << "pass " << n << ": " << to_ms(pass) << " ms";
    EXPECT_LE(pass, kShortPassMax + (bar_step ? kBarStepMax : 0)) << "pass " << n << ": " << to_ms(pass) << " ms";
  }
}

TEST_F(IndicatorSchedule, BarStepsFallOnEvery26thPass) {
  ASSERT_GE(shifts().size(), kBarSteps);
  for (std::size_t k = 1; k <= kBarSteps; ++k) {
    const Picos at = shifts()[k - 1].time;
    const auto& all = ends_->all();
    const auto line_ends_before = static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), at) - all.begin());
    EXPECT_EQ(line_ends_before - kBannerLineEnds, k * kPassesPerBarStep) << "bar step " << k;
  }
}

TEST_F(IndicatorSchedule, LedsMirrorTheButtonsInvertedWhileModeIsOne) {
  for (std::size_t n = 1; n < kPasses; ++n) {
    const bool mode = (n / kPassesPerBarStep) % 2 == 1;
    std::array<bool, 4> expected{};
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = !kHeld[i] != mode;
    ASSERT_EQ(leds_after_pass(n), expected) << "pass " << n << ", mode " << mode;
  }
}

TEST_F(IndicatorSchedule, BarTakesSevenOnesThenRunsOfEight) {
  ASSERT_GE(shifts().size(), kBarSteps);
  for (std::size_t k = 1; k <= kBarSteps; ++k)
    EXPECT_EQ(shifts()[k - 1].bit, (k / kBarStepsPerRun) % 2 == 0) << "bar step " << k;
  // Each bit is latched in its own step: the newest (a 0) stands next to the data input.
  EXPECT_EQ(board_->led_bar(), ".#######");
  EXPECT_TRUE(board_->parts().led_bar.violations().empty());
}

TEST_F(IndicatorSchedule, PwmRunsAt1kHzFromStartUpUntilTheFirstBarStep) {
  const auto& edges = record_->pwm;
  ASSERT_FALSE(edges.empty());
  EXPECT_LT(edges.front().time, ends_->all().front()) << "running before the banner";

  std::vector<std::size_t> rises;  // indices of the edges to high
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (edges[i].level == Level::High) rises.push_back(i);
  // Whole cycles only: the first rise is the output being switched on a few core cycles before
  // the counter starts, and the last cycle is cut short by the stop.
  ASSERT_GT(rises.size(), 2u);
  for (std::size_t j = 1; j + 1 < rises.size(); ++j) {
    const std::size_t rise = rises[j];
    EXPECT_EQ(edges[rises[j + 1]].time - edges[rise].time, kPwmPeriod) << "cycle " << j;
    EXPECT_EQ(edges[rise + 1].level, Level::Low) << "cycle " << j;
    EXPECT_EQ(edges[rise + 1].time - edges[rise].time, kPwmHigh) << "cycle " << j;
  }
  EXPECT_GT(rises.size(), (kPassesPerBarStep - 1) * 20) << "about 20 cycles per pass for 25 passes";

  // Stopped in pass 26, before that bar step's shift clock, and never started again.
  const Picos first_shift = shifts().at(0).time;
  EXPECT_GT(edges.back().time, ends_->line(kPassesPerBarStep));
  EXPECT_LE(edges.back().time + kBarStepWaitBeforeShift, first_shift);
  EXPECT_FALSE(board_->pwm().running);
  EXPECT_NE(board_->net_level("PWM_OUT"), Level::High) << "released, not stuck high";
}

// Every bar step stops the PWM output again, save each eighth, which toggles the data level
// instead; the repeated stops change nothing but are register writes all the same.
TEST_F(IndicatorSchedule, EveryBarStepButEachEighthStopsThePwm) {
  const auto& writes = record_->timer_writes;
  for (std::size_t k = 1; k <= kBarSteps; ++k) {
    const Picos from = ends_->line(k * kPassesPerBarStep);
    const Picos to = shifts().at(k - 1).time;
    const auto in_step = std::count_if(writes.begin(), writes.end(), [&](Picos t) { return t > from && t < to; });
    if (k % kBarStepsPerRun == 0)
      EXPECT_EQ(in_step, 0) << "bar step " << k;
    else
      EXPECT_GT(in_step, 0) << "bar step " << k;
  }
}

}  // namespace
}  // namespace torval::test::telemetry
