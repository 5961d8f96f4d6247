// An infrared sensor module's digital output: a push-pull level on one line.
#pragma once

#include <string>

#include "core/circuit.hpp"

namespace torval::sim::parts {

struct InfraredSettings {
  bool high = false;  // the output level at start
  // Obstacle modules pull their output low while they see reflected light.
  bool active_low = true;
};

class InfraredSensor {
 public:
  explicit InfraredSensor(std::string name = "IR1", InfraredSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  InfraredSensor(const InfraredSensor&) = default;
  InfraredSensor& operator=(const InfraredSensor&) = default;

  Pin out;

  void set_level(bool high);
  bool level() const { return high_; }
  // Detection in terms of the module's active level.
  void set_detected(bool detected) { set_level(detected != active_low_); }
  bool detected() const { return high_ != active_low_; }

 private:
  bool active_low_;
  bool high_;
};

}  // namespace torval::sim::parts
