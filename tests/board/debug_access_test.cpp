// What a debugger and a terminal reach on the real image: register peeks that change nothing,
// and console input that USART2 receives as the silicon does (RXNE, overrun).
#include <gtest/gtest.h>

#include "board/board.hpp"
#include "chip/usart.hpp"
#include "core/bus.hpp"
#include "cpu/systick.hpp"

namespace torval::test::debug_access {
namespace {

using namespace torval::sim;
using sim::board::Board;
namespace isr = sim::chip::usart::isr;

constexpr std::uint32_t kUsart2 = sim::chip::usart::kUsart2Base;
constexpr std::uint32_t kUsartIsr = kUsart2 + sim::chip::usart::ISR;
constexpr std::uint32_t kUsartRdr = kUsart2 + sim::chip::usart::RDR;
constexpr std::uint32_t kSysTickCtrl = sim::cpu::SysTick::kBase + sim::cpu::SysTick::kCtrl;

// The image past its banner (USART2 set up), with "AB" typed on the console: the firmware
// never reads it, so 'A' waits in RDR and 'B' overruns.
std::unique_ptr<Board> board_with_unread_input() {
  auto board = Board::load(TORVAL_FIRMWARE_ELF);
  board->run_until([&] { return board->console().find("demo by brelt") != std::string::npos; }, seconds(5));
  EXPECT_NE(board->console().find("demo by brelt"), std::string::npos);
  board->send_console("AB");
  board->run_for(ms(2));
  return board;
}

TEST(ConsoleInput, ReachesUsart2WithOverrunWhenNobodyReads) {
  auto board = board_with_unread_input();
  const auto input = board->console_input();
  EXPECT_EQ(input.sent, 2u);
  EXPECT_EQ(input.received, 2u);
  EXPECT_EQ(input.overruns, 1u);
  EXPECT_EQ(input.framing_errors, 0u);
  const auto status = board->bus().peek(kUsartIsr, 4);
  ASSERT_TRUE(status);
  EXPECT_TRUE(*status & isr::RXNE);
  EXPECT_TRUE(*status & isr::ORE);
  EXPECT_EQ(board->bus().peek(kUsartRdr, 4), std::optional<std::uint32_t>('A'));
}

struct PeekCase {
  const char* name;
  std::uint32_t peeked;     // the register a debugger looks at
  std::uint32_t flag_at;    // where the flag that a read would clear is
  std::uint32_t flag;
};

class Peek : public ::testing::TestWithParam<PeekCase> {};

// A peek leaves the flag set, where a read (the CPU's) clears it: so the test would see a
// debugger that read instead of peeking.
TEST_P(Peek, LeavesWhatAReadWouldClear) {
  const PeekCase& c = GetParam();
  auto board = board_with_unread_input();
  Bus& bus = board->bus();
  ASSERT_TRUE(*bus.peek(c.flag_at, 4) & c.flag) << "the flag is not set to begin with";
  const auto first = bus.peek(c.peeked, 4);
  const auto second = bus.peek(c.peeked, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(*bus.peek(c.flag_at, 4) & c.flag);
  EXPECT_EQ(bus.read(c.peeked, 4), *first);
  EXPECT_FALSE(*bus.peek(c.flag_at, 4) & c.flag);
}

INSTANTIATE_TEST_SUITE_P(Registers, Peek,
                         ::testing::Values(PeekCase{"Usart2Rdr", kUsartRdr, kUsartIsr, isr::RXNE},
                                           PeekCase{"SysTickCountFlag", kSysTickCtrl, kSysTickCtrl,
                                                    sim::cpu::SysTick::kCountFlag}),
                         [](const auto& info) { return info.param.name; });

TEST(Peek, NothingMappedGivesNothing) {
  auto board = Board::load(TORVAL_FIRMWARE_ELF);
  EXPECT_FALSE(board->bus().peek(0x5FFF'0000u, 4));
  EXPECT_TRUE(board->bus().bad_accesses().empty());
}

}  // namespace
}  // namespace torval::test::debug_access
