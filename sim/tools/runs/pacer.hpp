// Keeps virtual time in step with the wall clock at a chosen speed (1 = real time), or lets
// it run as fast as the host can. When the board cannot keep up, the pacer starts again from
// where it is instead of racing to catch up.
#pragma once

#include <chrono>
#include <optional>
#include <span>

#include "core/time.hpp"

namespace torval::tools {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `speed`: virtual seconds per wall second; nothing = as fast as possible.
  explicit Pacer(std::optional<double> speed = std::nullopt) : speed_(speed) {}

  std::optional<double> speed() const { return speed_; }
  void set_speed(std::optional<double> speed);
  // Forgets the past (after a pause or a change of speed).
  void restart(sim::Picos virtual_now);
  // Sleeps until the wall clock has caught up with `virtual_now`, or a stop is requested, or
  // one of `wake_fds` (negative ones are skipped) has input: then it returns true at once, so
  // that a debugger is served without waiting for the board's next slice.
  bool wait(sim::Picos virtual_now, std::span<const int> wake_fds = {});

  // Wall time for `virtual_elapsed` at `speed`; beyond what a clock counts it is held at a
  // century rather than overflowing into the past.
  static Clock::duration wall_time(sim::Picos virtual_elapsed, double speed);
  // The slowest speed a run may ask for: one virtual microsecond per wall second.
  static constexpr double kMinSpeed = 1e-6;

 private:
  std::optional<double> speed_;
  std::optional<Clock::time_point> wall_anchor_;
  sim::Picos virtual_anchor_ = 0;
};

}  // namespace torval::tools
