// The platform's PWM, SPI and UART operations and the set-up callbacks of the real image,
// called directly on a booted board at their edges: refused starts, repeated stops, empty
// exchanges, console divisors out of range, callbacks handed another peripheral.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "chip/stm32f303.hpp"
#include "core/bus.hpp"
#include "parts/spi_accelerometer.hpp"
#include "support/booted_board.hpp"
#include "telemetry_board.hpp"

namespace torval::test::telemetry {
namespace {

namespace tim1 = sim::chip::tim1;
namespace usart = sim::chip::usart;

constexpr std::uint32_t kHalOk = 0;
constexpr std::uint32_t kHalError = 1;
constexpr std::uint32_t kTimChannel3 = 0x8;
constexpr std::uint32_t kChannel3Enable = tim1::ccer::CCE << (2 * tim1::ccer::CHANNEL_BITS);
constexpr Picos kPwmPeriod = sim::us(1000);
constexpr Picos kObserve = sim::ms(5);

std::uint32_t symbol_of(const Board& board, std::string_view name) {
  const auto address = board.symbol(name);
  EXPECT_TRUE(address) << name;
  return address.value_or(0);
}

struct TimerOutputs {
  std::uint32_t ccer;
  std::uint32_t bdtr;
  std::uint32_t cr1;
  bool operator==(const TimerOutputs&) const = default;
};

TimerOutputs timer_outputs(Board& board) {
  auto& t = board.chip().tim1();
  return {t.peek(tim1::CCER), t.peek(tim1::BDTR), t.peek(tim1::CR1)};
}

TEST(PwmCalls, StartWhileRunningIsRefusedAndChangesNothing) {
  sim::board::Board* board = &booted_board();
  ASSERT_TRUE(park_between_pieces(*board));
  const TimerOutputs running = timer_outputs(*board);
  ASSERT_NE(running.ccer & kChannel3Enable, 0u);

  EXPECT_EQ(board->call("HAL_TIM_PWM_Start", {symbol_of(*board, "htim1"), kTimChannel3}), kHalError);
  EXPECT_EQ(timer_outputs(*board), running);
  board->run_for(kObserve);
  EXPECT_TRUE(board->pwm().running);
  EXPECT_EQ(board->pwm().period, kPwmPeriod);
}

TEST(PwmCalls, SecondStopFindsEverythingOffAndKeepsItSo) {
  sim::board::Board* board = &booted_board();
  ASSERT_TRUE(park_between_pieces(*board));
  const std::uint32_t htim1 = symbol_of(*board, "htim1");

  EXPECT_EQ(board->call("HAL_TIM_PWM_Stop", {htim1, kTimChannel3}), kHalOk);
  const TimerOutputs stopped = timer_outputs(*board);
  EXPECT_EQ(stopped.ccer & kChannel3Enable, 0u);
  EXPECT_EQ(stopped.bdtr & tim1::bdtr::MOE, 0u);
  EXPECT_EQ(stopped.cr1 & tim1::cr1::CEN, 0u);

  EXPECT_EQ(board->call("HAL_TIM_PWM_Stop", {htim1, kTimChannel3}), kHalOk);
  EXPECT_EQ(timer_outputs(*board), stopped);
  const auto edges = board->pwm().edges;
  board->run_for(kObserve);
  EXPECT_EQ(board->pwm().edges, edges);
}

struct EmptyExchange {
  std::string name;
  bool with_send_buffer;
  bool with_receive_buffer;
  std::uint32_t size;
};

void PrintTo(const EmptyExchange& c, std::ostream* os) { *os << c.name; }

class SpiCalls : public ::testing::TestWithParam<EmptyExchange> {};

// The time-out, the fifth argument, goes on the stack and is left to chance here: these
// calls are refused before it is looked at.
TEST_P(SpiCalls, ExchangeWithNothingToExchangeIsRefusedWithoutBusActivity) {
  const EmptyExchange& c = GetParam();
  sim::board::Board* board = &booted_board();
  ASSERT_TRUE(park_between_pieces(*board));
  const std::uint32_t buffers = scratch_address(*board);
  const std::uint32_t frames = static_cast<std::uint32_t>(board->chip().spi1().frames_exchanged());
  const std::size_t frames_seen = board->parts().accelerometer.transactions().size();

  const auto status = board->call("HAL_SPI_TransmitReceive", {symbol_of(*board, "hspi1"),
                                                              c.with_send_buffer ? buffers : 0u,
                                                              c.with_receive_buffer ? buffers : 0u, c.size});
  EXPECT_EQ(status, kHalError);
  EXPECT_EQ(board->chip().spi1().frames_exchanged(), frames);
  EXPECT_EQ(board->parts().accelerometer.transactions().size(), frames_seen);
  EXPECT_EQ(board->parts().accelerometer.transactions().back().mosi.size(), 0u) << "nothing clocked to the device";
}

INSTANTIATE_TEST_SUITE_P(Refused, SpiCalls,
                         ::testing::Values(EmptyExchange{"SizeZero", true, true, 0},
                                           EmptyExchange{"NoSendBuffer", false, true, 2},
                                           EmptyExchange{"NoReceiveBuffer", true, false, 2}),
                         [](const auto& info) { return info.param.name; });

struct BaudCase {
  std::uint32_t baud;
  std::uint32_t status;
  std::optional<std::uint32_t> divisor;  // BRR when accepted
};

void PrintTo(const BaudCase& c, std::ostream* os) { *os << c.baud << " baud"; }

// The divisor from the 32 MHz console clock, rounded to nearest, must lie in 16..0xFFFF.
TEST(UartCalls, DivisorOutsideItsRangeIsRefused) {
  const std::vector<BaudCase> cases{
      {38'400, kHalOk, 833},    {2'000'000, kHalOk, 16}, {2'100'000, kHalError, std::nullopt},
      {489, kHalOk, 65'440},    {488, kHalError, std::nullopt},
  };
  sim::board::Board* board = &booted_board();
  ASSERT_TRUE(park_between_pieces(*board));
  const std::uint32_t huart2 = symbol_of(*board, "huart2");
  const std::uint32_t baud_field = huart2 + sizeof(std::uint32_t);  // Init.BaudRate, behind Instance
  for (const BaudCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud");
    board->write32(baud_field, c.baud);
    EXPECT_EQ(board->call("HAL_UART_Init", {huart2}), c.status);
    if (c.divisor) {
      EXPECT_EQ(board->chip().usart2().peek(usart::BRR), *c.divisor);
    }
  }
}

struct ForeignHandle {
  std::string callback;
  std::uint32_t instance;  // of another peripheral than the callback's own
};

void PrintTo(const ForeignHandle& c, std::ostream* os) { *os << c.callback; }

class SetUpCallbacks : public ::testing::TestWithParam<ForeignHandle> {};

TEST_P(SetUpCallbacks, HandleOfAnotherPeripheralTouchesNoRegister) {
  const ForeignHandle& c = GetParam();
  auto board = boot_to_banner();
  ASSERT_TRUE(park_between_pieces(*board));
  constexpr std::size_t kHandleWords = 32;  // larger than any handle
  const std::uint32_t handle = scratch_address(*board);
  for (std::size_t i = 0; i < kHandleWords; ++i) board->write32(handle + 4 * i, 0);
  board->write32(handle, c.instance);

  auto writes = std::make_shared<std::vector<sim::Bus::Access>>();
  auto recording = std::make_shared<bool>(true);
  board->bus().watch([writes, recording](const sim::Bus::Access& a) {
    if (*recording && a.write) writes->push_back(a);
  });
  EXPECT_TRUE(board->call(c.callback, {handle}).has_value());
  *recording = false;
  for (const auto& w : *writes) ADD_FAILURE() << "write to " << std::hex << w.address << " at PC " << w.pc;
}

INSTANTIATE_TEST_SUITE_P(
    OtherInstance, SetUpCallbacks,
    ::testing::Values(ForeignHandle{"HAL_UART_MspInit", sim::chip::spi::kSpi1Base},
                      ForeignHandle{"HAL_SPI_MspInit", usart::kUsart2Base},
                      ForeignHandle{"HAL_TIM_Base_MspInit", usart::kUsart2Base},
                      ForeignHandle{"HAL_TIM_MspPostInit", sim::chip::spi::kSpi1Base},
                      // ADC1 shares its clock with ADC2; only ADC2 and ADC3 are the board's.
                      ForeignHandle{"HAL_ADC_MspInit", sim::chip::adc::kAdc1Base}),
    [](const auto& info) { return info.param.callback; });

// The same watch sees a callback's writes when the handle is its own.
TEST(SetUpCallbacksOwnHandle, UartCallbackEnablesItsClockAndPins) {
  auto board = boot_to_banner();
  ASSERT_TRUE(park_between_pieces(*board));
  auto writes = std::make_shared<std::size_t>(0);
  board->bus().watch([writes](const sim::Bus::Access& a) { *writes += a.write ? 1 : 0; });
  EXPECT_TRUE(board->call("HAL_UART_MspInit", {symbol_of(*board, "huart2")}).has_value());
  EXPECT_GT(*writes, 0u);
}

}  // namespace
}  // namespace torval::test::telemetry
