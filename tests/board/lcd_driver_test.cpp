// The HD44780 driver of the real image, called function by function on a board that has
// reached its main cycle: the pin order and waits of one byte, the bytes of Lcd_Init and
// where its glyphs land, and strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io_board.hpp"
#include "lcd_expectations.hpp"
#include "parts/hd44780.hpp"

namespace torval::test::io {
namespace {

const std::vector<std::string> kLcdNets = {"LCD_D4", "LCD_D5", "LCD_D6", "LCD_D7", "LCD_RS", "LCD_RW", "LCD_E"};
constexpr std::uint8_t kByte = 0x28;
constexpr unsigned kColumns = 16;
// A strobe's waits are HAL_Delay(1): 1 to 2 ms, plus the few instructions around the stores.
constexpr Picos kStrobeWaitMin = ms(1);
constexpr Picos kStrobeWaitMax = ms(2) + us(20);
// Lcd_Init: 500 ms, then 277 waits of 1 to 2 ms.
constexpr Picos kLcdInitMin = ms(777);
constexpr Picos kLcdInitMax = ms(1055) + ms(1);
constexpr Picos kShorterThanAnyStrobe = ms(1);

struct LcdBoard {
  std::unique_ptr<Board> board;
  std::unique_ptr<PortStoreLog> stores;
  std::unique_ptr<NetLog> nets;
};

LcdBoard& lcd_board() {
  static LcdBoard shared = [] {
    LcdBoard g;
    g.board = load_board();
    run_to_main_cycle(*g.board);
    g.stores = std::make_unique<PortStoreLog>(*g.board);
    g.nets = std::make_unique<NetLog>(*g.board, kLcdNets);
    return g;
  }();
  return shared;
}

std::size_t lcd_violations(Board& board) { return board.parts().lcd.violations().size(); }

// Free SRAM for a string argument: the heap, which the firmware never uses.
std::uint32_t place_string(Board& board, std::uint32_t text_word) {
  const auto heap = board.symbol("_end");
  if (!heap) throw std::runtime_error("the image has no _end symbol");
  board.write32(*heap, text_word);
  return *heap;
}

struct ByteWrite {
  const char* function;
  bool rs_high;
};

void PrintTo(const ByteWrite& c, std::ostream* os) { *os << c.function; }

class LcdDriverByteWrite : public ::testing::TestWithParam<ByteWrite> {};

// D4-D7 from the nibble, then RS, RW, and the strobe; upper nibble first; every line is
// written whether or not its level changes.
std::vector<std::string> byte_0x28_stores(bool rs_high) {
  const std::string rs = rs_high ? "LCD_RS=1" : "LCD_RS=0";
  return {"LCD_D4=0", "LCD_D5=1", "LCD_D6=0", "LCD_D7=0", rs, "LCD_RW=0", "LCD_E=1", "LCD_E=0",
          "LCD_D4=0", "LCD_D5=0", "LCD_D6=0", "LCD_D7=1", rs, "LCD_RW=0", "LCD_E=1", "LCD_E=0"};
}

TEST_P(LcdDriverByteWrite, StoresEachLineInOrderAndHoldsEachStrobe) {
  const ByteWrite& c = GetParam();
  LcdBoard& g = lcd_board();
  Board& board = *g.board;
  const std::size_t transfers_before = board.parts().lcd.instructions().total();
  const std::size_t violations_before = lcd_violations(board);
  const std::size_t first_change = g.nets->size();

  g.stores->start();
  const auto returned = board.call(c.function, {kByte});
  g.stores->stop();
  const Picos end = board.now();
  ASSERT_TRUE(returned) << c.function << " did not return";

  // Order: one store per line, each to a set/reset register.
  EXPECT_EQ(g.stores->described(), byte_0x28_stores(c.rs_high));

  // Levels and waits as the controller sees them on the nets.
  const auto& changes = g.nets->changes();
  std::vector<std::string> nibbles;
  std::optional<Picos> rose;
  for (std::size_t i = first_change; i < changes.size(); ++i) {
    const NetChange& ch = changes[i];
    if (ch.net != "LCD_E") continue;
    if (ch.level == Level::High) {
      rose = ch.time;
      continue;
    }
    ASSERT_TRUE(rose) << "E fell without rising";
    EXPECT_GE(ch.time - *rose, kStrobeWaitMin) << "E high too briefly";
    EXPECT_LE(ch.time - *rose, kStrobeWaitMax) << "E held high too long";
    const Picos next = i + 1 < changes.size() ? changes[i + 1].time : end;
    EXPECT_GE(next - ch.time, kStrobeWaitMin) << "bus changed too soon after E fell";
    unsigned nibble = 0;
    for (unsigned bit = 0; bit < 4; ++bit)
      if (g.nets->level_after(kLcdNets[bit], i + 1) == Level::High) nibble |= 1u << bit;
    char text[40];
    std::snprintf(text, sizeof text, "%X RS=%s RW=%s", nibble, to_string(g.nets->level_after("LCD_RS", i + 1)),
                  to_string(g.nets->level_after("LCD_RW", i + 1)));
    nibbles.push_back(text);
  }
  const std::string rs = c.rs_high ? "high" : "low";
  EXPECT_EQ(nibbles, (std::vector<std::string>{"2 RS=" + rs + " RW=low", "8 RS=" + rs + " RW=low"}));

  const auto& transfers = board.parts().lcd.instructions();
  EXPECT_EQ(texts(transfers, transfers_before), std::vector<std::string>{transfer_text(c.rs_high, kByte)});
  EXPECT_EQ(lcd_violations(board), violations_before);
}

INSTANTIATE_TEST_SUITE_P(Byte0x28, LcdDriverByteWrite,
                         ::testing::Values(ByteWrite{"Lcd_CmdWrite", false}, ByteWrite{"Lcd_DataWrite", true}),
                         [](const auto& info) { return std::string(info.param.function); });

TEST(LcdDriverInit, SendsItsBytesAndLoadsTheGlyphsIntoCodes0To7) {
  LcdBoard& g = lcd_board();
  Board& board = *g.board;
  const parts::Hd44780& lcd = board.parts().lcd;
  const std::size_t transfers_before = lcd.instructions().total();
  const std::size_t violations_before = lcd_violations(board);

  const Picos start = board.now();
  ASSERT_TRUE(board.call("Lcd_Init", {}, kLcdInitMax + ms(100))) << "Lcd_Init did not return";
  const Picos took = board.now() - start;
  std::printf("[figure] Lcd_Init takes %.3f ms of virtual time\n", to_ms(took));

  EXPECT_EQ(texts(lcd.instructions(), transfers_before), lcd_init_transfers());
  for (int code = 0; code < kGlyphCount; ++code) EXPECT_EQ(cgram_glyph(lcd, code), kGlyphs[code]) << "glyph " << code;
  // The firmware's own table is the one the display received.
  const auto table = board.read_bytes(*board.symbol("Custom_Char5x8"), kGlyphCount * kGlyphRows);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i], kGlyphs[i / kGlyphRows][i % kGlyphRows]) << i;

  // Cleared, and back at display-memory address 0 so that later bytes are characters.
  EXPECT_FALSE(lcd.mode().cgram_addressed);
  EXPECT_EQ(lcd.mode().address_counter, 0u);
  EXPECT_EQ(lcd.window(0), std::string(kColumns, ' '));
  EXPECT_EQ(lcd.window(1), std::string(kColumns, ' '));
  EXPECT_EQ(lcd_violations(board), violations_before);
  EXPECT_GE(took, kLcdInitMin);
  EXPECT_LE(took, kLcdInitMax);
}

TEST(LcdDriverString, EmptyStringWritesNoPin) {
  LcdBoard& g = lcd_board();
  Board& board = *g.board;
  const std::uint32_t empty = place_string(board, 0);
  const std::size_t transfers_before = board.parts().lcd.instructions().total();

  g.stores->start();
  const Picos start = board.now();
  ASSERT_TRUE(board.call("Lcd_StrWrite", {empty}));
  g.stores->stop();

  EXPECT_EQ(g.stores->described(), std::vector<std::string>{});
  EXPECT_LT(board.now() - start, kShorterThanAnyStrobe) << "an empty string waited for a strobe";
  EXPECT_EQ(board.parts().lcd.instructions().total(), transfers_before);
}

TEST(LcdDriverString, SpeakerFillsTwoCellsWithItsGlyphs) {
  constexpr std::uint32_t kSpeakerText = 0x0000'0302;  // "\x02\x03" and its terminating zero
  constexpr unsigned kSpeakerCone = 2;
  constexpr unsigned kSoundWaves = 3;
  constexpr int kLine2 = 1;
  LcdBoard& g = lcd_board();
  Board& board = *g.board;
  const std::uint32_t speaker = place_string(board, kSpeakerText);

  ASSERT_TRUE(board.call("Lcd_CmdWrite", {kLine2Column0}));
  ASSERT_TRUE(board.call("Lcd_StrWrite", {speaker}));

  const parts::Hd44780& lcd = board.parts().lcd;
  EXPECT_EQ(lcd.window(kLine2).substr(0, 2), "\x02\x03");
  const auto cells = lcd.pixels();
  EXPECT_EQ(cells.at(kColumns + 0), kGlyphs[kSpeakerCone]);
  EXPECT_EQ(cells.at(kColumns + 1), kGlyphs[kSoundWaves]);
  EXPECT_EQ(lcd.cursor().line, kLine2);
  EXPECT_EQ(lcd.cursor().column, 2);
}

}  // namespace
}  // namespace torval::test::io
