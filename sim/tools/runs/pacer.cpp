#include "pacer.hpp"

#include <poll.h>

#include <algorithm>
#include <ctime>
#include <thread>
#include <vector>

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

namespace {
// Sleeps up to `span`; true when one of `fds` has input (or hung up) before that.
bool sleep_or_input(Pacer::Clock::duration span, std::span<const int> fds) {
  std::vector<pollfd> watched;
  for (const int fd : fds)
    if (fd >= 0) watched.push_back({fd, POLLIN, 0});
  if (watched.empty()) {
    std::this_thread::sleep_for(span);
    return false;
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  const timespec timeout{static_cast<std::time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  const int ready = ppoll(watched.data(), watched.size(), &timeout, nullptr);
  return ready > 0;
}
}  // namespace

bool Pacer::wait(sim::Picos virtual_now, std::span<const int> wake_fds) {
  if (!speed_) return false;
  if (!wall_anchor_ || virtual_now < virtual_anchor_) {
    restart(virtual_now);
    return false;
  }
  const auto due = *wall_anchor_ + wall_time(virtual_now - virtual_anchor_, *speed_);
  auto now = Clock::now();
  if (now - due > kGiveUpLag) {
    restart(virtual_now);
    return false;
  }
  while (due > now && !stop_requested()) {
    if (sleep_or_input(std::min(due - now, Clock::duration(kStopCheck)), wake_fds)) return true;
    now = Clock::now();
  }
  return false;
}

}  // namespace torval::tools
