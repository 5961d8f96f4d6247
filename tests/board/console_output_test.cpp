// The serial console of the real image: the start-up banner, and myprintf's bounds called
// directly with texts placed in SRAM, read back from what the UART terminal decodes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "cpu/cortex_m4.hpp"
#include "parts/uart_terminal.hpp"
#include "telemetry_board.hpp"

namespace torval::test::telemetry {
namespace {

using sim::board::LcdCursor;

// 8N1: ten bit times per character, each bit 833 cycles of the 32 MHz console clock.
constexpr std::uint64_t kBitsPerCharacter = 10;
constexpr std::uint64_t kConsoleDivisor = 833;
constexpr std::uint64_t kConsoleClockHz = 32'000'000;
constexpr Picos kCharTime = kBitsPerCharacter * kConsoleDivisor * sim::kPicosPerSecond / kConsoleClockHz;
constexpr std::size_t kMaxSent = 255;  // the console buffer holds 256 with its terminating zero
constexpr std::size_t kWellPastTheBound = 298;

constexpr std::string_view kGreeting = "TORVAL64";
constexpr std::size_t kLcdColumns = 16;
constexpr std::string_view kLineStart = "ADC2: ";
constexpr double kPwmHz = 1000.0;

struct AtFirstConsoleByte {
  std::array<std::string, 2> lcd;
  LcdCursor cursor;
  bool pwm_running = false;
  double pwm_hz = 0.0;
};

TEST(ConsoleStartup, BannerComesOnceAfterTheGreetingAndBeforeAnyLine) {
  std::optional<AtFirstConsoleByte> first;
  auto board = load_strict();
  board->on_console_byte([&first, &b = *board](std::uint8_t) {
    if (!first) first = AtFirstConsoleByte{b.lcd_text(), b.lcd_cursor(), b.pwm().running, b.pwm().frequency_hz};
  });
  ASSERT_TRUE(run_until_lines(*board, 3, kBootTimeout + 3 * kPassTimeout)) << board->console();

  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->lcd[0], std::string(kGreeting) + std::string(kLcdColumns - kGreeting.size(), ' '));
  EXPECT_EQ(first->lcd[1], std::string(kLcdColumns, ' ')) << "line 2 waits for the key echo";
  EXPECT_TRUE(first->cursor.display_on);
  EXPECT_TRUE(first->cursor.blink);
  EXPECT_EQ(first->cursor.line, 1);
  EXPECT_EQ(first->cursor.column, 0);
  EXPECT_TRUE(first->pwm_running) << "the PWM output starts before the first pass";
  EXPECT_DOUBLE_EQ(first->pwm_hz, kPwmHz);

  const std::string& console = board->console();
  EXPECT_EQ(console.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(count_of(console, kBanner), 1u);
  // Nothing at all, not even a garbled character, went out before the banner.
  const auto& terminal = board->parts().terminal;
  EXPECT_EQ(terminal.text(), console);
  EXPECT_TRUE(terminal.errors().empty());
  EXPECT_EQ(console.substr(kBanner.size(), kLineStart.size()), kLineStart) << "the first line follows the banner";
}

struct PrintCase {
  std::string name;
  std::string format;
  std::vector<std::uint32_t> args;  // r1..r3 behind the format pointer
  std::string sent;                 // what the terminal decodes
  std::string buffered;             // what the console buffer holds, its terminating zero included
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

std::string text_of(std::size_t length) {
  constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s.push_back(kAlphabet[i % kAlphabet.size()]);
  return s;
}

std::string zero_ended(std::string s) {
  s.push_back('\0');
  return s;
}

std::vector<PrintCase> print_cases() {
  const std::string longest = text_of(kMaxSent);
  return {
      {"EmptyTextSendsNothing", "", {}, "", zero_ended("")},
      {"LongestTextIsSentWhole", longest, {}, longest, zero_ended(longest)},
      {"OneCharacterTooManyLosesTheLast", text_of(kMaxSent + 1), {}, longest, zero_ended(longest)},
      {"LongTextLosesItsLineEnd", text_of(kWellPastTheBound) + "\r\n", {}, longest, zero_ended(longest)},
      {"CharacterZeroEndsWhatIsSent", "AB%cCD", {0}, "AB", zero_ended(std::string("AB\0CD", 5))},
      {"LargestUnsignedLong", "%lu", {0xFFFFFFFFu}, "4294967295", zero_ended("4294967295")},
      {"HexIsLowerCaseWithoutPrefix", "%x", {255}, "ff", zero_ended("ff")},
      {"NegativeDecimal", "%d", {static_cast<std::uint32_t>(-1)}, "-1", zero_ended("-1")},
  };
}

class Myprintf : public ::testing::TestWithParam<PrintCase> {
 protected:
  static void SetUpTestSuite() {
    board_ = boot_to_banner();
    ASSERT_TRUE(park_between_pieces(*board_));
    scratch_ = scratch_address(*board_);
  }
  static void TearDownTestSuite() { board_.reset(); }

  static inline std::unique_ptr<Board> board_;
  static inline std::uint32_t scratch_ = 0;
};

TEST_P(Myprintf, SendsTheFormattedTextUpTo255Characters) {
  const PrintCase& c = GetParam();
  const std::string format = zero_ended(c.format);
  board_->core().write_bytes(scratch_, std::span(reinterpret_cast<const std::uint8_t*>(format.data()), format.size()));
  std::vector<std::uint32_t> args{scratch_};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const std::size_t before = board_->console().size();
  const Picos start = board_->now();
  ASSERT_TRUE(board_->call("myprintf", args, sim::seconds(1)).has_value());
  const Picos took = board_->now() - start;

  // The call returns once its last character has left the line, and no later: an empty text
  // costs no wait at all.
  EXPECT_EQ(board_->console().substr(before), c.sent);
  EXPECT_GE(took, c.sent.size() * kCharTime * 99 / 100);
  EXPECT_LT(took, (c.sent.size() + 1) * kCharTime);

  const auto held = board_->read_bytes(*board_->symbol("buffer"), c.buffered.size());
  EXPECT_EQ(std::string(held.begin(), held.end()), c.buffered);
  EXPECT_TRUE(board_->parts().terminal.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Bounds, Myprintf, ::testing::ValuesIn(print_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace torval::test::telemetry
