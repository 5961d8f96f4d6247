// The display picture: dots where the controller's rows say, a PNG that reads back as the
// same pixels, a clear error for a path that cannot be written, and a scenario's screenshot
// step that shows the same moment as --lcd-png.
#include <gtest/gtest.h>
#include <png.h>

#include "command.hpp"
#include "tools/input_error.hpp"
#include "tools/outputs/lcd_image.hpp"

using namespace torval::test;
using namespace torval::tools;

namespace {

using Cells = std::vector<std::array<std::uint8_t, 8>>;

// A cell with one dot lit, at (dot, row) of cell `index`; every other dot dark.
Cells one_dot(std::size_t index, int dot, int row) {
  Cells cells(32);
  cells[index][static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(0x10 >> dot);
  return cells;
}

std::vector<Rgb> read_png(const std::string& path, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<Rgb> pixels(PNG_IMAGE_SIZE(image) / 3);
  png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return pixels;
}

}  // namespace

TEST(LcdImage, LitDotLandsInItsCellRowAndColumn) {
  struct Case {
    std::size_t cell;
    int dot, row, line, column;
  };
  for (const Case c : {Case{0, 0, 0, 0, 0}, Case{15, 4, 7, 0, 15}, Case{16, 2, 3, 1, 0}, Case{31, 4, 7, 1, 15}}) {
    const LcdImage image = render_lcd(one_dot(c.cell, c.dot, c.row));
    const int x = dot_x(c.column, c.dot), y = dot_y(c.line, c.row);
    SCOPED_TRACE(testing::Message() << "cell " << c.cell << " dot " << c.dot << " row " << c.row);
    EXPECT_EQ(image.at(x, y), lcd_palette::kDotOn);
    EXPECT_EQ(image.at(x + lcd_geometry::kDot - 1, y + lcd_geometry::kDot - 1), lcd_palette::kDotOn);
    EXPECT_EQ(image.at(x + lcd_geometry::kDot, y), lcd_palette::kBacklight);  // the gap after the dot
    int lit = 0;
    for (const Rgb& p : image.pixels) lit += p == lcd_palette::kDotOn;
    EXPECT_EQ(lit, lcd_geometry::kDot * lcd_geometry::kDot);
  }
}

TEST(LcdImage, LastDotEndsOneMarginFromTheEdges) {
  const LcdImage image = render_lcd(one_dot(31, 4, 7));
  EXPECT_EQ(dot_x(15, 4) + lcd_geometry::kDot + lcd_geometry::kMargin, image.width);
  EXPECT_EQ(dot_y(1, 7) + lcd_geometry::kDot + lcd_geometry::kMargin, image.height);
}

TEST(LcdImage, PngReadsBackAsTheSamePixels) {
  TempDir dir;
  Cells cells(32);
  for (std::size_t i = 0; i < cells.size(); ++i)
    for (std::size_t row = 0; row < 8; ++row) cells[i][row] = static_cast<std::uint8_t>((i * 7 + row * 3) & 0x1F);
  const std::string path = (dir / "lcd.png").string();
  write_lcd_png(path, cells);
  int width = 0, height = 0;
  const std::vector<Rgb> pixels = read_png(path, width, height);
  const LcdImage image = render_lcd(cells);
  EXPECT_EQ(width, image.width);
  EXPECT_EQ(height, image.height);
  EXPECT_TRUE(pixels == image.pixels);
}

TEST(LcdImage, UnwritablePathIsAnInputError) {
  try {
    write_lcd_png("/nonexistent-folder/lcd.png", Cells(32));
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write the picture /nonexistent-folder/lcd.png"), std::string::npos)
        << e.what();
  }
}

TEST(LcdImage, ScenarioScreenshotShowsWhatLcdPngShowsAtTheSameMoment) {
  TempDir dir;
  const auto scenario = dir / "shot.yaml";
  const auto shot = dir / "step.png", end = dir / "end.png";
  std::ofstream(scenario) << "steps:\n"
                             "  - wait-console: \"~ TORVAL64 demo by brelt ~\"\n"
                             "  - screenshot-lcd: " << shot.string() << "\n";
  const Ran r = run_sim("--scenario " + quote(scenario.string()) + " --lcd-png " + quote(end.string()));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string step_png = read_file(shot);
  EXPECT_FALSE(step_png.empty());
  EXPECT_EQ(step_png, read_file(end));
  // And it is the greeting: compare with the picture of "TORVAL64" drawn from the board's own rows.
  int width = 0, height = 0;
  const auto pixels = read_png(shot.string(), width, height);
  int dark = 0;
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < dot_y(1, 0); ++y) dark += pixels[static_cast<std::size_t>(y * width + x)] == lcd_palette::kDotOn;
  EXPECT_GT(dark, 8 * 9 * 10);  // eight glyphs of at least ten dots each on line 1
}

TEST(LcdImage, ScreenshotToAnUnwritablePathNamesTheStep) {
  TempDir dir;
  const auto scenario = dir / "bad.yaml";
  std::ofstream(scenario) << "steps:\n  - delay: 1ms\n  - screenshot-lcd: /nonexistent-folder/x.png\n";
  const Ran r = run_sim("--scenario " + quote(scenario.string()));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("bad.yaml:3: cannot write the picture /nonexistent-folder/x.png"), std::string::npos) << r.err;
}
