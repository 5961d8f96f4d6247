#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "parts/keypad.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

// The board's scan circuit: columns are push-pull outputs, rows inputs with pull-downs.
struct KeypadBoard {
  Scheduler clock;
  Circuit circuit{clock};
  std::array<Pin, 4> columns{Pin("U1.PA8"), Pin("U1.PA9"), Pin("U1.PA10"), Pin("U1.PA11")};
  std::array<Pin, 4> rows{Pin("U1.PB11"), Pin("U1.PB12"), Pin("U1.PB13"), Pin("U1.PB14")};
  Keypad keypad{circuit, {"ROW1", "ROW2", "ROW3", "ROW4"}, {"COL1", "COL2", "COL3", "COL4"}};

  KeypadBoard() {
    for (int i = 0; i < 4; ++i) {
      circuit.connect("COL" + std::to_string(i + 1), columns[i]);
      columns[i].drive(Drive::Low);
      circuit.connect("ROW" + std::to_string(i + 1), rows[i]);
      rows[i].drive(Drive::PullDown);
    }
  }

  // Drives one column high, the others low, and reads the rows as "1" (high) or "0".
  std::string scan(int column) {
    for (int i = 0; i < 4; ++i) columns[i].drive(i == column);
    std::string levels;
    for (const Pin& row : rows) levels += row.level() == Level::High ? '1' : '0';
    return levels;
  }
};

}  // namespace

TEST(Keypad, EachKeyJoinsItsRowToItsColumnOnly) {
  KeypadBoard board;
  const std::string layout = "123A456B789C*0#D";
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const char key = layout[r * 4 + c];
      SCOPED_TRACE(std::string("key ") + key);
      board.keypad.press(key);
      for (int scanned = 0; scanned < 4; ++scanned) {
        std::string expected = "0000";
        if (scanned == c) expected[r] = '1';
        EXPECT_EQ(board.scan(scanned), expected) << "column " << scanned + 1;
      }
      board.keypad.release(key);
      EXPECT_EQ(board.scan(c), "0000");
    }
  }
  EXPECT_TRUE(board.circuit.contentions().empty());
}

TEST(Keypad, TwoKeysOfOneColumnRaiseBothRows) {
  KeypadBoard board;
  board.keypad.press('7');
  board.keypad.press('1');
  EXPECT_EQ(board.keypad.pressed(), "17");
  EXPECT_TRUE(board.keypad.is_pressed('7'));
  EXPECT_EQ(board.scan(0), "1010");
  EXPECT_EQ(board.scan(1), "0000");
  EXPECT_TRUE(board.circuit.contentions().empty());
  board.keypad.release_all();
  EXPECT_EQ(board.keypad.pressed(), "");
}

// Two keys of one row join two columns; when the scan drives one high and the other low
// the outputs fight, as they would on the board.
TEST(Keypad, TwoKeysOfOneRowShortTwoDrivenColumns) {
  KeypadBoard board;
  board.clock.advance_to(us(30));
  board.keypad.press('1');
  board.keypad.press('2');
  EXPECT_EQ(board.scan(0), "0000");  // row 1 reads neither level
  EXPECT_EQ(board.rows[0].level(), Level::Conflict);
  ASSERT_EQ(board.circuit.contentions().size(), 1u);
  const Contention& c = board.circuit.contentions()[0];
  EXPECT_EQ(c.time, us(30));
  EXPECT_NE(c.net.find("ROW1"), std::string::npos);
  EXPECT_NE(c.net.find("COL1"), std::string::npos);
  EXPECT_NE(c.net.find("COL2"), std::string::npos);
  EXPECT_EQ(c.drivers, (std::vector<std::string>{"U1.PA8=high", "U1.PA9=low"}));
}

TEST(Keypad, RejectsUnknownKeysAndMalformedLayouts) {
  KeypadBoard board;
  EXPECT_THROW(board.keypad.press('E'), std::invalid_argument);
  Scheduler clock;
  Circuit circuit{clock};
  const std::array<std::string, 4> rows{"R1", "R2", "R3", "R4"}, cols{"C1", "C2", "C3", "C4"};
  for (const char* layout : {"123A/456B/789C", "123A/456B/789C/*0#DX", "123A/456B/789C/*0#", "123A/456B/789C/*0#1",
                             "123A/456B/789C/*0#D/"})
    EXPECT_THROW(Keypad(circuit, rows, cols, layout), std::invalid_argument) << layout;
  Keypad custom(circuit, rows, cols, "abcd/efgh/ijkl/mnop");
  custom.press('g');
  EXPECT_EQ(custom.pressed(), "g");
}
