#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "parts/stepper.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

struct StepperBoard {
  static constexpr Picos kPass = ms(25);  // one phase per pass of the main cycle

  Scheduler clock;
  Circuit circuit{clock};
  Stepper motor{clock};
  std::array<Pin, 4> out{Pin("U1.PC5"), Pin("U1.PA12"), Pin("U1.PC7"), Pin("U1.PB2")};

  StepperBoard() {
    const char* nets[] = {"COIL_A", "COIL_B", "COIL_C", "COIL_D"};
    for (int i = 0; i < 4; ++i) {
      circuit.connect(nets[i], out[i]);
      circuit.connect(nets[i], motor.coil[i]);
      out[i].drive(Drive::Low);
    }
  }

  // Like the firmware: every coil low, then the coils of the phase high, one pin at a time in
  // the order written ("AB": A, then B), so each write is a change the rotor sees.
  void phase(const std::string& coils) {
    for (Pin& pin : out) pin.drive(false);
    for (char c : coils) out[c - 'A'].drive(true);
    clock.advance_to(clock.now() + kPass);
  }
};

}  // namespace

TEST(Stepper, FollowsTheFieldOfTheCoils) {
  struct Case {
    const char* name;
    std::vector<std::string> phases;
    double position;
    Stepper::Direction direction;
    std::size_t violations;
  };
  const std::vector<Case> cases = {
      {"wave drive forward wraps D to A", {"A", "B", "C", "D", "A", "B"}, 5, Stepper::Direction::Forward, 0},
      {"wave drive backward", {"A", "D", "C", "B"}, -3, Stepper::Direction::Backward, 0},
      {"reversal", {"A", "B", "C", "B"}, 1, Stepper::Direction::Backward, 0},
      {"half steps", {"A", "AB", "B", "BC"}, 1.5, Stepper::Direction::Forward, 0},
      {"three coils pull to the middle one", {"ABC"}, 1, Stepper::Direction::Forward, 0},
      {"skipped phase: no torque, no move", {"A", "C"}, 0, Stepper::Direction::None, 1},
      {"after a skip the rotor moves from where it stayed", {"A", "C", "D"}, -1, Stepper::Direction::Backward, 1},
      {"opposite coils cancel", {"AC"}, 0, Stepper::Direction::None, 1},
      {"half steps backward across D-A", {"A", "AD", "D", "DC"}, -1.5, Stepper::Direction::Backward, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepperBoard board;
    for (const std::string& p : c.phases) board.phase(p);
    EXPECT_EQ(board.motor.position(), c.position);
    EXPECT_EQ(board.motor.direction(), c.direction);
    ASSERT_EQ(board.motor.violations().size(), c.violations);
    if (c.violations) EXPECT_EQ(board.motor.violations()[0].part, "M1");
  }
}

TEST(Stepper, SkippedPhaseIsNamedInTheRecord) {
  StepperBoard board;
  board.phase("A");
  board.phase("C");
  ASSERT_EQ(board.motor.violations().size(), 1u);
  EXPECT_NE(board.motor.violations()[0].what.find("skipped phase"), std::string::npos);
  EXPECT_EQ(board.motor.violations()[0].time, StepperBoard::kPass);
}

TEST(Stepper, MeasuresRateAndRevolutions) {
  StepperBoard board;
  for (int pass = 0; pass < 21; ++pass) board.phase(std::string(1, "ABCD"[pass % 4]));
  EXPECT_EQ(board.motor.position(), 20);
  EXPECT_DOUBLE_EQ(board.motor.revolutions(), 20.0 / 200);
  EXPECT_DOUBLE_EQ(board.motor.steps_per_second(), 40.0);  // one step per 25 ms
  EXPECT_EQ(board.motor.coils(), (std::array<bool, 4>{true, false, false, false}));

  board.clock.advance_to(board.clock.now() + seconds(1));  // stalled
  EXPECT_EQ(board.motor.steps_per_second(), 0.0);
  EXPECT_EQ(board.motor.position(), 20);
}
