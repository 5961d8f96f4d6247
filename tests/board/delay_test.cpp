// HAL_Delay on the real image, called on a board that runs its main cycle: the number of
// tick increments it waits for and how long that lasts, from either end of a millisecond,
// across the wrap of the tick, and without limit for HAL_MAX_DELAY.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

constexpr std::uint32_t kHalMaxDelay = 0xFFFF'FFFFu;
// How close to the next tick increment a "late" call starts.
constexpr Picos kLead = us(50);
// Call overhead and where within a microsecond of the tick edge the board stopped.
constexpr Picos kMargin = us(5);

enum class Phase {
  JustAfterTick,   // the first increment is almost a whole millisecond away
  JustBeforeTick,  // the first increment comes kLead after the call
};

struct DelayCase {
  std::uint32_t n;
  Phase phase;
  std::optional<std::uint32_t> tick_preset;  // uwTick written before the call
};

class HalDelay : public BootedBoardSuite<HalDelay> {};

TEST_F(HalDelay, WaitsForNPlusOneTickIncrements) {
  constexpr DelayCase kCases[] = {
      {0, Phase::JustAfterTick, {}},  {0, Phase::JustBeforeTick, {}}, {1, Phase::JustAfterTick, {}},
      {1, Phase::JustBeforeTick, {}}, {7, Phase::JustAfterTick, {}},  {7, Phase::JustBeforeTick, {}},
      // Spans the wrap of the tick from 0xFFFFFFFF to 0.
      {3, Phase::JustAfterTick, 0xFFFF'FFFEu},
      {3, Phase::JustBeforeTick, 0xFFFF'FFFEu},
  };
  Board& b = *board_;
  const std::uint32_t tick = address_of(b, "uwTick");
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "HAL_Delay(" << c.n << ")"
                                      << (c.phase == Phase::JustAfterTick ? " just after" : " just before")
                                      << " a tick" << (c.tick_preset ? ", across the wrap" : ""));
    ASSERT_TRUE(run_to_tick_edge(b));
    if (c.phase == Phase::JustBeforeTick) b.run_for(kTick - kLead);
    if (c.tick_preset) b.write32(tick, *c.tick_preset);

    const std::uint32_t tick_before = b.read32(tick);
    const Picos start = b.now();
    ASSERT_TRUE(b.call("HAL_Delay", {c.n}, (c.n + 2) * kTick).has_value()) << "it never returned";
    const Picos lasted = b.now() - start;

    EXPECT_EQ(b.read32(tick) - tick_before, c.n + 1) << "tick increments seen";
    const Picos expected = c.phase == Phase::JustAfterTick ? (c.n + 1) * kTick : c.n * kTick + kLead;
    EXPECT_GE(lasted + kMargin, expected);
    EXPECT_LE(lasted, expected + kMargin);
  }
}

TEST_F(HalDelay, MaxDelayWaitsWithoutLimit) {
  // Were one tick added to HAL_MAX_DELAY, the wait would wrap to nothing and return at once.
  constexpr Picos kWatched = 20 * kTick;
  Board& b = *board_;
  ASSERT_TRUE(run_to_tick_edge(b));
  const std::uint32_t tick_before = read_symbol(b, "uwTick");
  EXPECT_FALSE(b.call("HAL_Delay", {kHalMaxDelay}, kWatched).has_value()) << "HAL_Delay(HAL_MAX_DELAY) returned";
  EXPECT_GE(read_symbol(b, "uwTick") - tick_before, kWatched / kTick - 1) << "the tick kept running meanwhile";
}

}  // namespace
}  // namespace torval::test::runtime
