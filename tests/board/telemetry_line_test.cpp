// The telemetry line of the real image: what each input makes of it, and what converter and
// SPI failures do to the line and the pass.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "chip/adc.hpp"
#include "core/bus.hpp"
#include "telemetry_board.hpp"

namespace torval::test::telemetry {
namespace {

using sim::Level;
using sim::board::AnalogSetting;
using sim::board::Fault;
using sim::board::Halt;
namespace adc = sim::chip::adc;

constexpr double kFullScaleVolts = 3.3;
constexpr Picos kShortPassMin = sim::ms(20);
constexpr Picos kShortPassMax = sim::ms(28);
// A poll gives up once more than 100 ticks have passed since it started.
constexpr Picos kPollTimeoutMin = sim::ms(100);
constexpr Picos kPollTimeoutMax = sim::ms(102);
constexpr std::size_t kStuckLines = 3;

AnalogSetting constant(double volts) {
  AnalogSetting s;
  s.volts = volts;
  return s;
}

struct LineCase {
  std::string name;
  double pc4_volts = 0.0;
  double pb1_volts = 0.0;
  bool infrared_high = false;
  std::uint8_t accelerometer = 0x33;
  std::array<std::uint8_t, 3> flash{0xEF, 0x40, 0x16};
  std::vector<Fault> faults;
  std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TelemetryLine : public ::testing::TestWithParam<LineCase> {};

// The second line: the first pass is the one where the devices see their chip select fall for
// the first time, so the steady form of the line shows from the second on.
TEST_P(TelemetryLine, PrintsEveryInputAsItArrives) {
  const LineCase& c = GetParam();
  BoardSettings settings;
  settings.analog_pc4 = constant(c.pc4_volts);
  settings.analog_pb1 = constant(c.pb1_volts);
  settings.infrared_high = c.infrared_high;
  settings.accelerometer_identity = c.accelerometer;
  settings.flash_identity = c.flash;
  auto board = load_strict(settings);
  for (Fault f : c.faults) board->inject(f);

  ASSERT_TRUE(run_until_lines(*board, 2, kBootTimeout + 2 * kPassTimeout)) << board->console();
  EXPECT_EQ(telemetry_lines(board->console()).at(1), c.line);
  EXPECT_FALSE(board->halt());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TelemetryLine,
    ::testing::Values(
        LineCase{"AllLow", 0.0, 0.0, false, 0x33, {0xEF, 0x40, 0x16}, {},
                 "ADC2: 0, ADC3: 0, IR:0\tACC WHO_AM_I: 33\tFLASH JEDEC: ef 40 16\t\r\n"},
        LineCase{"FullScaleAndSmallIdentities", kFullScaleVolts, kFullScaleVolts, true, 0x07, {0x00, 0x00, 0x00}, {},
                 "ADC2: 4095, ADC3: 4095, IR:1\tACC WHO_AM_I: 7\tFLASH JEDEC: 0 0 0\t\r\n"},
        // One converter high and the other low shows which channel lands where.
        LineCase{"OnlyAdc2High", kFullScaleVolts, 0.0, false, 0x00, {0x0B, 0xA5, 0x01}, {},
                 "ADC2: 4095, ADC3: 0, IR:0\tACC WHO_AM_I: 0\tFLASH JEDEC: b a5 1\t\r\n"},
        LineCase{"OnlyAdc3AtOneVolt", 0.0, 1.0, true, 0x33, {0xEF, 0x40, 0x16}, {},
                 "ADC2: 0, ADC3: 1241, IR:1\tACC WHO_AM_I: 33\tFLASH JEDEC: ef 40 16\t\r\n"},
        // A device that does not answer leaves MISO floating; the master clocks on and prints
        // what it read.
        LineCase{"AccelerometerSilent", 0.0, 0.0, false, 0x33, {0xEF, 0x40, 0x16}, {Fault::AccelerometerSilent},
                 "ADC2: 0, ADC3: 0, IR:0\tACC WHO_AM_I: ff\tFLASH JEDEC: ef 40 16\t\r\n"},
        LineCase{"FlashSilent", 0.0, 0.0, false, 0x33, {0xEF, 0x40, 0x16}, {Fault::FlashSilent},
                 "ADC2: 0, ADC3: 0, IR:0\tACC WHO_AM_I: 33\tFLASH JEDEC: ff ff ff\t\r\n"}),
    [](const auto& info) { return info.param.name; });

struct StuckConverterCase {
  std::string name;
  std::vector<Fault> faults;
  std::string line_start;
};

void PrintTo(const StuckConverterCase& c, std::ostream* os) { *os << c.name; }

class StuckConverter : public ::testing::TestWithParam<StuckConverterCase> {};

// Both inputs at full scale: a converter that never finishes shows 0, the start value, and
// each stuck poll lengthens the pass by its time-out.
TEST_P(StuckConverter, KeepsTheStartValueAndLengthensThePass) {
  const StuckConverterCase& c = GetParam();
  BoardSettings settings;
  settings.analog_pc4 = constant(kFullScaleVolts);
  settings.analog_pb1 = constant(kFullScaleVolts);
  auto board = load_strict(settings);
  for (Fault f : c.faults) board->inject(f);
  LineEndClock ends(*board);

  ASSERT_TRUE(run_until_lines(*board, kStuckLines, kBootTimeout + kStuckLines * kPassTimeout)) << board->console();
  const auto lines = telemetry_lines(board->console());
  for (std::size_t i = 0; i < kStuckLines; ++i) EXPECT_EQ(lines[i].rfind(c.line_start, 0), 0u) << lines[i];

  const auto stuck = c.faults.size();
  for (std::size_t n = 1; n < kStuckLines; ++n) {
    const Picos pass = ends.line(n + 1) - ends.line(n);
    EXPECT_GE(pass, kShortPassMin + stuck * kPollTimeoutMin) << "pass " << n + 1;
    EXPECT_LE(pass, kShortPassMax + stuck * kPollTimeoutMax) << "pass " << n + 1;
  }
  EXPECT_FALSE(board->halt());
}

INSTANTIATE_TEST_SUITE_P(Faults, StuckConverter,
                         ::testing::Values(StuckConverterCase{"Adc2", {Fault::Adc2NeverEnds}, "ADC2: 0, ADC3: 4095, "},
                                           StuckConverterCase{"Adc3", {Fault::Adc3NeverEnds}, "ADC2: 4095, ADC3: 0, "},
                                           StuckConverterCase{"Both",
                                                              {Fault::Adc2NeverEnds, Fault::Adc3NeverEnds},
                                                              "ADC2: 0, ADC3: 0, "}),
                         [](const auto& info) { return info.param.name; });

TEST(StuckConverterLater, LeavesThePreviousSampleWhileTheOtherFollowsItsInput) {
  BoardSettings settings;
  settings.analog_pc4 = constant(kFullScaleVolts);
  auto board = boot_to_banner(settings);
  ASSERT_TRUE(run_until_lines(*board, 1, kPassTimeout));

  board->inject(Fault::Adc2NeverEnds);
  board->set_analog("PC4", constant(0.0));
  board->set_analog("PB1", constant(kFullScaleVolts));
  // A timed-out poll must not be followed by a read of the result.
  auto results_read = std::make_shared<std::array<unsigned, 2>>();
  board->bus().watch([results_read](const sim::Bus::Access& a) {
    if (a.write) return;
    if (a.address == adc::kAdc2Base + adc::DR) ++(*results_read)[0];
    if (a.address == adc::kAdc3Base + adc::DR) ++(*results_read)[1];
  });
  ASSERT_TRUE(run_until_lines(*board, 3, 2 * kPassTimeout));
  const auto lines = telemetry_lines(board->console());
  EXPECT_EQ(lines[0].rfind("ADC2: 4095, ADC3: 0, ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[2].rfind("ADC2: 4095, ADC3: 4095, ", 0), 0u) << lines[2];
  EXPECT_EQ((*results_read)[0], 0u);
  EXPECT_GT((*results_read)[1], 0u);
}

struct SpiFailureCase {
  std::string name;
  std::string select;         // chip select of the exchange that fails
  std::string other_select;
  std::string sent_of_line;   // the pieces of the line already on the console
};

void PrintTo(const SpiFailureCase& c, std::ostream* os) { *os << c.name; }

class SpiFailure : public ::testing::TestWithParam<SpiFailureCase> {};

// The fault is injected in the second pass while the device is selected and its exchange is
// about to start.
TEST_P(SpiFailure, HaltsWithTheLineIncompleteAndTheDeviceSelected) {
  const SpiFailureCase& c = GetParam();
  auto board = boot_to_banner();
  ASSERT_TRUE(run_until_lines(*board, 1, kPassTimeout));
  board->run_until([&] { return board->net_level(c.select) == Level::Low; }, kPassTimeout);
  ASSERT_EQ(board->net_level(c.select), Level::Low);
  board->inject(Fault::SpiModeFault);

  const auto result = board->run_for(kPassTimeout);
  ASSERT_EQ(result.reason, sim::board::RunResult::Reason::Halted);
  const auto halt = board->halt();
  ASSERT_TRUE(halt);
  EXPECT_EQ(halt->kind, Halt::Kind::ErrorHandler) << halt->why;
  EXPECT_TRUE(halt->interrupts_masked);
  ASSERT_TRUE(halt->caller);
  EXPECT_EQ(halt->caller->rfind("main", 0), 0u) << *halt->caller;

  EXPECT_EQ(telemetry_lines(board->console()).size(), 1u);
  EXPECT_EQ(unfinished_line(board->console()), c.sent_of_line);
  EXPECT_EQ(board->net_level(c.select), Level::Low);
  EXPECT_EQ(board->net_level(c.other_select), Level::High);

  // It stays that way: nothing more is sent and nothing is deselected.
  const std::string console = board->console();
  board->run_for(kPassTimeout);
  EXPECT_EQ(board->console(), console);
  EXPECT_EQ(board->net_level(c.select), Level::Low);
}

INSTANTIATE_TEST_SUITE_P(
    ModeFault, SpiFailure,
    ::testing::Values(SpiFailureCase{"Accelerometer", "ACC_CS", "FLASH_CS", "ADC2: 0, ADC3: 0, IR:0\t"},
                      SpiFailureCase{"Flash", "FLASH_CS", "ACC_CS", "ADC2: 0, ADC3: 0, IR:0\tACC WHO_AM_I: 33\t"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace torval::test::telemetry
