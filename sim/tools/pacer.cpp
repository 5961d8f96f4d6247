#include "pacer.hpp"

#include <thread>

namespace torval::tools {

namespace {
// Further behind than this, the board is slower than asked: stop trying to catch up.
constexpr auto kGiveUpLag = std::chrono::milliseconds(250);
}  // namespace

void Pacer::set_speed(std::optional<double> speed) {
  speed_ = speed;
  wall_anchor_.reset();
}

void Pacer::restart(sim::Picos virtual_now) {
  wall_anchor_ = Clock::now();
  virtual_anchor_ = virtual_now;
}

void Pacer::wait(sim::Picos virtual_now) {
  if (!speed_) return;
  if (!wall_anchor_ || virtual_now < virtual_anchor_) {
    restart(virtual_now);
    return;
  }
  const double wall_seconds = sim::to_seconds(virtual_now - virtual_anchor_) / *speed_;
  const auto due = *wall_anchor_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wall_seconds));
  const auto now = Clock::now();
  if (due > now)
    std::this_thread::sleep_until(due);
  else if (now - due > kGiveUpLag)
    restart(virtual_now);
}

}  // namespace torval::tools
