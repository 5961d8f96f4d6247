// A four-coil unipolar stepper motor: the rotor follows the magnetic field of the coils.
//
// Coils A, B, C, D sit a quarter of an electrical turn apart; energising one pulls the rotor
// to that coil (one full step per coil), energising two neighbours pulls it half-way between
// them (a half step), and three neighbours pull it to the middle one. The rotor moves to the
// new rest position by the shorter way round. A change that leaves the rotor exactly opposite
// the field (A to C: a skipped phase) gives no torque either way, so the rotor stays and the
// change is recorded; so is a jump of one and a half steps, which a real load may not follow.
// Opposite coils together cancel and hold nothing new. All coils off: the rotor stays put.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/links.hpp"
#include "core/bounded_log.hpp"
#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/violation.hpp"

namespace torval::sim::parts {

struct StepperSettings {
  // Full steps per shaft turn: a 1.8-degree motor, the most common hybrid stepper.
  unsigned steps_per_revolution = 200;
  // The step rate is measured over this many recent moves...
  unsigned rate_window_moves = 8;
  // ...and reads 0 once the rotor has not moved for this long.
  Picos rate_idle_after = ms(500);
};

class Stepper : private Unassigned<ClockLink> {
 public:
  enum class Direction { None, Forward, Backward };

  // The rotor starts at rest on coil A (position 0).
  Stepper(const Scheduler& clock, std::string name = "M1", StepperSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Stepper(const Stepper&) = default;
  Stepper& operator=(const Stepper&) = default;

  std::array<Pin, 4> coil;  // A, B, C, D: energised while high

  const std::string& name() const { return name_; }
  // Position in full steps (half steps show as .5), forward positive.
  double position() const { return half_steps_ / 2.0; }
  std::int64_t half_steps() const { return half_steps_; }
  Direction direction() const { return direction_; }
  double steps_per_second() const;
  double revolutions() const { return position() / settings_.steps_per_revolution; }
  std::array<bool, 4> coils() const { return energised_; }
  const BoundedLog<PartViolation>& violations() const { return violations_; }

 private:
  struct Move {
    Picos time;
    std::int64_t half_steps;  // position after the move
  };

  void on_coil_change();
  // Rest position of the field in half steps (0..7), or -1 when there is none.
  int field_position() const;
  void violation(std::string what);

  std::string name_;
  StepperSettings settings_;
  std::array<bool, 4> energised_{};
  int rest_ = 0;  // electrical position of the rotor, half steps 0..7
  std::int64_t half_steps_ = 0;
  Direction direction_ = Direction::None;
  std::deque<Move> recent_;
  BoundedLog<PartViolation> violations_;
};

const char* to_string(Stepper::Direction direction);

}  // namespace torval::sim::parts
