#include "pacer.hpp"

#include <algorithm>
#include <thread>

#include "stop_signal.hpp"

namespace torval::tools {

namespace {
// Further behind than this, the board is slower than asked: stop trying to catch up.
constexpr auto kGiveUpLag = std::chrono::milliseconds(250);
constexpr auto kLongestWait = std::chrono::hours(24 * 365 * 100);
// A slow pace sleeps long: wake this often to see whether the run was asked to stop.
constexpr auto kStopCheck = std::chrono::milliseconds(100);
}  // namespace

Pacer::Clock::duration Pacer::wall_time(sim::Picos virtual_elapsed, double speed) {
  const double seconds = sim::to_seconds(virtual_elapsed) / speed;
  if (!(seconds < std::chrono::duration<double>(kLongestWait).count())) return kLongestWait;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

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
  const auto due = *wall_anchor_ + wall_time(virtual_now - virtual_anchor_, *speed_);
  auto now = Clock::now();
  if (now - due > kGiveUpLag) {
    restart(virtual_now);
    return;
  }
  while (due > now && !stop_requested()) {
    std::this_thread::sleep_until(std::min(due, now + kStopCheck));
    now = Clock::now();
  }
}

}  // namespace torval::tools
