#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "parts/hd44780.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

// The board's glyph table: eight 5x8 glyphs, one byte per dot row.
constexpr std::array<std::uint8_t, 64> kGlyphs = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // blank
    0x04, 0x0E, 0x1F, 0x00, 0x00, 0x1F, 0x0E, 0x04,  // up-down arrow
    0x00, 0x01, 0x03, 0x07, 0x0F, 0x07, 0x03, 0x01,  // speaker cone
    0x00, 0x02, 0x09, 0x05, 0x15, 0x05, 0x09, 0x02,  // sound waves
    0x00, 0x01, 0x02, 0x02, 0x04, 0x14, 0x08, 0x00,  // tick
    0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00,  // cross
    0x0E, 0x0E, 0x04, 0x0E, 0x15, 0x04, 0x0A, 0x0A,  // person
    0x00, 0x04, 0x0E, 0x0E, 0x0E, 0x1F, 0x04, 0x00,  // bell
};

const std::string kBlankLine(16, ' ');

// The board's wiring: push-pull outputs on RS, R/W, E and DB4-DB7; DB0-DB3 left unconnected.
// The helpers write one line at a time with a CPU-like gap between writes, as GPIO code does.
struct LcdBus {
  static constexpr Picos kWriteGap = ns(100);

  Scheduler clock;
  Circuit circuit{clock};
  Hd44780 lcd;
  Pin rs{"MCU.RS"}, rw{"MCU.RW"}, e{"MCU.E"};
  std::array<Pin, 4> d{Pin("MCU.D4"), Pin("MCU.D5"), Pin("MCU.D6"), Pin("MCU.D7")};

  explicit LcdBus(Hd44780Settings settings = {}) : lcd(clock, "LCD", settings) {
    circuit.connect("LCD_RS", rs);
    circuit.connect("LCD_RS", lcd.rs);
    circuit.connect("LCD_RW", rw);
    circuit.connect("LCD_RW", lcd.rw);
    circuit.connect("LCD_E", e);
    circuit.connect("LCD_E", lcd.e);
    for (int i = 0; i < 4; ++i) {
      const std::string net = "LCD_D" + std::to_string(4 + i);
      circuit.connect(net, d[i]);
      circuit.connect(net, lcd.db[4 + i]);
    }
    for (Pin* pin : {&rs, &rw, &e, &d[0], &d[1], &d[2], &d[3]}) pin->drive(Drive::Low);
  }

  void wait(Picos t) { clock.advance_to(clock.now() + t); }
  void wait_until(Picos t) { clock.advance_to(t); }
  void set(Pin& pin, bool high) {
    pin.drive(high);
    wait(kWriteGap);
  }

  // One strobe carrying `nibble` on DB7-DB4, the way the firmware sends it by default:
  // E high for 1 ms, then low for 1 ms.
  void nibble(bool data, std::uint8_t value, Picos high = ms(1), Picos low = ms(1)) {
    for (int i = 0; i < 4; ++i) set(d[i], (value >> i) & 1);
    set(rs, data);
    set(rw, false);
    e.drive(true);
    wait(high);
    e.drive(false);
    wait(low);
  }
  void byte(bool data, std::uint8_t value) {
    nibble(data, value >> 4);
    nibble(data, value & 0x0F);
  }
  // A byte at bus speed, then wait out `busy`.
  void fast_byte(bool data, std::uint8_t value, Picos busy = us(40)) {
    nibble(data, value >> 4, ns(500), ns(500));
    nibble(data, value & 0x0F, ns(500), busy);
  }
  void text(const std::string& s) {
    for (char c : s) byte(true, static_cast<std::uint8_t>(c));
  }

  // Lcd_Init as the firmware does it: 500 ms, return home, 1 ms, function set, clear,
  // CGRAM address 0, the 64 glyph rows, return home.
  void firmware_init() {
    wait(ms(500));
    byte(false, 0x02);
    wait(ms(1));
    byte(false, 0x28);
    byte(false, 0x01);
    byte(false, 0x40);
    for (std::uint8_t row : kGlyphs) byte(true, row);
    byte(false, 0x02);
  }

  // A 4-bit read: the MCU lets go of the data lines, raises R/W and strobes twice.
  std::uint8_t read(bool data) {
    for (Pin& pin : d) pin.drive(Drive::None);
    set(rs, data);
    set(rw, true);
    std::uint8_t value = 0;
    for (int half = 0; half < 2; ++half) {
      e.drive(true);
      wait(ns(500));
      std::uint8_t nibble = 0;
      for (int i = 0; i < 4; ++i)
        if (d[i].level() == Level::High) nibble |= 1 << i;
      value = static_cast<std::uint8_t>(value << 4 | nibble);
      e.drive(false);
      wait(ns(500));
    }
    set(rw, false);
    for (Pin& pin : d) pin.drive(Drive::Low);
    return value;
  }

  std::vector<std::string> violation_texts() const {
    std::vector<std::string> texts;
    for (const auto& v : lcd.violations()) texts.push_back(v.what);
    return texts;
  }
};

std::vector<std::pair<bool, std::uint8_t>> logged(const Hd44780& lcd) {
  std::vector<std::pair<bool, std::uint8_t>> bytes;
  for (const auto& t : lcd.instructions()) bytes.emplace_back(t.rs, t.byte);
  return bytes;
}

bool blink_block_on_cursor(const Hd44780& lcd, int cell) {
  // Held by name: a range over a member of the temporary would outlive the temporary.
  const std::vector<CellRaster> cells = lcd.pixels();
  for (std::uint8_t row : cells.at(static_cast<std::size_t>(cell)))
    if (row != 0x1F) return false;
  return true;
}

}  // namespace

TEST(Hd44780, PowersUpInEightBitOneLineModeWithBlankDisplayMemory) {
  LcdBus bus;
  const Hd44780::Mode mode = bus.lcd.mode();
  EXPECT_TRUE(mode.eight_bit);
  EXPECT_FALSE(mode.two_lines);
  EXPECT_FALSE(mode.display_on);
  EXPECT_FALSE(mode.cursor_on);
  EXPECT_FALSE(mode.blink_on);
  EXPECT_TRUE(mode.increment);
  EXPECT_FALSE(mode.shift_on_write);
  EXPECT_EQ(mode.address_counter, 0);
  for (std::uint8_t cell : bus.lcd.ddram()) EXPECT_EQ(cell, 0x20);
  EXPECT_EQ(bus.lcd.text(), (std::vector<std::string>{kBlankLine, kBlankLine}));
  for (const CellRaster& cell : bus.lcd.pixels()) EXPECT_EQ(cell, CellRaster{});

  // The internal reset holds the busy flag for its first 10 ms.
  EXPECT_TRUE(bus.lcd.busy());
  bus.wait(ms(10));
  EXPECT_FALSE(bus.lcd.busy());
}

// The firmware sends no 8-bit wake-up: its first strobe is the upper nibble 0x0 of return
// home, taken while the controller is still in 8-bit mode. With DB0-DB3 unconnected, what
// the silicon reads depends on those lines: pulled up (HD44780U), the strobe is 0x0F, display
// on with cursor and blink; the lower nibble 0x2 then reads as 0x2F, a function set to
// 4-bit, two lines. From there the pairs are in step, so 0x28 lands whole. Without pull-ups
// the open lines read low: 0x00 (no instruction), then 0x20 (4-bit, one line).
TEST(Hd44780, FirmwareInitEndsInFourBitTwoLineModeInStepWithGlyphsLoaded) {
  struct Case {
    bool pullups;
    std::uint8_t first, second;
    bool display_on;
  };
  for (const Case& c : {Case{true, 0x0F, 0x2F, true}, Case{false, 0x00, 0x20, false}}) {
    SCOPED_TRACE(c.pullups ? "pulled-up DB0-DB3" : "open DB0-DB3");
    Hd44780Settings settings;
    settings.bus_pullups = c.pullups;
    LcdBus bus(settings);
    bus.firmware_init();

    std::vector<std::pair<bool, std::uint8_t>> expected = {
        {false, c.first}, {false, c.second}, {false, 0x28}, {false, 0x01}, {false, 0x40}};
    for (std::uint8_t row : kGlyphs) expected.emplace_back(true, row);
    expected.emplace_back(false, 0x02);
    EXPECT_EQ(logged(bus.lcd), expected);

    const Hd44780::Mode mode = bus.lcd.mode();
    EXPECT_FALSE(mode.eight_bit);
    EXPECT_TRUE(mode.two_lines);
    EXPECT_FALSE(mode.font_5x10);
    EXPECT_FALSE(mode.awaiting_low_nibble);
    EXPECT_FALSE(mode.cgram_addressed);
    EXPECT_EQ(mode.address_counter, 0);
    EXPECT_TRUE(mode.increment);
    EXPECT_EQ(mode.display_on, c.display_on);
    EXPECT_EQ(mode.cursor_on, c.display_on);
    EXPECT_EQ(mode.blink_on, c.display_on);
    EXPECT_EQ(bus.lcd.cgram(), kGlyphs);
    for (std::uint8_t cell : bus.lcd.ddram()) EXPECT_EQ(cell, 0x20);

    if (c.pullups) {
      EXPECT_TRUE(bus.lcd.violations().empty());
    } else {
      // Both 8-bit strobes sample four open lines.
      EXPECT_EQ(bus.violation_texts().size(), 8u);
      for (const std::string& what : bus.violation_texts()) EXPECT_NE(what.find("floating"), std::string::npos) << what;
    }
  }
}

TEST(Hd44780, GreetingThenKeyEchoShowTextGlyphsAndCursor) {
  LcdBus bus;
  bus.firmware_init();
  bus.byte(false, 0x0F);
  bus.byte(false, 0x80);
  bus.text("TORVAL64");
  bus.byte(false, 0xC0);
  EXPECT_EQ(bus.lcd.text(), (std::vector<std::string>{"TORVAL64        ", kBlankLine}));
  Hd44780::Cursor at = bus.lcd.cursor();
  EXPECT_EQ(at.line, 1);
  EXPECT_EQ(at.column, 0);
  EXPECT_TRUE(at.display_on);
  EXPECT_TRUE(at.underline);
  EXPECT_TRUE(at.blink);

  // Codes 0-7 show CGRAM glyphs and 8-15 the same ones again.
  bus.text("5\x01\x09");
  EXPECT_EQ(bus.lcd.line(1), "5{1}{1}" + std::string(13, ' '));
  EXPECT_EQ(bus.lcd.window(1).substr(0, 3), "5\x01\x09");
  EXPECT_EQ(bus.lcd.cursor().column, 3);

  bus.byte(false, 0x08);  // display off: nothing shows, memory stays
  EXPECT_EQ(bus.lcd.line(0), kBlankLine);
  EXPECT_EQ(bus.lcd.window(0), "TORVAL64        ");
  EXPECT_TRUE(bus.lcd.violations().empty());
}

TEST(Hd44780, RecordsBusMisuse) {
  struct Case {
    const char* name;
    std::function<void(LcdBus&)> misuse;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"write before the power-up wait",
       [](LcdBus& b) { b.wait_until(ms(20)); b.nibble(false, 0x3); },
       "power-up wait"},
      {"write while busy",
       [](LcdBus& b) {
         b.wait_until(ms(50));
         b.nibble(false, 0x0, us(1), us(1));  // 0x0F in 8-bit mode: busy for 37 us
         b.nibble(false, 0x0, us(1), us(1));
       },
       "busy"},
      {"E pulse too short",
       [](LcdBus& b) { b.wait_until(ms(50)); b.nibble(false, 0x3, ns(100), ms(1)); },
       "PW_EH"},
      {"E cycle too short",
       [](LcdBus& b) {
         b.wait_until(ms(50));
         b.e.drive(true);
         b.wait(ns(250));
         b.e.drive(false);
         b.wait(ns(150));
         b.e.drive(true);
       },
       "tcycE"},
      {"RS changes while E is high",
       [](LcdBus& b) {
         b.wait_until(ms(50));
         b.e.drive(true);
         b.wait(ns(300));
         b.rs.drive(true);
       },
       "RS changed while E was high"},
      {"RS set up too late before E rises",
       [](LcdBus& b) {
         b.wait_until(ms(50));
         b.rs.drive(true);
         b.wait(ns(10));
         b.e.drive(true);
       },
       "tAS"},
      {"data set up too late before E falls",
       [](LcdBus& b) {
         b.wait_until(ms(50));
         b.e.drive(true);
         b.wait(ns(400));
         b.d[3].drive(true);
         b.wait(ns(20));
         b.e.drive(false);
       },
       "tDSW"},
      {"data changes within the hold time",
       [](LcdBus& b) {
         b.wait_until(ms(50));
         b.nibble(false, 0x0, us(1), ns(5));
         b.d[3].drive(true);
       },
       "tH"},
      {"RS differs between the two nibbles of a byte",
       [](LcdBus& b) {
         b.wait_until(ms(50));
         b.nibble(false, 0x2);  // 0x2F: now in 4-bit mode
         b.nibble(false, 0x4);
         b.nibble(true, 0x1);
       },
       "between the two nibbles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LcdBus bus;
    c.misuse(bus);
    ASSERT_EQ(bus.lcd.violations().size(), 1u) << ::testing::PrintToString(bus.violation_texts());
    const PartViolation& v = bus.lcd.violations()[0];
    EXPECT_EQ(v.part, "LCD");
    EXPECT_NE(v.what.find(c.expected), std::string::npos) << v.what;
  }
}

TEST(Hd44780, ReadsBusyFlagAddressCounterAndDataOnTheBus) {
  LcdBus bus;
  bus.firmware_init();
  bus.wait(ms(2));  // return home's 1.52 ms
  bus.fast_byte(true, 'A');
  bus.fast_byte(true, 'B');
  EXPECT_EQ(bus.read(false), 0x02);  // not busy, AC 2

  bus.fast_byte(false, 0x01, us(1));  // clear: busy for 1.52 ms
  EXPECT_EQ(bus.read(false), 0x80);
  bus.wait(ms(2));
  EXPECT_EQ(bus.read(false), 0x00);

  bus.fast_byte(true, 'X');
  bus.fast_byte(true, 'Y');
  bus.fast_byte(false, 0x80);  // setting the address loads the read latch
  EXPECT_EQ(bus.read(true), 'X');
  bus.wait(us(40));
  EXPECT_EQ(bus.read(true), 'Y');
  bus.wait(us(40));
  EXPECT_EQ(bus.lcd.mode().address_counter, 2);
  // A read is not a misuse, and the part let go of the bus after each one.
  EXPECT_TRUE(bus.lcd.violations().empty());
  EXPECT_TRUE(bus.circuit.contentions().empty());
}

TEST(Hd44780, PixelsComeFromRomAndCgramWithCursorAndBlink) {
  LcdBus bus;
  bus.firmware_init();
  bus.byte(false, 0x0F);
  bus.text("T\x01");
  bus.byte(false, 0xC0);

  const std::vector<CellRaster> cells = bus.lcd.pixels();
  ASSERT_EQ(cells.size(), 32u);
  EXPECT_EQ(cells[0], (CellRaster{0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00}));
  EXPECT_EQ(cells[1], (CellRaster{0x04, 0x0E, 0x1F, 0x00, 0x00, 0x1F, 0x0E, 0x04}));
  EXPECT_EQ(cells[2], CellRaster{});  // a space

  // The cursor cell (line 2, column 0) alternates between the all-dots block and the
  // character with the underline, every 102,400 oscillator cycles (379 ms at 270 kHz).
  const int cursor_cell = 16;
  std::vector<Picos> toggles;
  bool block = blink_block_on_cursor(bus.lcd, cursor_cell);
  const Picos give_up = bus.clock.now() + seconds(2);
  while (toggles.size() < 3 && bus.clock.now() < give_up) {
    bus.wait(ms(1));
    const bool now_block = blink_block_on_cursor(bus.lcd, cursor_cell);
    if (now_block == block) continue;
    block = now_block;
    toggles.push_back(bus.clock.now());
    if (!block) EXPECT_EQ(bus.lcd.pixels()[cursor_cell], (CellRaster{0, 0, 0, 0, 0, 0, 0, 0x1F}));
  }
  ASSERT_EQ(toggles.size(), 3u);
  for (std::size_t i = 1; i < toggles.size(); ++i) {
    EXPECT_GE(toggles[i] - toggles[i - 1], ms(378));
    EXPECT_LE(toggles[i] - toggles[i - 1], ms(380));
  }
}

TEST(Hd44780, AddressCounterWrapsBetweenLinesAndDisplayShiftMovesTheWindow) {
  LcdBus bus;
  bus.firmware_init();
  bus.byte(false, 0x0C);

  // A long string runs from the end of line 1's 40 cells into line 2.
  const std::string digits = "0123456789012345678901234567890123456789";
  bus.text(digits + "ABCDE");
  EXPECT_EQ(bus.lcd.line(0), digits.substr(0, 16));
  EXPECT_EQ(bus.lcd.line(1), "ABCDE" + std::string(11, ' '));
  EXPECT_EQ(bus.lcd.mode().address_counter, 0x45);

  // Shifting the display left by four shows later cells of both lines.
  for (int i = 0; i < 4; ++i) bus.byte(false, 0x18);
  EXPECT_EQ(bus.lcd.line(0), digits.substr(4, 16));
  EXPECT_EQ(bus.lcd.line(1), "E" + std::string(15, ' '));
  EXPECT_EQ(bus.lcd.cursor().line, 1);
  EXPECT_EQ(bus.lcd.cursor().column, 1);
  bus.byte(false, 0x02);  // return home undoes the shift
  EXPECT_EQ(bus.lcd.line(0), digits.substr(0, 16));

  struct Step {
    std::uint8_t from;
    std::uint8_t shift;  // cursor right 0x14, left 0x10
    std::uint8_t to;
  };
  for (const Step& s : {Step{0x27, 0x14, 0x40}, Step{0x67, 0x14, 0x00}, Step{0x00, 0x10, 0x67}, Step{0x40, 0x10, 0x27}}) {
    bus.byte(false, 0x80 | s.from);
    bus.byte(false, s.shift);
    EXPECT_EQ(bus.lcd.mode().address_counter, s.to) << int(s.from);
  }

  // With entry-mode shift the text moves under a cursor that stays put.
  bus.byte(false, 0x04);  // decrement...
  bus.byte(false, 0x01);  // ...until clear sets increment again
  EXPECT_TRUE(bus.lcd.mode().increment);
  bus.byte(false, 0x07);
  bus.byte(false, 0x80 | 14);
  bus.text("AB");
  EXPECT_EQ(bus.lcd.cursor().column, 14);
  EXPECT_EQ(bus.lcd.window(0), std::string(12, ' ') + "AB  ");
  EXPECT_TRUE(bus.lcd.violations().empty());
}
