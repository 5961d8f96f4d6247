// A run that waits for console text stops at the byte that completes it: at the same virtual
// time with or without fast-forward and whatever the interval between checks, so that
// lengthening the slices a run is cut into changes nothing a user sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

// Ends the banner's first telemetry field; it arrives while the firmware waits in HAL_Delay.
constexpr std::string_view kText = "IR:0";
constexpr Picos kTimeout = ms(2000);

struct Stop {
  Picos time;
  std::string console;
  Picos last_byte;
};

Stop run_to_text(bool fast_forward, Picos check_every) {
  auto b = load_board(strict_settings(fast_forward));
  Picos last_byte = 0;
  b->on_console_byte([&](std::uint8_t) { last_byte = b->now(); });
  const auto r = b->run_until([&] { return b->console().find(kText) != std::string::npos; }, kTimeout, check_every);
  EXPECT_EQ(r.reason, sim::board::RunResult::Reason::ConditionMet);
  return {r.time, b->console(), last_byte};
}

TEST(RunStop, ConsoleTextStopsAtItsByteWhateverTheCheckInterval) {
  const Stop exact = run_to_text(false, ms(1));
  ASSERT_TRUE(exact.console.ends_with(kText)) << exact.console;
  // The byte's stop bit ends within a block of the stop.
  EXPECT_LT(exact.time - exact.last_byte, 8 * period_of(kCoreClockHz));

  struct Case {
    bool fast_forward;
    Picos check_every;
  };
  for (const Case c : {Case{false, us(100)}, Case{false, kTimeout}, Case{true, us(100)}, Case{true, ms(1)},
                       Case{true, ms(50)}, Case{true, kTimeout}}) {
    SCOPED_TRACE(testing::Message() << "fast-forward " << c.fast_forward << ", checked every "
                                    << to_seconds(c.check_every) << " s");
    const Stop s = run_to_text(c.fast_forward, c.check_every);
    EXPECT_EQ(s.console, exact.console);
    EXPECT_EQ(s.time, exact.time);
  }
}

}  // namespace
}  // namespace torval::test::runtime
