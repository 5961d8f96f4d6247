// Every fault given before the firmware starts (as `--inject` does) acts when its condition
// arises, not only at the instant it was injected: each leads to its own observable effect.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

using board::Fault;
using board::Halt;

struct FromResetCase {
  const char* name;
  Fault fault;
  Picos run;
  std::optional<std::string> halt_caller;  // halts in Error_Handler, called from here
  std::string console_has;                 // or: the console shows this (empty: nothing at all)
};

TEST(FaultsFromReset, EachActsWhenItsConditionArises) {
  const FromResetCase kCases[] = {
      {"pll-never-locks", Fault::PllNeverLocks, ms(100), "SystemClock_Config", ""},
      {"clock-switch-stuck", Fault::ClockSwitchStuck, seconds(6), "SystemClock_Config", ""},
      // The firmware waits for the transmitter's acknowledgement: the console never starts.
      {"uart-enable-ack-stuck", Fault::UartEnableAckStuck, seconds(2), std::nullopt, ""},
      // SPI1 becomes a master long after reset: the fault waits for it.
      {"spi-mode-fault", Fault::SpiModeFault, seconds(2), "main", "ADC2: 4095, ADC3: 4095, IR:0\t"},
      {"adc2-never-ends", Fault::Adc2NeverEnds, ms(1300), std::nullopt, "ADC2: 0, ADC3: 4095, IR:0\t"},
      {"adc3-never-ends", Fault::Adc3NeverEnds, ms(1300), std::nullopt, "ADC2: 4095, ADC3: 0, IR:0\t"},
      {"accelerometer-silent", Fault::AccelerometerSilent, ms(1300), std::nullopt, "ACC WHO_AM_I: ff\t"},
      {"flash-silent", Fault::FlashSilent, ms(1300), std::nullopt, "FLASH JEDEC: ff ff ff\t"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BoardSettings settings = strict_settings();
    settings.analog_pc4.volts = 3.3;
    settings.analog_pb1.volts = 3.3;
    auto b = load_board(settings);
    b->inject(c.fault);
    b->run_for(c.run);

    const auto halt = b->halt();
    if (c.halt_caller) {
      ASSERT_TRUE(halt.has_value()) << "still running at " << b->now();
      EXPECT_EQ(halt->kind, Halt::Kind::ErrorHandler) << halt->why;
      ASSERT_TRUE(halt->caller.has_value());
      EXPECT_EQ(halt->caller->rfind(*c.halt_caller, 0), 0u) << *halt->caller;
    } else {
      EXPECT_FALSE(halt.has_value()) << halt->why;
    }
    if (c.console_has.empty() && !c.halt_caller) {
      EXPECT_EQ(b->console(), "");
    } else if (!c.console_has.empty()) {
      EXPECT_NE(b->console().find(c.console_has), std::string::npos) << b->console();
    }
  }
}

}  // namespace
}  // namespace torval::test::runtime
