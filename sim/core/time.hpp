// Virtual time and the event scheduler of the virtual board.
//
// Time is one integer count of picoseconds. Every clock of the board derives from the
// 8 MHz internal oscillator, so the periods in use (125 ns at 8 MHz, 15.625 ns at
// 64 MHz, 31.25 ns at 32 MHz, 500 ns at 2 MHz) are whole numbers of picoseconds, and a
// 64-bit count lasts for more than 200 days of virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "inline_action.hpp"

namespace torval::sim {

using Picos = std::uint64_t;

constexpr Picos kPicosPerNs = 1'000;
constexpr Picos kPicosPerUs = 1'000'000;
constexpr Picos kPicosPerMs = 1'000'000'000;
constexpr Picos kPicosPerSecond = 1'000'000'000'000;

constexpr Picos ns(std::uint64_t n) { return n * kPicosPerNs; }
constexpr Picos us(std::uint64_t n) { return n * kPicosPerUs; }
constexpr Picos ms(std::uint64_t n) { return n * kPicosPerMs; }
constexpr Picos seconds(std::uint64_t n) { return n * kPicosPerSecond; }

// Period of a clock, rounded down to whole picoseconds (exact for every clock of the board).
constexpr Picos period_of(std::uint64_t hz) { return hz ? kPicosPerSecond / hz : 0; }

inline double to_seconds(Picos t) { return static_cast<double>(t) / kPicosPerSecond; }

// Events in time order; events due at the same instant run in the order they were scheduled.
// Scheduling allocates nothing once the queue has grown to its working size: actions are kept
// inline in reused slots.
class Scheduler {
 public:
  using Action = InlineAction;
  using EventId = std::uint64_t;

  Picos now() const { return now_; }

  // Schedules `action` at `when` (clamped to now). Returns an id for cancel(). A quiet event
  // promises to change nothing a register read can see, except through pins (a line edge of
  // a serial frame, a part's own timing); the CPU's fast-forward need not look again after it.
  EventId at(Picos when, Action action, bool quiet = false);
  EventId after(Picos delay, Action action, bool quiet = false) { return at(now_ + delay, std::move(action), quiet); }
  void cancel(EventId id);

  // A place in the order of events due at one instant, taken now and filled later (or never):
  // an event put there with at_place() runs among those due at its time as if it had been
  // scheduled when the place was taken. A model that skips an event it can do without takes
  // the place, so that the event can still be put back where it was.
  std::uint64_t take_place() { return order_++; }
  EventId at_place(Picos when, std::uint64_t place, Action action, bool quiet = false);
  // Whether an event at `when` in `place` would have run by now (it may be the one running).
  bool passed(Picos when, std::uint64_t place) const {
    return when < now_ || (when == now_ && place <= running_);
  }

  // Time of the earliest pending event, and whether it is quiet. Asked before and after
  // nearly every block, so they read the queue's top alone: it is never a cancelled event.
  std::optional<Picos> next_time() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.back().when;
  }
  bool next_is_quiet() const { return !queue_.empty() && queue_.back().quiet; }

  // Moves the clock to `t` (never backwards), running every event due at or before `t`
  // with the clock set to the event's own time. Events scheduled by events are honoured.
  void advance_to(Picos t) {
    // Asked on nearly every register access and block: most often nothing is due.
    if (queue_.empty() || queue_.back().when > t) {
      if (t > now_) now_ = t;
      return;
    }
    run_through(t);
  }

  // Runs the events due at the current time without moving the clock.
  void run_due() { advance_to(now_); }

  // Events run so far that were not quiet.
  std::uint64_t loud_events_run() const { return loud_run_; }

 private:
  // A pending event lives in a slot; its id carries the slot's generation, so a cancelled or
  // finished event's id never matches the slot's next occupant.
  struct Slot {
    Action action;
    std::uint32_t generation = 0;
    bool live = false;
  };
  struct Entry {
    Picos when;
    std::uint64_t order;  // scheduling order, for ties
    std::uint32_t slot;
    std::uint32_t generation;
    bool quiet;
    bool operator>(const Entry& o) const { return when != o.when ? when > o.when : order > o.order; }
  };
  bool stale(const Entry& e) const { return !slots_[e.slot].live || slots_[e.slot].generation != e.generation; }
  void release(std::uint32_t slot);
  // Keeps the top a live event: called whenever the top may have become a cancelled one.
  // Cancelling is rare, so the top is looked at only while cancelled events are queued.
  void drop_cancelled() {
    while (cancelled_ > 0 && !queue_.empty() && stale(queue_.back())) {
      queue_.pop_back();
      --cancelled_;
    }
  }

  EventId push(Picos when, std::uint64_t order, Action&& action, bool quiet);
  // advance_to() with an event due by `t`.
  void run_through(Picos t);

  static constexpr std::uint64_t kNoneRunning = ~std::uint64_t{0};
  Picos now_ = 0;
  std::uint64_t order_ = 0;
  std::uint64_t running_ = kNoneRunning;  // place of the event running, all of them between runs
  std::uint64_t loud_run_ = 0;
  std::size_t cancelled_ = 0;  // cancelled events still in the queue
  // Pending events, the next one last: a board has a handful pending, so taking the next
  // costs nothing and a new one is put in place by a short search and move.
  std::vector<Entry> queue_;
  std::vector<Slot> slots_;  // an action is moved out of its slot to run: what it schedules may grow them
  std::vector<std::uint32_t> free_;
};

}  // namespace torval::sim
