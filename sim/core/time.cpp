#include "time.hpp"

namespace torval::sim {

Scheduler::EventId Scheduler::at(Picos when, Action action) {
  const EventId id = next_id_++;
  queue_.push({when < now_ ? now_ : when, id});
  actions_.emplace(id, std::move(action));
  return id;
}

void Scheduler::cancel(EventId id) { actions_.erase(id); }

void Scheduler::drop_cancelled() {
  while (!queue_.empty() && !actions_.contains(queue_.top().id)) queue_.pop();
}

std::optional<Picos> Scheduler::next_time() {
  drop_cancelled();
  if (queue_.empty()) return std::nullopt;
  return queue_.top().when;
}

void Scheduler::advance_to(Picos t) {
  for (;;) {
    drop_cancelled();
    if (queue_.empty() || queue_.top().when > t) break;
    const Entry e = queue_.top();
    queue_.pop();
    auto it = actions_.find(e.id);
    Action action = std::move(it->second);
    actions_.erase(it);
    if (e.when > now_) now_ = e.when;
    action();
  }
  if (t > now_) now_ = t;
}

}  // namespace torval::sim
