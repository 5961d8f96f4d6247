// One-to-many notification, the way every wire of the model tells what changed: a pin's
// node level, a peripheral's alternate-function line, the clock tree, an interrupt line.
//
// Subscribers are called synchronously, in the order they subscribed, with the arguments of
// emit(). Calling costs what a direct call through std::function costs: no allocation, no
// copy of the list. A subscriber added while a notification runs is first called by the next
// one. Whoever owns the signal decides when to emit (the holders of a level emit only when it
// changes). There is no unsubscribing: models are wired once and live as long as the board.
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
  // Subscribers capture the objects they serve: a copy would call them from somewhere else.
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void subscribe(Slot slot) { slots_.push_back(std::move(slot)); }

  void emit(Args... args) const {
    // By index and to the count at the start: a subscriber may subscribe another.
    const std::size_t count = slots_.size();
    for (std::size_t i = 0; i < count; ++i) slots_[i](args...);
  }

  std::size_t subscribers() const { return slots_.size(); }

 private:
  std::vector<Slot> slots_;
};

}  // namespace torval::sim
