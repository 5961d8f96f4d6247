// SysTick as the firmware sees it through the bus: wrap times from LOAD and the clock, VAL
// computed from time, COUNTFLAG, and re-timing when the clock or LOAD changes.
#include "cpu/systick.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/bus.hpp"
#include "cpu/exceptions.hpp"
#include "chip/stm32f303_core.hpp"

namespace torval::sim::cpu {
namespace {

constexpr std::uint32_t kCtrl = SysTick::kBase + SysTick::kCtrl;
constexpr std::uint32_t kLoad = SysTick::kBase + SysTick::kLoad;
constexpr std::uint32_t kVal = SysTick::kBase + SysTick::kVal;
constexpr std::uint32_t kRunCoreClock = SysTick::kEnable | SysTick::kTickInt | SysTick::kClockSource;
constexpr std::uint64_t k8MHz = 8'000'000;
constexpr Picos kCycle = 125'000;  // at 8 MHz

class SysTickTest : public ::testing::Test {
 protected:
  SysTickTest() {
    bus.map(SysTick::kBase, SysTick::kSize, systick);
    systick.set_core_clock_hz(k8MHz);
  }
  // Times at which the SysTick exception became pending, up to `until`.
  std::vector<Picos> wraps_until(Picos until) {
    std::vector<Picos> times;
    while (auto next = scheduler.next_time()) {
      if (*next > until) break;
      scheduler.advance_to(*next);
      if (exceptions.pending(exception::kSysTick)) {
        times.push_back(scheduler.now());
        exceptions.set_pending(exception::kSysTick, false);
      }
    }
    scheduler.advance_to(until);
    return times;
  }
  void start(std::uint32_t load, std::uint32_t ctrl = kRunCoreClock) {
    bus.write(kLoad, 4, load);
    bus.write(kVal, 4, 0);
    bus.write(kCtrl, 4, ctrl);
  }

  Scheduler scheduler;
  Bus bus{scheduler};
  ExceptionState exceptions{chip::kStm32f303Core.irq_count};
  SysTick systick{scheduler, exceptions};
};

TEST_F(SysTickTest, WrapsEveryLoadPlusOneTicksAndCountsDownBetween) {
  start(7999);  // 1 ms at 8 MHz
  EXPECT_EQ(wraps_until(ms(3)), (std::vector<Picos>{ms(1), ms(2), ms(3)}));
  scheduler.advance_to(ms(3) + 100 * kCycle + kCycle / 2);
  // Right after a wrap the counter reloads 7999 on the next tick, then counts down.
  EXPECT_EQ(bus.read(kVal, 4), 7999u - 99u);
  EXPECT_TRUE(bus.take_unstable()) << "a running counter read is not a stable poll";
}

TEST_F(SysTickTest, CountFlagIsSetAtZeroAndClearedByReading) {
  start(99, SysTick::kEnable | SysTick::kClockSource);  // no interrupt
  EXPECT_TRUE(wraps_until(ms(1)).empty());
  EXPECT_TRUE(bus.read(kCtrl, 4) & SysTick::kCountFlag);
  EXPECT_TRUE(bus.take_unstable()) << "the read changed the device";
  EXPECT_FALSE(bus.read(kCtrl, 4) & SysTick::kCountFlag);
  EXPECT_FALSE(bus.take_unstable()) << "polling a clear flag is stable";
}

TEST_F(SysTickTest, ReferenceClockIsAnEighthOfTheCoreClock) {
  start(999, SysTick::kEnable | SysTick::kTickInt);
  EXPECT_EQ(wraps_until(ms(2)), (std::vector<Picos>{ms(1), ms(2)}));
}

TEST_F(SysTickTest, ClockChangeRetimesTheRestOfTheCount) {
  start(7999);
  scheduler.advance_to(us(500));  // 4000 ticks done, 4000 to go
  systick.set_core_clock_hz(64'000'000);
  // The remaining 4000 ticks now take 62.5 us; later periods are 125 us.
  EXPECT_EQ(wraps_until(us(800)), (std::vector<Picos>{us(500) + ns(62'500), us(500) + ns(187'500)}));
}

TEST_F(SysTickTest, NewLoadTakesEffectAtTheNextReload) {
  start(7999);
  scheduler.advance_to(us(250));
  bus.write(kLoad, 4, 3999);
  EXPECT_EQ(wraps_until(ms(2)), (std::vector<Picos>{ms(1), us(1500), ms(2)}));
}

TEST_F(SysTickTest, StoppingHoldsTheCountAndZeroLoadNeverFires) {
  start(7999);
  scheduler.advance_to(us(250));
  bus.write(kCtrl, 4, 0);
  const std::uint32_t held = bus.read(kVal, 4);
  EXPECT_EQ(held, 6000u);
  scheduler.advance_to(ms(5));
  EXPECT_EQ(bus.read(kVal, 4), held);
  EXPECT_FALSE(bus.take_unstable());
  bus.write(kCtrl, 4, kRunCoreClock);
  EXPECT_EQ(wraps_until(ms(7)), (std::vector<Picos>{ms(5) + us(750), ms(6) + us(750)}));

  bus.write(kLoad, 4, 0);
  bus.write(kVal, 4, 0);
  EXPECT_TRUE(wraps_until(ms(20)).empty());
}

}  // namespace
}  // namespace torval::sim::cpu
