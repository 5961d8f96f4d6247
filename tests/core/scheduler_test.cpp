#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// An event's captured state lives exactly as long as the event: freed once it ran, once it was
// cancelled, or with the scheduler; small captures are held inline, large ones boxed.
TEST(Scheduler, CapturedStateIsFreedWhenTheEventRunsIsCancelledOrDropped) {
  struct Small {
    std::shared_ptr<int> hits;
    void operator()() const { ++*hits; }
  };
  struct Large {
    std::shared_ptr<int> hits;
    std::array<char, 200> padding{};
    void operator()() const { ++*hits; }
  };
  static_assert(InlineAction::fits<Small>());
  static_assert(!InlineAction::fits<Large>());

  auto check = [](auto make, const char* kind) {
    SCOPED_TRACE(kind);
    auto hits = std::make_shared<int>(0);
    {
      Scheduler s;
      s.at(us(1), make(hits));
      const auto cancelled = s.at(us(2), make(hits));
      s.at(us(9), make(hits));  // still pending when the scheduler goes
      // Slots are reused; growing their store moves the pending actions.
      std::vector<Scheduler::EventId> many;
      for (int i = 0; i < 100; ++i) many.push_back(s.at(us(3), make(hits)));
      for (auto id : many) s.cancel(id);
      EXPECT_EQ(hits.use_count(), 4);
      s.cancel(cancelled);
      EXPECT_EQ(hits.use_count(), 3);
      s.advance_to(us(5));
      EXPECT_EQ(*hits, 1);
      EXPECT_EQ(hits.use_count(), 2);
    }
    EXPECT_EQ(hits.use_count(), 1);
    EXPECT_EQ(*hits, 1);
  };
  check([](const std::shared_ptr<int>& h) { return Small{h}; }, "inline");
  check([](const std::shared_ptr<int>& h) { return Large{h}; }, "boxed");
}

// An event runs where its action is kept: what it schedules, however much, takes other slots
// and runs later; cancelling its own id while it runs does nothing.
TEST(Scheduler, AnEventMayCancelItselfAndScheduleManyWhileItRuns) {
  Scheduler s;
  std::string trace;
  Scheduler::EventId self = 0;
  self = s.at(us(1), [&] {
    s.cancel(self);
    for (int i = 0; i < 200; ++i) s.after(us(1), [&trace, i] { if (i % 100 == 0) trace += 'x'; });
    trace += 'a';  // the action's captures are still whole here
  });
  s.advance_to(us(3));
  EXPECT_EQ(trace, "axx");
  EXPECT_EQ(s.next_time(), std::nullopt);
}

// The core asks for the next event's time and quietness before nearly every block: the
// answer must skip every cancelled event, however it was cancelled.
TEST(Scheduler, NextEventIsTheEarliestLiveOne) {
  struct Case {
    const char* name;
    bool cancel_from_event;  // cancelled by an earlier event rather than from outside
  };
  for (const Case c : {Case{"cancelled from outside", false}, Case{"cancelled by an event", true}}) {
    SCOPED_TRACE(c.name);
    Scheduler s;
    int loud_ran = 0;
    const auto loud_early = s.at(us(2), [&] { ++loud_ran; });
    const auto loud_late = s.at(us(3), [&] { ++loud_ran; });
    s.at(us(4), [] {}, true);
    s.at(us(6), [&] { ++loud_ran; });
    if (c.cancel_from_event) {
      s.at(us(1), [&] {
        s.cancel(loud_early);
        s.cancel(loud_late);
      }, true);
      EXPECT_TRUE(s.next_is_quiet());
      s.advance_to(us(1));
    } else {
      s.cancel(loud_late);
      s.cancel(loud_early);
    }
    EXPECT_EQ(s.next_time(), us(4));
    EXPECT_TRUE(s.next_is_quiet());
    const auto loud_before = s.loud_events_run();
    s.advance_to(us(5));
    EXPECT_EQ(s.loud_events_run(), loud_before) << "a quiet event counted as loud";
    EXPECT_EQ(s.next_time(), us(6));
    EXPECT_FALSE(s.next_is_quiet());
    s.advance_to(us(6));
    EXPECT_EQ(loud_ran, 1);
    EXPECT_EQ(s.next_time(), std::nullopt);
    EXPECT_FALSE(s.next_is_quiet());
  }
}

// A place taken in the order runs an event put there later as if it had been scheduled when
// the place was taken; passed() tells whether such an event would have run by now.
TEST(Scheduler, AnEventPutInATakenPlaceRunsWhereItWouldHaveRun) {
  Scheduler s;
  std::string trace;
  s.at(us(1), [&] { trace += "a"; });
  const auto place = s.take_place();
  std::vector<bool> passed_seen;
  s.at(us(1), [&] {
    trace += "c";
    passed_seen.push_back(s.passed(us(1), place));
  });
  s.at(us(1), [&] {
    trace += "d";
    // Too late for the place now: it is behind this event.
    passed_seen.push_back(s.passed(us(1), place));
  });
  s.at(us(1), [&] { passed_seen.push_back(s.passed(us(1), place)); }, true);
  EXPECT_FALSE(s.passed(us(1), place));
  s.at_place(us(1), place, [&] {
    trace += "b";
    passed_seen.push_back(s.passed(us(1), place));
  });
  s.advance_to(us(1));
  EXPECT_EQ(trace, "abcd");
  EXPECT_EQ(passed_seen, (std::vector<bool>{true, true, true, true}));
  // Between runs every event due now has run; one due later has not.
  EXPECT_TRUE(s.passed(us(1), s.take_place()));
  EXPECT_FALSE(s.passed(us(2), place));

  // An event at the same instant that was scheduled before the place was taken sees it still to come.
  Scheduler t;
  std::uint64_t later = 0;
  bool seen = true;
  t.at(us(1), [&] { seen = t.passed(us(1), later); });
  later = t.take_place();
  t.advance_to(us(1));
  EXPECT_FALSE(seen);
}
