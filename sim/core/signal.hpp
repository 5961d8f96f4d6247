// One-to-many notification, the way every wire of the model tells what changed: a pin's
// node level, a peripheral's alternate-function line, the clock tree, an interrupt line.
//
// Subscribers are called synchronously, in the order they subscribed, with the arguments of
// emit(). A notification costs what a loop of calls through std::function costs: no
// allocation, no copy of the list (pin edges are among the simulator's hottest paths).
// Whoever owns the signal decides when to emit (the holders of a level emit only when it
// changes). Models are wired once, before they run: there is no unsubscribing, and
// subscribing from inside a notification is a wiring fault (the sanitizer build reports the
// list moving under the loop).
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace torval::sim {

template <class... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;

  Signal() = default;
  // Subscribers capture the objects they serve, so they are wiring, not state: a copy starts
  // with none (it would call them from somewhere else), and assigning a model's saved state
  // back leaves the subscribers it has now.
  Signal(const Signal&) {}
  Signal& operator=(const Signal&) { return *this; }

  void subscribe(Slot slot) { slots_.push_back(std::move(slot)); }

  void emit(Args... args) const {
    for (const Slot& slot : slots_) slot(args...);
  }

  std::size_t subscribers() const { return slots_.size(); }

 private:
  std::vector<Slot> slots_;
};

}  // namespace torval::sim
