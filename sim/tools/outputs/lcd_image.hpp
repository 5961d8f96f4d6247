// The 16x2 display as a picture: the controller's dot rows drawn as on the glass, dark dots
// on the backlight with the unlit dots faintly visible. The web page draws the same geometry
// and colours, so a PNG and the page show the same pixels for the same moment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace torval::tools {

namespace lcd_geometry {
inline constexpr int kColumns = 16;
inline constexpr int kLines = 2;
inline constexpr int kDotsWide = 5;
inline constexpr int kDotsHigh = 8;
inline constexpr int kDot = 3;        // pixels per dot side
inline constexpr int kPitch = 4;      // dot plus the gap after it
inline constexpr int kCellGap = 4;    // extra pixels between cells
inline constexpr int kLineGap = 8;    // extra pixels between the two lines
inline constexpr int kMargin = 10;
inline constexpr int kCellWidth = kDotsWide * kPitch + kCellGap;
inline constexpr int kCellHeight = kDotsHigh * kPitch + kLineGap;
inline constexpr int kWidth = 2 * kMargin + kColumns * kCellWidth - kCellGap - 1;
inline constexpr int kHeight = 2 * kMargin + kLines * kCellHeight - kLineGap - 1;
}  // namespace lcd_geometry

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

namespace lcd_palette {
inline constexpr Rgb kBacklight{0x9c, 0xc4, 0x3c};
inline constexpr Rgb kDotOff{0x8f, 0xb6, 0x36};
inline constexpr Rgb kDotOn{0x1e, 0x2e, 0x1a};
}  // namespace lcd_palette

// Row-major RGB pixels, kWidth x kHeight.
struct LcdImage {
  int width = lcd_geometry::kWidth;
  int height = lcd_geometry::kHeight;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// `cells`: line 1 then line 2, one byte per dot row (bit 4 = leftmost), as Board::lcd_pixels.
LcdImage render_lcd(const std::vector<std::array<std::uint8_t, 8>>& cells);

// Top-left pixel of a dot.
inline constexpr int dot_x(int column, int dot) {
  return lcd_geometry::kMargin + column * lcd_geometry::kCellWidth + dot * lcd_geometry::kPitch;
}
inline constexpr int dot_y(int line, int row) {
  return lcd_geometry::kMargin + line * lcd_geometry::kCellHeight + row * lcd_geometry::kPitch;
}

// Writes the picture as an 8-bit RGB PNG. Throws InputError when the file cannot be written.
void write_lcd_png(const std::string& path, const std::vector<std::array<std::uint8_t, 8>>& cells);

}  // namespace torval::tools
