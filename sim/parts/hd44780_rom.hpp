// The character generator ROM of an HD44780 with the A00 (Japanese standard) font.
#pragma once

#include <array>
#include <cstdint>

namespace torval::sim::parts {

// One character cell: eight dot rows, top first; bits 4..0 are the columns left to right,
// the same layout as a CGRAM glyph. Row 7 is the cursor row.
using CellRaster = std::array<std::uint8_t, 8>;

// The 5x8 glyph of a character code in the A00 ROM. Codes 0x20-0x7F are drawn (0x5C is the
// yen sign and 0x7E/0x7F are arrows, as on the real ROM); 0x10-0x1F and 0x80-0xA0 are blank
// there too; the kana and symbols of 0xA1-0xFF are not drawn and show as an outlined box.
// Codes 0x00-0x0F belong to CGRAM and are not looked up here.
CellRaster rom_a00_glyph(std::uint8_t code);

}  // namespace torval::sim::parts
