// The display from power-on to the banner: what the start-up sequence puts on the LCD bus,
// what the controller then shows, and how long it takes in virtual time.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io_board.hpp"
#include "lcd_expectations.hpp"
#include "parts/hd44780.hpp"

namespace torval::test::io {
namespace {

const std::vector<std::string> kLcdNets = {"LCD_D4", "LCD_D5", "LCD_D6", "LCD_D7", "LCD_RS", "LCD_E"};
constexpr unsigned kNibbleBits = 4;
constexpr std::size_t kLcdInitBytes = 69;
constexpr Picos kPowerUpWait = ms(500);
constexpr std::string_view kGreeting = "TORVAL64";

// One nibble as the controller takes it, on the falling edge of E.
struct Strobe {
  Picos rose;
  Picos fell;
  unsigned nibble;
  bool rs;
};

struct StartUp {
  std::unique_ptr<Board> board;
  std::vector<Strobe> strobes;
  std::optional<Picos> lcd_init_began;  // its first store, before the power-up wait
  std::optional<Picos> lcd_init_ended;  // the first store after its last strobe
  Picos first_console_byte = 0;
  Picos banner_sent = 0;
};

bool is_lcd_line(const std::string& store) { return store.rfind("LCD_", 0) == 0; }

StartUp& start_up() {
  static StartUp shared = [] {
    StartUp s;
    s.board = load_board();
    Board& board = *s.board;
    PortStoreLog stores(board);
    stores.start();
    const NetLog nets(board, kLcdNets);
    auto first_byte = std::make_shared<std::optional<Picos>>();
    board.on_console_byte([&board, first_byte](std::uint8_t) {
      if (!*first_byte) *first_byte = board.now();
    });
    run_to_main_cycle(board);
    stores.stop();
    s.banner_sent = board.now();
    s.first_console_byte = first_byte->value_or(0);

    std::optional<Picos> rose;
    for (std::size_t i = 0; i < nets.size(); ++i) {
      const NetChange& c = nets.changes()[i];
      if (c.net != "LCD_E") continue;
      if (c.level == Level::High) rose = c.time;
      if (c.level != Level::Low || !rose) continue;
      unsigned nibble = 0;
      for (unsigned bit = 0; bit < kNibbleBits; ++bit)
        if (nets.level_after(kLcdNets[bit], i + 1) == Level::High) nibble |= 1u << bit;
      s.strobes.push_back({*rose, c.time, nibble, nets.level_after("LCD_RS", i + 1) == Level::High});
      rose.reset();
    }

    // Lcd_Init begins with the three idle-level stores that precede the power-up wait, and
    // ends where the store after its last strobe (138 nibbles) begins the next byte.
    std::vector<PortStore> lcd;
    for (const PortStore& p : stores.stores())
      if (is_lcd_line(describe(p))) lcd.push_back(p);
    constexpr std::size_t kIdleStores = 3;
    for (std::size_t i = 1; i < lcd.size() && !s.lcd_init_began; ++i)
      if (lcd[i].time - lcd[i - 1].time >= kPowerUpWait && i >= kIdleStores) s.lcd_init_began = lcd[i - kIdleStores].time;
    constexpr std::size_t kNibbles = 2 * kLcdInitBytes;
    if (s.strobes.size() > kNibbles) {
      const Picos last_fall = s.strobes[kNibbles - 1].fell;
      for (const PortStore& p : lcd)
        if (p.time > last_fall) {
          s.lcd_init_ended = p.time;
          break;
        }
    }
    return s;
  }();
  return shared;
}

std::vector<std::string> decoded_bytes(const std::vector<Strobe>& strobes) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < strobes.size(); i += 2) {
    const auto byte = static_cast<std::uint8_t>(strobes[i].nibble << kNibbleBits | strobes[i + 1].nibble);
    out.push_back(transfer_text(strobes[i].rs, byte) + (strobes[i].rs != strobes[i + 1].rs ? " (RS changed)" : ""));
  }
  if (strobes.size() % 2 != 0) out.push_back("half a byte");
  return out;
}

TEST(LcdStartUp, BusCarriesTheInitialisationTheGreetingAndTheLine2Position) {
  StartUp& s = start_up();
  std::vector<std::string> expected = lcd_init_transfers();
  expected.push_back(instruction(kDisplayOnCursorBlink));
  expected.push_back(instruction(kLine1Column0));
  for (char c : kGreeting) expected.push_back(data(static_cast<std::uint8_t>(c)));
  expected.push_back(instruction(kLine2Column0));
  EXPECT_EQ(decoded_bytes(s.strobes), expected);

  // The controller gets its power-up wait before the first nibble.
  ASSERT_TRUE(s.lcd_init_began);
  ASSERT_FALSE(s.strobes.empty());
  EXPECT_GE(s.strobes.front().rose - *s.lcd_init_began, kPowerUpWait);
}

TEST(LcdStartUp, DisplayShowsTheGreetingWithTheBlinkingCursorAtLine2Column0) {
  constexpr unsigned kColumns = 16;
  Board& board = *start_up().board;
  const parts::Hd44780& lcd = board.parts().lcd;

  const auto text = board.lcd_text();
  EXPECT_EQ(text[0], std::string(kGreeting) + std::string(kColumns - kGreeting.size(), ' '));
  EXPECT_EQ(text[1], std::string(kColumns, ' '));
  const auto cursor = board.lcd_cursor();
  EXPECT_TRUE(cursor.display_on);
  EXPECT_TRUE(cursor.underline);
  EXPECT_TRUE(cursor.blink);
  EXPECT_EQ(cursor.line, 1);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_FALSE(lcd.mode().eight_bit);
  EXPECT_TRUE(lcd.mode().two_lines);
  for (int code = 0; code < kGlyphCount; ++code) EXPECT_EQ(cgram_glyph(lcd, code), kGlyphs[code]) << "glyph " << code;
  for (const auto& v : lcd.violations()) ADD_FAILURE() << to_ms(v.time) << " ms: " << v.what;
  // The bus is write-only: the controller never drives it against the pins.
  for (const Contention& c : board.contentions())
    EXPECT_EQ(c.net.find("LCD_"), std::string::npos) << to_ms(c.time) << " ms: " << c.net;
}

TEST(LcdStartUp, GreetingIsCompleteBeforeTheBannerStarts) {
  const StartUp& s = start_up();
  ASSERT_FALSE(s.strobes.empty());
  ASSERT_NE(s.first_console_byte, 0u);
  EXPECT_LT(s.strobes.back().fell, s.first_console_byte);

  std::printf("[figure] start-up: first LCD strobe at %.3f ms, greeting and line-2 position done at %.3f ms,\n"
              "[figure]   first banner byte at %.3f ms, banner sent at %.3f ms\n",
              to_ms(s.strobes.front().rose), to_ms(s.strobes.back().fell), to_ms(s.first_console_byte),
              to_ms(s.banner_sent));
  if (s.lcd_init_began && s.lcd_init_ended)
    std::printf("[figure] Lcd_Init at start-up: %.3f ms to %.3f ms, %.3f ms in all\n", to_ms(*s.lcd_init_began),
                to_ms(*s.lcd_init_ended), to_ms(*s.lcd_init_ended - *s.lcd_init_began));
}

}  // namespace
}  // namespace torval::test::io
