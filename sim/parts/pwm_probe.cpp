#include "pwm_probe.hpp"

#include <utility>

namespace torval::sim::parts {

namespace {
constexpr Picos kPeriodsBeforeStopped = 2;
}

PwmProbe::PwmProbe(const Scheduler& clock, std::string name, PwmProbeSettings settings)
    : Unassigned<ClockLink>({clock}), in(std::move(name) + ".IN"), settings_(settings) {
  level_ = in.level();
  in.on_change([this](Level level) { on_change(level); });
}

void PwmProbe::on_change(Level level) {
  const Level before = level_;
  level_ = level;
  const bool rising = before == Level::Low && level == Level::High;
  const bool falling = before == Level::High && level == Level::Low;
  if (!rising && !falling) return;

  const Picos now = clock_.now();
  if (!first_edge_) first_edge_ = now;
  last_edge_ = now;
  if (rising) {
    ++rising_;
    if (last_rise_) {
      period_ = now - *last_rise_;
      periods_.push_back(*period_);
      if (periods_.size() > settings_.history) periods_.pop_front();
    }
    last_rise_ = now;
  } else {
    ++falling_;
    if (last_rise_) high_time_ = now - *last_rise_;
  }
}

double PwmProbe::frequency_hz() const {
  if (!period_ || *period_ == 0) return 0.0;
  return static_cast<double>(kPicosPerSecond) / static_cast<double>(*period_);
}

double PwmProbe::duty() const {
  if (!period_ || !high_time_ || *period_ == 0) return 0.0;
  return static_cast<double>(*high_time_) / static_cast<double>(*period_);
}

bool PwmProbe::running() const {
  if (!last_edge_) return false;
  std::optional<Picos> window = settings_.timeout;
  if (!window && period_) window = kPeriodsBeforeStopped * *period_;
  if (!window) return false;
  return clock_.now() - *last_edge_ <= *window;
}

void PwmProbe::reset() {
  rising_ = falling_ = 0;
  first_edge_.reset();
  last_edge_.reset();
  last_rise_.reset();
  period_.reset();
  high_time_.reset();
  periods_.clear();
}

}  // namespace torval::sim::parts
