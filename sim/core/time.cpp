#include "time.hpp"

namespace torval::sim {

Scheduler::EventId Scheduler::at(Picos when, Action action, bool quiet) {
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
  s.quiet = quiet;
  s.action = std::move(action);
  queue_.push({when < now_ ? now_ : when, order_++, slot, s.generation});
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
  if (slot < slots_.size() && slots_[slot].live && slots_[slot].generation == generation) release(slot);
}

void Scheduler::drop_cancelled() {
  while (!queue_.empty() && stale(queue_.top())) queue_.pop();
}

std::optional<Picos> Scheduler::next_time() {
  drop_cancelled();
  if (queue_.empty()) return std::nullopt;
  return queue_.top().when;
}

bool Scheduler::next_is_quiet() {
  drop_cancelled();
  return !queue_.empty() && slots_[queue_.top().slot].quiet;
}

void Scheduler::advance_to(Picos t) {
  for (;;) {
    drop_cancelled();
    if (queue_.empty() || queue_.top().when > t) break;
    const Entry e = queue_.top();
    queue_.pop();
    Action action = std::move(slots_[e.slot].action);
    if (!slots_[e.slot].quiet) ++loud_run_;
    release(e.slot);
    if (e.when > now_) now_ = e.when;
    action();
  }
  if (t > now_) now_ = t;
}

}  // namespace torval::sim
