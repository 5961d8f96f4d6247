// The live panel's drawing, from a snapshot: LCD dots, indicators, the console's tail.
#include <gtest/gtest.h>

#include "tools/panel/panel_model.hpp"

using namespace torval;
using namespace torval::tools;

namespace {

constexpr std::size_t kCells = 32;
using Cell = std::array<std::uint8_t, 8>;

// A 'T' standing on a bar (as the cursor underline would draw it): every quadrant case at the edges.
constexpr Cell kT{0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b11111};

// A text row as its characters (UTF-8 code points), so positions count dots, not bytes.
std::vector<std::string> chars(const std::string& row) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < row.size();) {
    const auto lead = static_cast<unsigned char>(row[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(row.substr(i, n));
    i += n;
  }
  return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(PanelRender, LcdDotsBecomeQuadrantBlocksCellByCell) {
  std::vector<Cell> cells(kCells, Cell{});
  cells[0] = kT;
  cells[17] = Cell{0, 0, 0, 0, 0, 0, 0, 0b10000};  // line 2, column 1: one dot bottom left

  const auto rows = render_lcd_dots(cells);
  ASSERT_EQ(rows.size(), 9u);  // 4 rows per line, one dark row between
  // Cell 0 is the first three characters of each row (5 dots and a gap: 6 dots, 2 per character).
  auto cell0 = [&](std::size_t row) {
    const auto c = chars(rows[row]);
    return c.at(0) + c.at(1) + c.at(2);
  };
  // Dot column 2 (the stem) is the left half of the second character; dot column 5 is the gap.
  EXPECT_EQ(cell0(0), "\u2580\u259B\u2598");  // top bar over the stem's start
  EXPECT_EQ(cell0(1), " \u258C ");
  EXPECT_EQ(cell0(2), " \u258C ");
  EXPECT_EQ(cell0(3), "\u2584\u2599\u2596");  // stem over the bottom bar
  EXPECT_EQ(rows[4], std::string(48, ' '));
  // Line 2, cell 1 starts at dot 6, character 3: its bottom-left dot is that character's lower left.
  EXPECT_EQ(chars(rows[8]).at(3), "\u2596");
  for (const auto& row : rows) EXPECT_EQ(chars(row).size(), 48u);
}

TEST(PanelRender, ConsoleTailExpandsTabsAndKeepsTheLastLines) {
  const std::string console = "\r\n~ TORVAL64 demo by brelt ~\r\n\r\nADC2: 0, ADC3: 0, IR:0\tACC WHO_AM_I: 33\t\r\nADC2: 1";
  const auto lines = console_tail_lines(console, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ADC2: 0, ADC3: 0, IR:0  ACC WHO_AM_I: 33");
  EXPECT_EQ(lines[1], "ADC2: 1");  // the line being sent shows as it grows
  EXPECT_EQ(console_tail_lines("a\x01" "b\n", 5), std::vector<std::string>{"a.b"});
  EXPECT_TRUE(console_tail_lines("", 5).empty());
}

TEST(PanelRender, ShowsBoardStateInputsAndHalt) {
  PanelModel m;
  m.color = false;
  m.lcd_pixels.assign(kCells, Cell{});
  m.lcd_text = {"TORVAL64        ", "5               "};
  m.lcd_cursor = {1, 1, true, false, true};
  m.leds = {true, false, false, true};
  m.led_bar = "###.....";
  m.stepper.coils = {false, true, false, false};
  m.stepper.position = 42;
  m.stepper.direction = 1;
  m.pwm = {true, 1000.0, sim::ms(1), sim::us(499), 10};
  m.keys_held = "5#";
  m.keys_latched = "#";
  m.buttons = {false, true, false, false, false};
  m.analog = {AnalogReading{"PC4", 1.65}, AnalogReading{"PB1", 0.0}};
  m.key_hold = sim::ms(150);
  m.virtual_time = sim::ms(1500);
  m.serial_port = "/dev/pts/7";
  m.halt = sim::board::Halt{sim::board::Halt::Kind::ErrorHandler, "Error_Handler", 0x08000100, "main",
                            "SPI exchange failed", sim::ms(1400), true};

  const auto lines = render_panel(m);
  EXPECT_TRUE(contains(lines, "|TORVAL64        |  cursor line 2 column 1, blinking"));
  EXPECT_TRUE(contains(lines, "|5               |"));
  EXPECT_TRUE(contains(lines, "LED1 \u25CF  LED2 \u25CB  LED3 \u25CB  LED4 \u25CF"));
  EXPECT_TRUE(contains(lines, "\u2588\u2588\u2588\u2591\u2591\u2591\u2591\u2591"));
  EXPECT_TRUE(contains(lines, "coils A\u25CB B\u25CF C\u25CB D\u25CB  position 42"));
  EXPECT_TRUE(contains(lines, "forward"));
  EXPECT_TRUE(contains(lines, "running 1000.0 Hz, duty 49.9 %"));
  EXPECT_TRUE(contains(lines, "held 5#  latched #"));
  EXPECT_TRUE(contains(lines, "BTN1 \u25CF"));
  EXPECT_TRUE(contains(lines, "PC4 1.650 V"));
  EXPECT_TRUE(contains(lines, "/dev/pts/7"));
  EXPECT_TRUE(contains(lines, "HALTED in Error_Handler: SPI exchange failed"));
  EXPECT_TRUE(contains(lines, "virtual time 1.500 s"));
  for (const auto& l : lines) EXPECT_EQ(l.find('\x1b'), std::string::npos) << "colour without colour: " << l;
}

TEST(PanelRender, LayoutFollowsTheTerminalsSize) {
  PanelModel m;
  m.lcd_pixels.assign(kCells, Cell{});
  m.lcd_text = {"TORVAL64        ", "                "};
  m.lcd_cursor = {1, 0, true, false, true};
  m.led_bar = "........";
  m.stepper.position = -1234567;  // long numbers make the widest line
  m.stepper.revolutions = -6172.835;
  m.stepper.steps_per_second = 12345.6;
  m.stepper.skipped = 99;
  m.serial_port = "/dev/pts/7 (/tmp/a/rather/long/link/to/the/serial/port/of/the/board)";
  m.halt = sim::board::Halt{sim::board::Halt::Kind::ErrorHandler, "Error_Handler", 0x08000100, "main",
                            "Error_Handler with interrupts masked, called from main+0xF8", sim::ms(1400), true};
  for (int i = 0; i < 6; ++i) m.console_lines.push_back("ADC2: 0, ADC3: 0, IR:0  ACC WHO_AM_I: 33  FLASH JEDEC: ef 40 16");

  struct SizeCase {
    int columns, rows;
    bool color;
    std::string first;  // what the first line starts with
    bool dots;          // the LCD drawn in dots (the full layout)
  };
  const SizeCase kCases[] = {
      {120, 50, true, "", true},  {120, 50, false, "TORVAL64", true}, {80, 24, true, "", false},
      {80, 24, false, "TORVAL64", false}, {79, 24, false, "terminal too small: need 80x24", false},
      {80, 20, false, "terminal too small: need 80x24", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + (c.color ? " colour" : ""));
    m.columns = c.columns;
    m.rows = c.rows;
    m.color = c.color;
    const auto lines = render_panel(m);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(lines[0].rfind(c.first, 0), 0u) << lines[0];
    EXPECT_EQ(contains(lines, "\u250C"), c.dots);
    for (const auto& l : lines) {
      std::string visible;
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i] == '\x1b') {
          i = l.find_first_of("mHJK", i);
          continue;
        }
        visible += l[i];
      }
      EXPECT_LE(chars(visible).size(), static_cast<std::size_t>(c.columns)) << l;
    }
    if (lines.size() > 1) EXPECT_TRUE(contains(lines, "HALTED in Error_Handler"));
  }
}
