#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "parts/shift_register_bar.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

struct BarBoard {
  Scheduler clock;
  Circuit circuit{clock};
  ShiftRegisterBar bar{clock};
  Pin ser{"U1.PB15"}, sck{"U1.PC0"}, lat{"U1.PB7"};

  BarBoard() {
    circuit.connect("LEDS_BAR_SER", ser);
    circuit.connect("LEDS_BAR_SER", bar.ser);
    circuit.connect("LEDS_BAR_SCK", sck);
    circuit.connect("LEDS_BAR_SCK", bar.srclk);
    circuit.connect("LEDS_BAR_LAT", lat);
    circuit.connect("LEDS_BAR_LAT", bar.rclk);
    for (unsigned i = 0; i < bar.stages(); ++i) circuit.connect("BAR_Q" + std::to_string(i), bar.q(i));
    for (Pin* pin : {&ser, &sck, &lat}) pin->drive(Drive::Low);
  }

  void wait(Picos t) { clock.advance_to(clock.now() + t); }

  // One bar step as the firmware paces it: data settled 1 ms, shift pulse, latch pulse.
  void step(bool bit) {
    ser.drive(bit);
    wait(ms(1));
    sck.drive(true);
    wait(ms(1));
    sck.drive(false);
    wait(ms(1));
    lat.drive(true);
    wait(ms(1));
    lat.drive(false);
  }
};

}  // namespace

TEST(ShiftRegisterBar, SevenOnesThenZerosMoveAlongTheBar) {
  BarBoard board;
  EXPECT_EQ(board.bar.pattern(), "........");
  const std::vector<std::string> after_step = {
      "#.......", "##......", "###.....", "####....", "#####...", "######..", "#######.",  // seven 1s
      ".#######", "..######", "...#####", "....####", ".....###", "......##", ".......#", "........",
  };
  for (std::size_t n = 0; n < after_step.size(); ++n) {
    board.step(n < 7);
    EXPECT_EQ(board.bar.pattern(), after_step[n]) << "after bar step " << n + 1;
    if (n == 6) EXPECT_EQ(board.bar.outputs(), 0x7Fu);
  }
  EXPECT_EQ(board.bar.q(0).level(), Level::Low);

  const auto& shifted = board.bar.bits_shifted();
  ASSERT_EQ(shifted.size(), after_step.size());
  EXPECT_TRUE(shifted[6].bit);
  EXPECT_FALSE(shifted[7].bit);
  EXPECT_EQ(shifted[0].time, ms(1));
  EXPECT_EQ(shifted[1].time - shifted[0].time, ms(4));
  EXPECT_TRUE(board.bar.violations().empty());
}

TEST(ShiftRegisterBar, OutputsChangeOnlyWhenLatched) {
  BarBoard board;
  board.ser.drive(true);
  board.wait(ms(1));
  board.sck.drive(true);
  EXPECT_EQ(board.bar.shift_register()[0], true);
  EXPECT_EQ(board.bar.pattern(), "........");
  EXPECT_EQ(board.bar.q(0).level(), Level::Low);
  board.lat.drive(true);
  EXPECT_EQ(board.bar.pattern(), "#.......");
  EXPECT_EQ(board.bar.q(0).level(), Level::High);
  board.lat.drive(false);  // the falling edge changes nothing
  EXPECT_EQ(board.bar.pattern(), "#.......");
}

TEST(ShiftRegisterBar, RecordsSerialDataChangingAroundTheShiftEdge) {
  struct Case {
    const char* name;
    Picos before_edge;  // SER change to SRCLK rise
    Picos after_edge;   // SRCLK rise to the next SER change
    const char* expected;  // nullptr: clean
  };
  for (const Case& c : {Case{"settled", ns(30), ns(3), nullptr}, Case{"late data", ns(10), ms(1), "tsu"},
                        Case{"early change", ms(1), ns(1), "th"}}) {
    SCOPED_TRACE(c.name);
    BarBoard board;
    board.wait(ms(1));
    board.ser.drive(true);
    board.wait(c.before_edge);
    board.sck.drive(true);
    board.wait(c.after_edge);
    board.ser.drive(false);
    EXPECT_TRUE(board.bar.shift_register()[0]);  // the level at the edge is taken
    if (!c.expected) {
      EXPECT_TRUE(board.bar.violations().empty());
      continue;
    }
    ASSERT_EQ(board.bar.violations().size(), 1u);
    EXPECT_NE(board.bar.violations()[0].what.find(c.expected), std::string::npos) << board.bar.violations()[0].what;
  }
}

TEST(ShiftRegisterBar, StageCountIsASetting) {
  Scheduler clock;
  ShiftRegisterBarSettings settings;
  settings.stages = 4;
  ShiftRegisterBar short_bar(clock, "BAR4", settings);
  EXPECT_EQ(short_bar.pattern(), "....");
  settings.stages = 0;
  EXPECT_THROW(ShiftRegisterBar(clock, "BAR0", settings), std::invalid_argument);
}
