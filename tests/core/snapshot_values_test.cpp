// What a board snapshot is built from: a scheduler copied with its pending events runs them
// again when assigned back; copies of signals, pending events and owned parts take state and
// leave the wiring; an event that cannot be copied is refused when the copy is taken.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/owned.hpp"
#include "core/pending_event.hpp"
#include "core/signal.hpp"
#include "core/time.hpp"

namespace torval::sim {
namespace {

TEST(SnapshotValues, ARestoredSchedulerRunsTheSameEventsAgainInTheSameOrder) {
  Scheduler s;
  std::vector<std::string> ran;
  s.at(30, [&ran] { ran.push_back("c"); });
  const auto cancelled = s.at(20, [&ran] { ran.push_back("cancelled"); });
  s.at(10, [&ran, &s] {
    ran.push_back("a");
    s.after(5, [&ran] { ran.push_back("a+5"); });
  });
  s.at(10, [&ran] { ran.push_back("b"); });
  s.cancel(cancelled);
  s.advance_to(5);
  const Scheduler saved = s;

  s.advance_to(100);
  const std::vector<std::string> first = ran;
  ran.clear();
  s = saved;
  EXPECT_EQ(s.now(), 5u);
  s.advance_to(100);
  EXPECT_EQ(ran, first);
  EXPECT_EQ(first, (std::vector<std::string>{"a", "b", "a+5", "c"}));
}

TEST(SnapshotValues, AnEventThatCannotBeCopiedIsRefusedWhenTheCopyIsTaken) {
  Scheduler s;
  s.at(10, [owned = std::make_unique<int>(1)] { (void)owned; });
  EXPECT_THROW({ const Scheduler copy = s; }, std::logic_error);
  // A large target, kept on the heap, copies as well as an inline one.
  int runs = 0;
  Scheduler t;
  t.at(10, [&runs, pad = std::array<char, 200>{}] { runs += 1 + pad[0]; });
  Scheduler u = t;
  u.advance_to(10);
  t.advance_to(10);
  EXPECT_EQ(runs, 2);
}

TEST(SnapshotValues, CopiesTakeStateAndLeaveTheWiring) {
  // A signal's subscribers stay with the signal they were given to.
  int heard = 0;
  Signal<int> live;
  live.subscribe([&heard](int v) { heard += v; });
  Signal<int> copy(live);
  copy.emit(1);
  EXPECT_EQ(heard, 0);
  live = copy;
  live.emit(2);
  EXPECT_EQ(heard, 2);

  // A pending event's copy names the same event but never calls it off; assigned back, the
  // original owns it again.
  Scheduler s;
  int fired = 0;
  auto event = std::make_unique<PendingEvent>(s);
  event->schedule(10, [&fired] { ++fired; });
  { const PendingEvent saved(*event); }
  s.advance_to(10);
  EXPECT_EQ(fired, 1) << "destroying a copy cancelled the event";
  event->schedule(10, [&fired] { ++fired; });
  const PendingEvent saved(*event);
  const Scheduler at_schedule = s;
  s.advance_to(20);
  s = at_schedule;
  *event = saved;
  EXPECT_TRUE(event->pending());
  event.reset();  // its owner goes: the event goes with it
  s.advance_to(20);
  EXPECT_EQ(fired, 2);

  // An owned part is copied by value and assigned back in place, where pointers find it.
  Owned<std::string> part(std::make_unique<std::string>("before"));
  const std::string* where = part.get();
  const Owned<std::string> kept = part;
  *part = "after";
  part = kept;
  EXPECT_EQ(part.get(), where);
  EXPECT_EQ(*part, "before");
}

}  // namespace
}  // namespace torval::sim
