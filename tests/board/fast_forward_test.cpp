// Fast-forward over busy waits must not change what can be observed: the same image run
// with and without it gives the same console bytes, LCD and pin activity, at the same
// times within a few core cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

// Start-up, the banner and a few telemetry lines.
constexpr Picos kObserved = ms(1300);
// "A few core cycles" at 64 MHz.
constexpr Picos kTolerance = 8 * period_of(kCoreClockHz);

struct Event {
  Picos time;
  std::string what;
};

struct Observed {
  std::vector<Event> console;
  std::vector<Event> nets;
  std::array<std::string, 2> lcd;
  std::vector<std::array<std::uint8_t, 8>> pixels;
  std::uint64_t instructions = 0;
  std::uint64_t skipped_cycles = 0;
};

Observed observe(bool fast_forward) {
  auto b = load_board(strict_settings(fast_forward));
  Observed o;
  Board& board = *b;
  b->on_console_byte([&](std::uint8_t c) { o.console.push_back({board.now(), std::string(1, static_cast<char>(c))}); });
  b->circuit().on_any_change([&](const Net& n) {
    o.nets.push_back({board.now(), n.name() + "=" + to_string(n.level())});
  });
  b->run_for(kObserved);
  o.lcd = b->lcd_text();
  o.pixels = b->lcd_pixels();
  o.instructions = b->instructions();
  o.skipped_cycles = b->core().skipped_cycles();
  return o;
}

// Same events in the same order, each at the same time within the tolerance.
void expect_same(const std::vector<Event>& fast, const std::vector<Event>& exact, const char* what) {
  ASSERT_EQ(fast.size(), exact.size()) << what;
  Picos worst = 0;
  for (std::size_t i = 0; i < fast.size(); ++i) {
    ASSERT_EQ(fast[i].what, exact[i].what) << what << " event " << i << " at " << to_seconds(exact[i].time) << " s";
    const Picos skew = fast[i].time > exact[i].time ? fast[i].time - exact[i].time : exact[i].time - fast[i].time;
    worst = std::max(worst, skew);
    EXPECT_LE(skew, kTolerance) << what << " event " << i << " (" << exact[i].what << ") at "
                                << to_seconds(exact[i].time) << " s";
    if (skew > kTolerance) return;  // one report is enough: later events drift with it
  }
  ::testing::Test::RecordProperty(std::string(what) + "_worst_skew_ps", std::to_string(worst));
}

TEST(FastForward, ChangesNothingObservable) {
  const Observed exact = observe(false);
  const Observed fast = observe(true);
  ASSERT_GT(fast.skipped_cycles, 0u) << "fast-forward never engaged: the comparison proves nothing";
  ASSERT_EQ(exact.skipped_cycles, 0u);
  ASSERT_GT(exact.console.size(), kBanner.size()) << "no telemetry line within the observed time";

  expect_same(fast.console, exact.console, "console");
  expect_same(fast.nets, exact.nets, "nets");
  EXPECT_EQ(fast.lcd, exact.lcd);
  EXPECT_EQ(fast.pixels, exact.pixels);
}

}  // namespace
}  // namespace torval::test::runtime
