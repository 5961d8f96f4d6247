// A clock that never becomes ready during start-up: the RCC operation times out, and
// SystemClock_Config stops the system in Error_Handler before any pin is set up.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

using board::Fault;
using board::Halt;

struct FailureCase {
  const char* name;
  Fault fault;
  // The write that starts the timed wait.
  std::uint32_t address;
  std::uint32_t mask;
  std::uint32_t value;
  std::uint32_t polled;  // the register whose ready flag is awaited
  Picos timeout;         // the platform's limit for that wait
};

TEST(ClockFailure, StartUpStopsInErrorHandler) {
  const FailureCase kCases[] = {
      {"PLL never locks", Fault::PllNeverLocks, reg::kRccCr, reg::kCrPllOn, reg::kCrPllOn, reg::kRccCr, ms(2)},
      {"clock switch never completes", Fault::ClockSwitchStuck, reg::kRccCfgr, reg::kCfgrSw, reg::kCfgrSwPll,
       reg::kRccCfgr, ms(5000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto b = load_board();
    b->inject(c.fault);

    std::optional<Picos> wait_started;
    Picos last_poll = 0;
    bool pins_touched = false;
    b->bus().watch([&](const Bus::Access& a) {
      if (a.write && a.address == c.address && (a.value & c.mask) == c.value && !wait_started) wait_started = a.time;
      if (!a.write && a.address == c.polled && wait_started) last_poll = a.time;
      if (a.address >= reg::kGpioFirst && a.address < reg::kGpioEnd) pins_touched = true;
    });

    const auto r = b->run_for(c.timeout + ms(100));
    ASSERT_EQ(r.reason, board::RunResult::Reason::Halted);
    const auto h = b->halt();
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->kind, Halt::Kind::ErrorHandler) << h->why;
    EXPECT_TRUE(h->interrupts_masked);
    ASSERT_TRUE(h->caller.has_value());
    EXPECT_EQ(h->caller->rfind("SystemClock_Config", 0), 0u) << *h->caller;

    // A timeout, not an at-once refusal: the polling went on for more than the limit, and
    // gave up within a tick of it.
    ASSERT_TRUE(wait_started.has_value()) << "the wait never began";
    EXPECT_GT(last_poll - *wait_started, c.timeout);
    EXPECT_LE(last_poll - *wait_started, c.timeout + kTick);

    EXPECT_FALSE(pins_touched) << "a pin was set up after the clock failed";
    EXPECT_TRUE(b->console().empty());

    // Stopped for good: no tick is taken any more. (The board's own run ends at a halt, so
    // the core is driven directly.)
    const std::uint32_t tick = read_symbol(*b, "uwTick");
    const Picos halted_at = b->now();
    b->core().run_until(halted_at + 5 * kTick);
    ASSERT_GE(b->now(), halted_at + 5 * kTick);
    EXPECT_EQ(read_symbol(*b, "uwTick"), tick);
    EXPECT_EQ(b->halt()->kind, Halt::Kind::ErrorHandler);
  }
}

}  // namespace
}  // namespace torval::test::runtime
