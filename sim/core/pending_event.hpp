// One outstanding scheduled event that can be replaced or called off: an oscillator that is
// starting or stopping, a clock switch in progress, a counter's next match. Called off when
// its owner goes, so no event runs on a model that is gone.
#pragma once

#include <functional>
#include <optional>

#include "core/time.hpp"

namespace torval::sim {

class PendingEvent {
 public:
  explicit PendingEvent(Scheduler& scheduler) : scheduler_(scheduler) {}
  PendingEvent(const PendingEvent&) = delete;
  PendingEvent& operator=(const PendingEvent&) = delete;
  ~PendingEvent() { cancel(); }

  // Replaces whatever was pending with `action` after `delay`.
  // `quiet` as for Scheduler::at.
  template <class F>
  void schedule(Picos delay, F action, bool quiet = false) {
    cancel();
    id_ = scheduler_.after(
        delay,
        [this, action = std::move(action)] {
          id_.reset();
          action();
        },
        quiet);
  }
  // The same at a time (clamped to now).
  template <class F>
  void schedule_at(Picos when, F action, bool quiet = false) {
    cancel();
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
};

}  // namespace torval::sim
