// The two SPI devices share one bus, so at most one chip select may be low at any moment,
// from reset through start-up and the passes of the main cycle.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "io_board.hpp"

namespace torval::test::io {
namespace {

constexpr std::size_t kPasses = 5;
constexpr std::string_view kLineEnd = "\r\n";

std::size_t line_ends(const std::string& text) {
  std::size_t n = 0;
  for (auto at = text.find(kLineEnd); at != std::string::npos; at = text.find(kLineEnd, at + kLineEnd.size())) ++n;
  return n;
}

TEST(ChipSelects, NeverLowTogetherFromResetThroughSeveralPasses) {
  const std::vector<std::string> selects = {"ACC_CS", "FLASH_CS"};
  auto board = load_board();
  const NetLog log(*board, selects);
  auto first_console_byte = std::make_shared<Picos>(0);
  board->on_console_byte([b = board.get(), first_console_byte](std::uint8_t) {
    if (*first_console_byte == 0) *first_console_byte = b->now();
  });

  const std::size_t banner_line_ends = line_ends(std::string(kBanner));
  board->run_until([&] { return line_ends(board->console()) >= banner_line_ends + kPasses; },
                   kBootTimeout + kPasses * kPassTimeout);
  ASSERT_FALSE(board->halt()) << board->halt()->why;
  ASSERT_GE(line_ends(board->console()), banner_line_ends + kPasses) << board->console();

  std::vector<std::size_t> selections(selects.size(), 0);
  for (std::size_t i = 1; i <= log.size(); ++i) {
    const NetChange& c = log.changes()[i - 1];
    if (c.level == Level::Low) {
      ++selections[c.net == selects[0] ? 0 : 1];
      // Set-up raises both before they become outputs: no select until the first exchange.
      EXPECT_GT(c.time, *first_console_byte) << c.net << " low during start-up, at " << to_ms(c.time) << " ms";
    }
    EXPECT_FALSE(log.level_after(selects[0], i) == Level::Low && log.level_after(selects[1], i) == Level::Low)
        << "both devices selected at " << to_ms(c.time) << " ms";
  }
  // Each device was addressed in every pass, so the check above saw real selections.
  for (std::size_t d = 0; d < selects.size(); ++d) EXPECT_GE(selections[d], kPasses) << selects[d];
}

}  // namespace
}  // namespace torval::test::io
