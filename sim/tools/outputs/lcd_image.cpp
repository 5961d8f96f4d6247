#include "lcd_image.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/input_error.hpp"

namespace torval::tools {

using namespace lcd_geometry;

LcdImage render_lcd(const std::vector<std::array<std::uint8_t, 8>>& cells) {
  LcdImage image;
  image.pixels.assign(static_cast<std::size_t>(image.width * image.height), lcd_palette::kBacklight);
  for (int line = 0; line < kLines; ++line) {
    for (int column = 0; column < kColumns; ++column) {
      const std::size_t cell = static_cast<std::size_t>(line * kColumns + column);
      const std::array<std::uint8_t, 8> rows = cell < cells.size() ? cells[cell] : std::array<std::uint8_t, 8>{};
      for (int row = 0; row < kDotsHigh; ++row) {
        for (int dot = 0; dot < kDotsWide; ++dot) {
          const bool on = (rows[static_cast<std::size_t>(row)] >> (kDotsWide - 1 - dot)) & 1;
          const Rgb colour = on ? lcd_palette::kDotOn : lcd_palette::kDotOff;
          for (int y = 0; y < kDot; ++y)
            for (int x = 0; x < kDot; ++x)
              image.pixels[static_cast<std::size_t>((dot_y(line, row) + y) * image.width + dot_x(column, dot) + x)] =
                  colour;
        }
      }
    }
  }
  return image;
}

void write_lcd_png(const std::string& path, const std::vector<std::array<std::uint8_t, 8>>& cells) {
  const LcdImage image = render_lcd(cells);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  static_assert(sizeof(Rgb) == 3, "pixels are handed to libpng as packed RGB");
  const bool ok = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
  if (!ok) {
    const std::string why = png.message[0] ? png.message : std::strerror(errno);
    png_image_free(&png);
    throw InputError("cannot write the picture " + path + ": " + why);
  }
}

}  // namespace torval::tools
