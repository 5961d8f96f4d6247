#include <gtest/gtest.h>

#include <string>

#include "core/time.hpp"

using namespace torval::sim;

TEST(Scheduler, RunsEventsInTimeOrderAndTiesInSchedulingOrder) {
  Scheduler s;
  std::string trace;
  s.at(us(5), [&] { trace += "c"; });
  s.at(us(1), [&] { trace += "a"; });
  s.at(us(5), [&] { trace += "d"; });
  s.at(us(1), [&] { trace += "b"; });
  const auto cancelled = s.at(us(3), [&] { trace += "x"; });
  s.cancel(cancelled);
  s.advance_to(us(4));
  EXPECT_EQ(trace, "ab");
  EXPECT_EQ(s.now(), us(4));
  EXPECT_EQ(s.next_time(), us(5));
  s.advance_to(us(10));
  EXPECT_EQ(trace, "abcd");
  EXPECT_EQ(s.next_time(), std::nullopt);
}

TEST(Scheduler, EventsSeeTheirOwnTimeAndMayScheduleMore) {
  Scheduler s;
  std::vector<Picos> seen;
  std::function<void()> tick = [&] {
    seen.push_back(s.now());
    if (seen.size() < 3) s.after(ms(1), tick);
  };
  s.at(ms(1), tick);
  s.advance_to(ms(10));
  EXPECT_EQ(seen, (std::vector<Picos>{ms(1), ms(2), ms(3)}));
  EXPECT_EQ(s.now(), ms(10));
  // The clock never goes backwards; an event in the past runs at once.
  s.advance_to(ms(5));
  EXPECT_EQ(s.now(), ms(10));
  bool ran = false;
  s.at(ms(1), [&] { ran = true; });
  s.run_due();
  EXPECT_TRUE(ran);
}

TEST(Time, BoardClockPeriodsAreWholePicoseconds) {
  EXPECT_EQ(period_of(8'000'000), 125'000u);
  EXPECT_EQ(period_of(64'000'000), 15'625u);
  EXPECT_EQ(period_of(32'000'000), 31'250u);
  EXPECT_EQ(period_of(2'000'000), 500'000u);
}

TEST(Scheduler, IdOfAFinishedOrCancelledEventNeverCancelsALaterOne) {
  Scheduler s;
  int ran = 0;
  const auto first = s.at(us(1), [&] { ++ran; });
  s.advance_to(us(2));
  const auto second = s.at(us(3), [&] { ++ran; });  // reuses the finished event's slot
  s.cancel(first);
  s.cancel(0);  // names no event
  s.advance_to(us(4));
  EXPECT_EQ(ran, 2);
  const auto third = s.at(us(5), [&] { ++ran; });
  s.cancel(third);
  s.cancel(third);
  s.cancel(second);
  s.advance_to(us(6));
  EXPECT_EQ(ran, 2);
}
