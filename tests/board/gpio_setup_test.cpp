// The pin set-up of the real image: every pin as MX_GPIO_Init leaves it, the peripheral
// pins as their callbacks leave them, and the user button's interrupt line, which is armed
// but never enabled.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "chip/exti.hpp"
#include "chip/stm32f303.hpp"
#include "cpu/cortex_m4.hpp"
#include "io_board.hpp"

namespace torval::test::io {
namespace {

using chip::gpio::Mode;
using chip::gpio::Pull;

constexpr unsigned kSpeedLow = 0;
constexpr unsigned kSpeedHigh = 3;
constexpr unsigned kAfDebug = 0;
constexpr unsigned kAfTim1 = 2;
constexpr unsigned kAfI2c1 = 4;
constexpr unsigned kAfSpi1 = 5;
constexpr unsigned kAfUsart2 = 7;

// What the pin map says of one pin. Speed and alternate function only where they apply;
// level only where the pin has a defined one (outputs, and inputs the set-up pulls).
struct PinRow {
  const char* name;
  char port;
  unsigned number;
  Mode mode;
  bool open_drain;
  Pull pull;
  std::optional<unsigned> speed;
  std::optional<unsigned> alternate;
  std::optional<Level> level;
};

// gtest names failing rows by this.
void PrintTo(const PinRow& row, std::ostream* os) { *os << row.name; }

// Push-pull output, low speed, at `level`.
constexpr PinRow output(const char* name, char port, unsigned number, Level level = Level::Low) {
  return {name, port, number, Mode::Output, false, Pull::None, kSpeedLow, std::nullopt, level};
}
constexpr PinRow input(const char* name, char port, unsigned number, Pull pull = Pull::None,
                       std::optional<Level> level = std::nullopt) {
  return {name, port, number, Mode::Input, false, pull, std::nullopt, std::nullopt, level};
}
constexpr PinRow alternate(const char* name, char port, unsigned number, unsigned af, unsigned speed,
                           bool open_drain = false, Pull pull = Pull::None) {
  return {name, port, number, Mode::Alternate, open_drain, pull, speed, af, std::nullopt};
}
constexpr PinRow analog(const char* name, char port, unsigned number) {
  return {name, port, number, Mode::Analog, false, Pull::None, std::nullopt, std::nullopt, std::nullopt};
}

// Every pin MX_GPIO_Init sets, and pins it must leave alone, as they stand when it returns.
// The chip selects start high (deselected): both SPI devices share the bus.
const PinRow kGpioInitPins[] = {
    input("BTN1", 'A', 1),
    input("BTN2", 'A', 4),
    output("KEYPAD_COL1", 'A', 8),
    output("KEYPAD_COL2", 'A', 9),
    output("KEYPAD_COL3", 'A', 10),
    output("KEYPAD_COL4", 'A', 11),
    output("COIL_B", 'A', 12),
    output("LCD_RS", 'A', 15),
    input("BTN3", 'B', 0),
    output("COIL_D", 'B', 2),
    output("LED4", 'B', 3),
    output("LED2", 'B', 4),
    output("LED3", 'B', 5),
    output("FLASH_CS", 'B', 6, Level::High),
    output("LEDS_BAR_LAT", 'B', 7),
    alternate("PB8", 'B', 8, kAfI2c1, kSpeedHigh, true),
    alternate("PB9", 'B', 9, kAfI2c1, kSpeedHigh, true),
    output("LED1", 'B', 10),
    input("KEYPAD_ROW1", 'B', 11, Pull::Down, Level::Low),
    input("KEYPAD_ROW2", 'B', 12, Pull::Down, Level::Low),
    input("KEYPAD_ROW3", 'B', 13, Pull::Down, Level::Low),
    input("KEYPAD_ROW4", 'B', 14, Pull::Down, Level::Low),
    output("LEDS_BAR_SER", 'B', 15),
    output("LEDS_BAR_SCK", 'C', 0),
    input("BTN4", 'C', 1),
    input("INFRA", 'C', 3),
    output("COIL_A", 'C', 5),
    output("LCD_RW", 'C', 6),
    output("COIL_C", 'C', 7),
    output("LCD_D4", 'C', 8),
    output("LCD_D5", 'C', 9),
    output("LCD_D6", 'C', 10),
    output("LCD_D7", 'C', 11),
    output("ACC_CS", 'C', 12, Level::High),
    input("B1", 'C', 13),
    output("LCD_E", 'D', 2),
    // Left in their reset state: the debug port (losing it would lock a debugger out of the
    // real board) and unused pins.
    alternate("PA13_swdio", 'A', 13, kAfDebug, kSpeedHigh, false, Pull::Up),
    alternate("PA14_swclk", 'A', 14, kAfDebug, kSpeedLow, false, Pull::Down),
    input("PA0_unused", 'A', 0),
    input("PC14_unused", 'C', 14),
    input("PF0_unused", 'F', 0),
};

// The peripheral pins as MX_GPIO_Init leaves them: still in their reset state.
const PinRow kPeripheralPinsBeforeCallbacks[] = {
    input("PA2_not_yet_usart", 'A', 2),
    input("PA3_not_yet_usart", 'A', 3),
    input("PA5_not_yet_spi", 'A', 5),
    input("PA6_not_yet_spi", 'A', 6),
    input("PA7_not_yet_spi", 'A', 7),
    input("PC2_not_yet_pwm", 'C', 2),
    input("PC4_not_yet_adc", 'C', 4),
    input("PB1_not_yet_adc", 'B', 1),
};

// The peripheral pins once their callbacks have run.
const PinRow kPeripheralPins[] = {
    alternate("PA2_USART2_TX", 'A', 2, kAfUsart2, kSpeedLow),
    alternate("PA3_USART2_RX", 'A', 3, kAfUsart2, kSpeedLow),
    alternate("PA5_SPI1_SCK", 'A', 5, kAfSpi1, kSpeedHigh),
    alternate("PA6_SPI1_MISO", 'A', 6, kAfSpi1, kSpeedHigh),
    alternate("PA7_SPI1_MOSI", 'A', 7, kAfSpi1, kSpeedHigh),
    alternate("PC2_TIM1_CH3", 'C', 2, kAfTim1, kSpeedLow),
    analog("PC4_ADC2_IN5", 'C', 4),
    analog("PB1_ADC3_IN1", 'B', 1),
};

// How one pin stood at a moment.
struct PinState {
  Mode mode;
  bool open_drain;
  Pull pull;
  unsigned speed;
  unsigned alternate;
  bool latch_high;
  Level level;
};

PinState observe(Board& board, char port, unsigned number) {
  chip::GpioPort& p = board.chip().port(port);
  return {p.mode(number),
          p.open_drain(number),
          p.pull(number),
          p.speed(number),
          p.alternate(number),
          ((p.output_latch() >> number) & 1u) != 0,
          p.pin(number).level()};
}

using PinStates = std::map<std::string, PinState, std::less<>>;  // by row name

// One board for the suite: stopped once as MX_GPIO_Init returns, then run to the main cycle.
struct GpioBoard {
  std::unique_ptr<Board> board;
  PinStates after_gpio_init;
  PinStates in_main_cycle;
  std::uint32_t exti_pending_in_main_cycle = 0;
};

// The next set-up routine is the console's: its first register access ends the pin set-up.
bool is_console_setup(const std::string& function) {
  return function.rfind("HAL_UART", 0) == 0 || function.rfind("MX_USART2", 0) == 0;
}

PinStates observe_all(Board& board) {
  PinStates out;
  auto add = [&](std::span<const PinRow> rows) {
    for (const PinRow& r : rows) out.emplace(r.name, observe(board, r.port, r.number));
  };
  add(kGpioInitPins);
  add(kPeripheralPinsBeforeCallbacks);
  add(kPeripheralPins);
  return out;
}

GpioBoard& gpio_board() {
  static GpioBoard shared = [] {
    GpioBoard g;
    g.board = load_board();
    Board& board = *g.board;
    auto console_setup_began = std::make_shared<bool>(false);
    board.bus().watch([&board, console_setup_began](const Bus::Access& a) {
      if (*console_setup_began || !is_console_setup(board.symbol_at(a.pc))) return;
      *console_setup_began = true;
      board.core().request_stop();
    });
    board.run_until([console_setup_began] { return *console_setup_began; }, kBootTimeout);
    EXPECT_TRUE(*console_setup_began) << "the console set-up never began";
    g.after_gpio_init = observe_all(board);
    run_to_main_cycle(board);
    g.in_main_cycle = observe_all(board);
    g.exti_pending_in_main_cycle = board.chip().exti().peek(chip::exti::PR);
    return g;
  }();
  return shared;
}

void expect_setup(const PinRow& row, const PinState& seen) {
  EXPECT_EQ(seen.mode, row.mode);
  EXPECT_EQ(seen.open_drain, row.open_drain);
  EXPECT_EQ(seen.pull, row.pull);
  if (row.speed) EXPECT_EQ(seen.speed, *row.speed);
  if (row.alternate) EXPECT_EQ(seen.alternate, *row.alternate);
}

std::string row_name(const ::testing::TestParamInfo<PinRow>& info) { return info.param.name; }

class GpioSetupAfterInit : public ::testing::TestWithParam<PinRow> {};

TEST_P(GpioSetupAfterInit, PinIsSetAndDrivenAsThePinMapStates) {
  const PinRow& row = GetParam();
  const PinState& seen = gpio_board().after_gpio_init.at(row.name);
  expect_setup(row, seen);
  if (row.level) {
    EXPECT_EQ(seen.level, *row.level) << "net level " << to_string(seen.level);
    if (row.mode == Mode::Output) EXPECT_EQ(seen.latch_high, *row.level == Level::High);
  }
}

INSTANTIATE_TEST_SUITE_P(PinMap, GpioSetupAfterInit, ::testing::ValuesIn(kGpioInitPins), row_name);
INSTANTIATE_TEST_SUITE_P(PeripheralPins, GpioSetupAfterInit, ::testing::ValuesIn(kPeripheralPinsBeforeCallbacks),
                         row_name);

class GpioSetupInMainCycle : public ::testing::TestWithParam<PinRow> {};

// The peripheral callbacks hand over their own pins and touch no other.
TEST_P(GpioSetupInMainCycle, PinIsSetAsThePinMapStates) {
  const PinRow& row = GetParam();
  expect_setup(row, gpio_board().in_main_cycle.at(row.name));
}

INSTANTIATE_TEST_SUITE_P(PinMap, GpioSetupInMainCycle, ::testing::ValuesIn(kGpioInitPins), row_name);
INSTANTIATE_TEST_SUITE_P(PeripheralPins, GpioSetupInMainCycle, ::testing::ValuesIn(kPeripheralPins), row_name);

TEST(GpioSetupUserButton, FallingEdgeOnlySetsThePendingBitOfLine13) {
  constexpr unsigned kLine = 13;
  constexpr std::uint32_t kLineBit = 1u << kLine;
  constexpr unsigned kPortC = 2;
  constexpr int kUserButton = 0;
  GpioBoard& g = gpio_board();
  Board& board = *g.board;
  chip::Exti& exti = board.chip().exti();

  // Armed as the set-up asks: port C on line 13, falling edge, interrupt unmasked, no event.
  EXPECT_EQ(board.chip().syscfg().exti_port(kLine), kPortC);
  EXPECT_EQ(exti.peek(chip::exti::FTSR) & kLineBit, kLineBit);
  EXPECT_EQ(exti.peek(chip::exti::RTSR) & kLineBit, 0u);
  EXPECT_EQ(exti.peek(chip::exti::EMR) & kLineBit, 0u);
  EXPECT_EQ(exti.peek(chip::exti::IMR) & kLineBit, kLineBit);
  // Nothing pends during start-up; a press left from an earlier run of this case is cleared
  // the way a handler would.
  EXPECT_EQ(g.exti_pending_in_main_cycle, 0u);
  board.bus().write(chip::exti::kBase + chip::exti::PR, sizeof(std::uint32_t), kLineBit);
  ASSERT_EQ(exti.peek(chip::exti::PR), 0u);

  const std::size_t console_before = board.console().size();
  board.set_button(kUserButton, true);
  board.run_for(ms(1));
  EXPECT_EQ(exti.peek(chip::exti::PR), kLineBit);

  // The interrupt controller never enables the line, so no handler runs and the cycle goes on.
  board.run_until([&] { return board.console().find("\r\n", console_before) != std::string::npos; },
                  kPassTimeout);
  EXPECT_FALSE(board.halt()) << board.halt()->why;
  EXPECT_EQ(board.core().current_exception(), 0u);
  EXPECT_NE(board.console().find("\r\n", console_before), std::string::npos) << "the main cycle stopped";
  EXPECT_EQ(exti.peek(chip::exti::PR), kLineBit);
  board.set_button(kUserButton, false);
}

}  // namespace
}  // namespace torval::test::io
