#include "time.hpp"

#include <algorithm>
#include <functional>

namespace torval::sim {

Scheduler::EventId Scheduler::at(Picos when, Action action, bool quiet) {
  return push(when, order_++, std::move(action), quiet);
}

Scheduler::EventId Scheduler::at_place(Picos when, std::uint64_t place, Action action, bool quiet) {
  return push(when, place, std::move(action), quiet);
}

Scheduler::EventId Scheduler::push(Picos when, std::uint64_t order, Action&& action, bool quiet) {
  std::uint32_t slot;
  if (free_.empty()) {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  Slot& s = slots_[slot];
  ++s.generation;  // never 0, so id 0 names no event
  s.live = true;
  s.action = std::move(action);
  const Entry e{when < now_ ? now_ : when, order, slot, s.generation, quiet};
  // Before the first entry due earlier: later ones stay in front of it.
  queue_.insert(std::upper_bound(queue_.begin(), queue_.end(), e, std::greater<>{}), e);
  return (static_cast<EventId>(s.generation) << 32) | slot;
}

void Scheduler::release(std::uint32_t slot) {
  slots_[slot].live = false;
  slots_[slot].action = nullptr;
  free_.push_back(slot);
}

void Scheduler::cancel(EventId id) {
  const auto slot = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
  const auto generation = static_cast<std::uint32_t>(id >> 32);
  if (slot < slots_.size() && slots_[slot].live && slots_[slot].generation == generation) {
    release(slot);
    ++cancelled_;
    drop_cancelled();
  }
}

void Scheduler::run_through(Picos t) {
  const std::uint64_t outer = running_;  // an event may advance the clock itself
  while (!queue_.empty() && queue_.back().when <= t) {
    const Entry e = queue_.back();
    queue_.pop_back();
    drop_cancelled();
    Slot& s = slots_[e.slot];
    if (!e.quiet) ++loud_run_;
    if (e.when > now_) now_ = e.when;
    // Not live while it runs (cancelling its own id does nothing) and not free either, so
    // what it schedules takes other slots.
    s.live = false;
    running_ = e.order;
    Action action = std::move(s.action);
    action();
    free_.push_back(e.slot);
  }
  running_ = outer;
  if (t > now_) now_ = t;
}

}  // namespace torval::sim
