// A probe on a digital line, as a frequency counter or a logic analyser's measurement would
// read it: it counts edges and measures the period (rising edge to rising edge) and the high
// time (rising edge to the following falling edge) of the latest cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/links.hpp"
#include "core/circuit.hpp"
#include "core/time.hpp"

namespace torval::sim::parts {

struct PwmProbeSettings {
  // How long without an edge before the signal counts as stopped; nothing takes two of the
  // latest measured periods.
  std::optional<Picos> timeout;
  std::size_t history = 16;  // periods kept
};

class PwmProbe : private Unassigned<ClockLink> {
 public:
  explicit PwmProbe(const Scheduler& clock, std::string name = "pwm", PwmProbeSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  PwmProbe(const PwmProbe&) = default;
  PwmProbe& operator=(const PwmProbe&) = default;

  Pin in;

  std::uint64_t rising_edges() const { return rising_; }
  std::uint64_t falling_edges() const { return falling_; }
  std::uint64_t edges() const { return rising_ + falling_; }
  std::optional<Picos> first_edge() const { return first_edge_; }
  std::optional<Picos> last_edge() const { return last_edge_; }

  // Of the latest cycle; nothing until one was seen.
  std::optional<Picos> period() const { return period_; }
  std::optional<Picos> high_time() const { return high_time_; }
  double frequency_hz() const;  // 0 until a period was measured
  double duty() const;          // high time / period, 0 until both were measured
  const std::deque<Picos>& periods() const { return periods_; }  // oldest first

  // An edge came within the timeout (or two latest periods) before the current time.
  bool running() const;

  // Forgets every count and measurement (a new measurement window).
  void reset();

 private:
  void on_change(Level level);

  PwmProbeSettings settings_;
  Level level_ = Level::Floating;
  std::uint64_t rising_ = 0;
  std::uint64_t falling_ = 0;
  std::optional<Picos> first_edge_;
  std::optional<Picos> last_edge_;
  std::optional<Picos> last_rise_;
  std::optional<Picos> period_;
  std::optional<Picos> high_time_;
  std::deque<Picos> periods_;
};

}  // namespace torval::sim::parts
