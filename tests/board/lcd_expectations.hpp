// What the display should receive and hold: the custom glyph table, the bytes Lcd_Init
// sends, and readable forms of the controller's transfers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "parts/hd44780.hpp"

namespace torval::test::io {

inline constexpr int kGlyphCount = 8;
inline constexpr int kGlyphRows = 8;
using Glyph = std::array<std::uint8_t, kGlyphRows>;

// Code n: pixel rows top to bottom, bits 4..0 left to right.
inline constexpr std::array<Glyph, kGlyphCount> kGlyphs = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // blank
    {0x04, 0x0E, 0x1F, 0x00, 0x00, 0x1F, 0x0E, 0x04},  // up/down arrow
    {0x00, 0x01, 0x03, 0x07, 0x0F, 0x07, 0x03, 0x01},  // speaker cone
    {0x00, 0x02, 0x09, 0x05, 0x15, 0x05, 0x09, 0x02},  // sound waves
    {0x00, 0x01, 0x02, 0x02, 0x04, 0x14, 0x08, 0x00},  // tick
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00},  // cross
    {0x0E, 0x0E, 0x04, 0x0E, 0x15, 0x04, 0x0A, 0x0A},  // person
    {0x00, 0x04, 0x0E, 0x0E, 0x0E, 0x1F, 0x04, 0x00},  // bell
}};

// Instruction bytes the system sends.
inline constexpr std::uint8_t kReturnHome = 0x02;
inline constexpr std::uint8_t kFunctionSet4Bit2Lines = 0x28;
inline constexpr std::uint8_t kClearDisplay = 0x01;
inline constexpr std::uint8_t kCgramAddress0 = 0x40;
inline constexpr std::uint8_t kDisplayOnCursorBlink = 0x0F;
inline constexpr std::uint8_t kLine1Column0 = 0x80;
inline constexpr std::uint8_t kLine2Column0 = 0xC0;

// "I 0x28" for an instruction, "D 0x28" for data.
inline std::string transfer_text(bool data, std::uint8_t byte) {
  char text[16];
  std::snprintf(text, sizeof text, "%c 0x%02X", data ? 'D' : 'I', byte);
  return text;
}
inline std::string instruction(std::uint8_t byte) { return transfer_text(false, byte); }
inline std::string data(std::uint8_t byte) { return transfer_text(true, byte); }

// The transfers from the `from`-th of the run on (counted as BoundedLog::total() counts).
inline std::vector<std::string> texts(const sim::BoundedLog<sim::parts::Hd44780::Transfer>& transfers,
                                      std::uint64_t from = 0) {
  std::vector<std::string> out;
  for (std::uint64_t i = std::max(from, transfers.dropped()); i < transfers.total(); ++i) {
    const auto& t = transfers[static_cast<std::size_t>(i - transfers.dropped())];
    out.push_back(transfer_text(t.rs, t.byte));
  }
  return out;
}

// Lcd_Init: return home, function set, clear, glyph memory from 0, the 64 glyph rows, return home.
inline std::vector<std::string> lcd_init_transfers() {
  std::vector<std::string> out = {instruction(kReturnHome), instruction(kFunctionSet4Bit2Lines),
                                  instruction(kClearDisplay), instruction(kCgramAddress0)};
  for (const Glyph& g : kGlyphs)
    for (std::uint8_t row : g) out.push_back(data(row));
  out.push_back(instruction(kReturnHome));
  return out;
}

inline Glyph cgram_glyph(const sim::parts::Hd44780& lcd, int code) {
  Glyph g{};
  for (int row = 0; row < kGlyphRows; ++row) g[row] = lcd.cgram()[code * kGlyphRows + row];
  return g;
}

}  // namespace torval::test::io
