// A long run keeps windows of what the board records, so memory stays flat over days of
// virtual time: the console is its latest bytes plus a count of all, and the parts' logs are
// their latest entries. Thirty virtual seconds write more console than the window holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board/board.hpp"
#include "parts/hd44780.hpp"
#include "parts/shift_register_bar.hpp"
#include "parts/uart_terminal.hpp"

namespace torval::sim::board {
namespace {

TEST(LongRun, ConsoleIsABoundedTailOfEveryByte) {
  auto b = Board::load(TORVAL_FIRMWARE_ELF);
  std::string streamed;  // what a listener (stdout, the pty) sees: every byte
  b->on_console_byte([&](std::uint8_t c) { streamed.push_back(static_cast<char>(c)); });
  b->run_for(seconds(30));
  ASSERT_GT(streamed.size(), Board::kConsoleWindow) << "the run did not fill the console window";

  EXPECT_EQ(b->console_bytes(), streamed.size());
  EXPECT_LE(b->console().size(), 2 * Board::kConsoleWindow);
  EXPECT_EQ(b->console_start() + b->console().size(), streamed.size());
  EXPECT_EQ(b->console(), streamed.substr(b->console_start()));
  EXPECT_EQ(b->console_tail(), streamed.substr(streamed.size() - Board::kConsoleWindow));

  // Each record is a window of its latest entries; the terminal's has overflowed.
  const auto parts = b->parts();
  struct Record {
    const char* name;
    std::size_t held;
    std::size_t window;
    std::uint64_t total;
  };
  const Record records[] = {
      {"terminal bytes", parts.terminal.bytes().size(), parts.terminal.bytes().window(),
       parts.terminal.bytes().total()},
      {"terminal text", parts.terminal.text().size(), 2 * TextTail::kDefaultWindow, parts.terminal.text_total()},
      {"LCD transfers", parts.lcd.instructions().size(), parts.lcd.instructions().window(),
       parts.lcd.instructions().total()},
      {"LED bar shifts", parts.led_bar.bits_shifted().size(), parts.led_bar.bits_shifted().window(),
       parts.led_bar.bits_shifted().total()},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(r.name);
    EXPECT_LE(r.held, r.window);
    EXPECT_LE(r.held, r.total);
  }
  EXPECT_GT(parts.terminal.bytes().total(), parts.terminal.bytes().window());
  EXPECT_EQ(parts.terminal.bytes().size(), parts.terminal.bytes().window());
}

}  // namespace
}  // namespace torval::sim::board
