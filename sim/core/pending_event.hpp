// One outstanding scheduled event that can be replaced or called off: an oscillator that is
// starting or stopping, a clock switch in progress, a counter's next match. Called off when
// its owner goes, so no event runs on a model that is gone.
//
// A copy (a board snapshot's) names the same event and owns nothing: it never calls it off.
// Assigning that copy back to the original, with the scheduler restored from the same
// snapshot, makes the original own it again.
#pragma once

#include <functional>
#include <optional>

#include "core/time.hpp"

namespace torval::sim {

class PendingEvent {
 public:
  explicit PendingEvent(Scheduler& scheduler) : scheduler_(scheduler) {}
  PendingEvent(const PendingEvent& o) : scheduler_(o.scheduler_), id_(o.id_), owner_(o.owner_) {}
  PendingEvent& operator=(const PendingEvent& o) {
    id_ = o.id_;
    owner_ = o.owner_;
    return *this;
  }
  ~PendingEvent() {
    if (owner_ == this) cancel();
  }

  // Replaces whatever was pending with `action` after `delay`.
  // `quiet` as for Scheduler::at.
  template <class F>
  void schedule(Picos delay, F action, bool quiet = false) {
    schedule_at(scheduler_.now() + delay, std::move(action), quiet);
  }
  // The same at a time (clamped to now).
  template <class F>
  void schedule_at(Picos when, F action, bool quiet = false) {
    cancel();
    owner_ = this;
    id_ = scheduler_.at(
        when,
        [this, action = std::move(action)] {
          id_.reset();
          action();
        },
        quiet);
  }
  void cancel() {
    if (id_) scheduler_.cancel(*id_);
    id_.reset();
  }
  bool pending() const { return id_.has_value(); }

 private:
  Scheduler& scheduler_;
  std::optional<Scheduler::EventId> id_;
  const PendingEvent* owner_ = nullptr;  // whose scheduled action runs it: see above
};

}  // namespace torval::sim
