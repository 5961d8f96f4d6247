#include "parts/led.hpp"

#include <algorithm>

namespace torval::sim::parts {

Led::Led(const Scheduler& clock, std::string name, LedSettings settings)
    : Unassigned<ClockLink>({clock}), pin(std::move(name)), settings_(settings) {
  changes_.push_back({clock_.now(), false});
  pin.on_change([this](Level level) { on_level(level); });
}

void Led::on_level(Level level) {
  const bool lit = level == (settings_.lit_when_high ? Level::High : Level::Low);
  if (lit == lit_) return;
  const Picos now = clock_.now();
  lit_ = lit;
  if (lit) {
    lit_since_ = now;
    ++turn_ons_;
  } else {
    lit_total_ += now - lit_since_;
  }
  changes_.push_back({now, lit});
  const Picos horizon = now > settings_.history ? now - settings_.history : 0;
  while (changes_.size() > 1 && changes_[1].time <= horizon) changes_.pop_front();
}

Picos Led::on_time() const { return lit_total_ + (lit_ ? clock_.now() - lit_since_ : 0); }

double Led::duty(Picos window) const {
  const Picos now = clock_.now();
  window = std::min({window, settings_.history, now - changes_.front().time});
  if (window == 0) return lit_ ? 1.0 : 0.0;
  const Picos start = now - window;
  Picos lit_time = 0;
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    if (!changes_[i].lit) continue;
    const Picos from = std::max(changes_[i].time, start);
    const Picos to = i + 1 < changes_.size() ? changes_[i + 1].time : now;
    if (to > from) lit_time += to - from;
  }
  return static_cast<double>(lit_time) / static_cast<double>(window);
}

}  // namespace torval::sim::parts
