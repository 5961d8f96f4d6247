/*
 * Turns coil pin changes into rotor moves. Each change reads the four coil levels, maps their
 * summed field to a rest position through the table, and moves the rotor the shorter way to it,
 * logging skipped phases and cancelling coils as violations. Each move is time-stamped into a
 * short window, from which steps_per_second derives the rate.
 */
#include "parts/stepper.hpp"

#include <cmath>

namespace torval::sim::parts {
namespace {

constexpr int kHalfStepsPerTurn = 8;  // electrical turn: four coils, two half steps each
constexpr int kOpposite = kHalfStepsPerTurn / 2;
constexpr int kFullStep = 2;
constexpr int kNoField = -1;

// Rest position of the summed field, indexed by [A - C + 1][B - D + 1]: the coils pull along
// two axes, A against C and B against D.
constexpr int kRestByField[3][3] = {
    {5, 4, 3},
    {6, kNoField, 2},
    {7, 0, 1},
};

}  // namespace

const char* to_string(Stepper::Direction direction) {
  switch (direction) {
    case Stepper::Direction::None: return "none";
    case Stepper::Direction::Forward: return "forward";
    case Stepper::Direction::Backward: return "backward";
  }
  return "?";
}

Stepper::Stepper(const Scheduler& clock, std::string name, StepperSettings settings)
    : Unassigned<ClockLink>({clock}),
      coil{Pin(name + ".A"), Pin(name + ".B"), Pin(name + ".C"), Pin(name + ".D")},
      name_(std::move(name)),
      settings_(settings) {
  for (Pin& pin : coil) pin.on_change([this](Level) { on_coil_change(); });
}

int Stepper::field_position() const {
  // along_a and along_b each lie in -1..1, so adding 1 indexes 0..2; both zero (all coils off, or
  // only opposite pairs) gives kNoField.
  const int along_a = int(energised_[0]) - int(energised_[2]);
  const int along_b = int(energised_[1]) - int(energised_[3]);
  return kRestByField[along_a + 1][along_b + 1];
}

void Stepper::on_coil_change() {
  for (std::size_t i = 0; i < coil.size(); ++i) energised_[i] = coil[i].level() == Level::High;
  const int target = field_position();
  if (target == kNoField) {
    // All coils off returns without a violation, so the rotor keeps rest_.
    if (energised_ != std::array<bool, 4>{}) violation("opposite coils energised together: their fields cancel");
    return;
  }
  // The signed shorter way from rest_ to target, in -3..4. For example, rest 7 and target 0 give
  // ((0 - 7) % 8 + 8) % 8 = 1, one half step forward.
  int delta = ((target - rest_) % kHalfStepsPerTurn + kHalfStepsPerTurn) % kHalfStepsPerTurn;
  if (delta > kOpposite) delta -= kHalfStepsPerTurn;
  if (delta == 0) return;
  if (delta == kOpposite) {
    violation("skipped phase: the field jumped to the far side of the rotor, which stays where it was");
    return;
  }
  // A delta of 3 is logged but still followed, unlike 4.
  if (std::abs(delta) > kFullStep)
    violation("skipped phase: the field jumped one and a half steps, more than a loaded rotor follows");

  rest_ = target;
  half_steps_ += delta;
  direction_ = delta > 0 ? Direction::Forward : Direction::Backward;
  // The window keeps rate_window_moves + 1 entries, so the rate spans that many moves.
  recent_.push_back({clock_.now(), half_steps_});
  while (recent_.size() > settings_.rate_window_moves + 1) recent_.pop_front();
}

double Stepper::steps_per_second() const {
  if (recent_.size() < 2 || clock_.now() - recent_.back().time > settings_.rate_idle_after) return 0.0;
  const Picos span = recent_.back().time - recent_.front().time;
  if (span == 0) return 0.0;
  // Half steps are halved to full steps.
  const double steps = std::abs(recent_.back().half_steps - recent_.front().half_steps) / 2.0;
  return steps / to_seconds(span);
}

void Stepper::violation(std::string what) { violations_.push_back({clock_.now(), name_, std::move(what)}); }

}  // namespace torval::sim::parts
