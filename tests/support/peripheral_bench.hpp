// A serial peripheral model (SPI, USART) on a bus of its own with a settable clock tree,
// driven event by event as a polling CPU sees it, and the edges of its output lines recorded
// with their times.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "chip/signals.hpp"
#include "core/bus.hpp"
#include "core/time.hpp"
#include "support/settable_clock_tree.hpp"

namespace torval::sim::chip::testing {

struct Edge {
  Picos time;
  bool level;
  bool operator==(const Edge&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Edge& e) {
  return os << "{" << e.time << "ps " << e.level << "}";
}

class PeripheralBench {
 public:
  // `device` is the name the model gives its violations; `run_limit` bounds run_until().
  PeripheralBench(std::uint32_t base, std::string device, Picos run_limit)
      : base_(base), device_(std::move(device)), run_limit_(run_limit) {}

  void write(std::uint32_t offset, std::uint32_t value, unsigned size = 4) { bus.write(base_ + offset, size, value); }
  std::uint32_t read(std::uint32_t offset, unsigned size = 4) { return bus.read(base_ + offset, size); }

  void run_for(Picos d) { sched.advance_to(sched.now() + d); }
  // Runs event by event until `done`, or false once nothing is due before the limit.
  bool run_until(const std::function<bool()>& done) { return run_until(done, run_limit_); }
  bool run_until(const std::function<bool()>& done, Picos limit) {
    const Picos deadline = sched.now() + limit;
    while (!done()) {
      const auto next = sched.next_time();
      if (!next || *next > deadline) return false;
      sched.advance_to(*next);
    }
    return true;
  }

  // Whether the model recorded a violation whose text holds `fragment`.
  bool violated(const std::string& fragment) const {
    for (const auto& v : bus.violations())
      if (v.device == device_ && v.what.find(fragment) != std::string::npos) return true;
    return false;
  }

  // Appends every change of the line to `edges`, timed.
  void record_edges(AfOutput& line, std::vector<Edge>& edges) {
    line.on_change([this, &line, &edges] { edges.push_back({sched.now(), line.level()}); });
  }

  Scheduler sched;
  SettableClockTree clocks;
  Bus bus{sched};

 private:
  std::uint32_t base_;
  std::string device_;
  Picos run_limit_;
};

}  // namespace torval::sim::chip::testing
