// What users type on the command line and in scenarios: durations, settings, analog sources.
#include <gtest/gtest.h>

#include <fstream>

#include "command.hpp"
#include "tools/board_options.hpp"
#include "tools/input_error.hpp"
#include "tools/units.hpp"

using namespace torval;
using namespace torval::tools;
using sim::board::AnalogSetting;
using sim::board::BoardSettings;

// Every accepted spelling must equal the sim helper's value. Units s, ms, us and ns are accepted,
// along with decimals and surrounding spaces; for example, 0.0001 ms is 0.0001 × 1000000 ns = 100
// ns.
TEST(Units, DurationsInEveryUnitAndTheirMistakes) {
  const std::vector<std::pair<std::string, sim::Picos>> good{
      {"10s", sim::seconds(10)}, {"150ms", sim::ms(150)}, {"2.5s", sim::ms(2500)},
      {"5us", sim::us(5)},       {"20ns", sim::ns(20)},   {" 1 ms ", sim::ms(1)},
      {"0.0001ms", sim::ns(100)}};
  for (const auto& [text, picos] : good) EXPECT_EQ(parse_duration(text), picos) << text;

  // A bare number is refused: "10" could be seconds or milliseconds (Wokwi takes ms).
  for (const char* bad : {"10", "", "s", "ten s", "-1s", "1h", "1 m s", "1e400s", "nans"})
    EXPECT_THROW(parse_duration(bad), InputError) << bad;
}

// Unlike a duration, a bare frequency is accepted as hertz, while zero is refused. Bytes may be
// decimal or hex with 0x or 0X, from 0 to 255, so "0x100" and "256" are each one past the range.
TEST(Units, FrequenciesBytesAndSwitches) {
  EXPECT_DOUBLE_EQ(parse_frequency("5Hz"), 5.0);
  EXPECT_DOUBLE_EQ(parse_frequency("2.5kHz"), 2500.0);
  EXPECT_DOUBLE_EQ(parse_frequency("7"), 7.0);
  EXPECT_THROW(parse_frequency("0Hz"), InputError);
  EXPECT_THROW(parse_frequency("5 Hertz"), InputError);

  EXPECT_EQ(parse_byte("0x07"), 0x07);
  EXPECT_EQ(parse_byte("0XFF"), 0xFF);
  EXPECT_EQ(parse_byte("51"), 51);
  for (const char* bad : {"0x100", "256", "0x", "7g", "", "-1"}) EXPECT_THROW(parse_byte(bad), InputError) << bad;

  EXPECT_TRUE(parse_switch("high"));
  EXPECT_FALSE(parse_switch("off"));
  EXPECT_THROW(parse_switch("maybe"), InputError);
}

// Each key of apply_assignment must land in its own BoardSettings field. An analog input can be
// set either through "analog.<pin>=" or through apply_analog_assignment without that prefix.
TEST(BoardOptions, EverySettingKeyReachesItsField) {
  BoardSettings s;
  apply_assignment(s, "accelerometer.identity=0x07");
  // Six hex digits become three bytes in the order written: C2, 20, 17.
  apply_assignment(s, "flash.identity=C22017");
  apply_assignment(s, "infrared=high");
  apply_assignment(s, "buttons=active-high");
  apply_assignment(s, "led-bar.stages=10");
  apply_assignment(s, "stepper.steps-per-rev=48");
  apply_assignment(s, "vref=3.0");
  apply_assignment(s, "strict=on");
  apply_assignment(s, "fast-forward=off");
  apply_assignment(s, "analog.PB1=0.5");
  // A sine source is written as offset,amplitude,frequency; here that is 1.65 V, 1.0 and 5 Hz.
  apply_analog_assignment(s, "PC4=sine:1.65,1.0,5Hz");

  EXPECT_EQ(s.accelerometer_identity, 0x07);
  EXPECT_EQ(s.flash_identity, (std::array<std::uint8_t, 3>{0xC2, 0x20, 0x17}));
  EXPECT_TRUE(s.infrared_high);
  EXPECT_FALSE(s.button_released_high);
  EXPECT_EQ(s.led_bar_stages, 10u);
  EXPECT_EQ(s.steps_per_revolution, 48u);
  EXPECT_DOUBLE_EQ(s.vref, 3.0);
  EXPECT_TRUE(s.strict);
  EXPECT_FALSE(s.fast_forward);
  EXPECT_EQ(s.analog_pb1.kind, AnalogSetting::Kind::Constant);
  EXPECT_DOUBLE_EQ(s.analog_pb1.volts, 0.5);
  EXPECT_EQ(s.analog_pc4.kind, AnalogSetting::Kind::Sine);
  EXPECT_DOUBLE_EQ(s.analog_pc4.volts, 1.65);
  EXPECT_DOUBLE_EQ(s.analog_pc4.amplitude, 1.0);
  EXPECT_DOUBLE_EQ(s.analog_pc4.frequency_hz, 5.0);

  // The usual wiring (pull-up, key to ground) is the default and "active-low".
  apply_assignment(s, "buttons=active-low");
  EXPECT_TRUE(s.button_released_high);
}

TEST(BoardOptions, AnalogSourcesFromFilesAndWaveforms) {
  test::TempDir dir;
  const auto csv = dir / "samples.csv";
  std::ofstream(csv) << "0.0\n1.0\n";
  // A file source takes a path, a sample rate and an optional loop flag; the CSV must exist, since
  // a missing file is refused as "not found".
  const AnalogSetting f = parse_analog("file:" + csv.string() + ",1kHz,loop");
  EXPECT_EQ(f.kind, AnalogSetting::Kind::File);
  EXPECT_EQ(f.file, csv.string());
  EXPECT_DOUBLE_EQ(f.sample_rate_hz, 1000.0);
  EXPECT_TRUE(f.loop);

  EXPECT_EQ(parse_analog("square:1,0.5,10Hz").kind, AnalogSetting::Kind::Square);
  EXPECT_EQ(parse_analog("triangle:1,0.5,10Hz").kind, AnalogSetting::Kind::Triangle);
  EXPECT_EQ(parse_analog("sawtooth:1,0.5,10Hz").kind, AnalogSetting::Kind::Sawtooth);
  // A millivolt value is converted to volts: 1650 mV becomes 1.65.
  EXPECT_DOUBLE_EQ(parse_analog("1650mV").volts, 1.65);
}

// Each assignment must throw an InputError whose text contains the case's phrase. An assignment
// that is accepted is reported through ADD_FAILURE.
TEST(BoardOptions, BadSettingsSayWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"colour=blue", "unknown setting \"colour\""},
      {"accelerometer.identity=0x123", "bad byte"},
      {"flash.identity=EF40", "bad flash identity"},
      {"flash.identity=EF40GG", "bad flash identity"},
      {"buttons=sideways", "bad button polarity"},
      {"led-bar.stages=0", "bad count"},
      {"analog.PA0=1.0", "not an analog input"},
      {"analog.PC4=--1", "must not be negative"},
      {"analog.PC4=sine:1.65,1.0", "offset, amplitude and frequency"},
      {"analog.PC4=noise:1,2,3Hz", "unknown analog source"},
      {"analog.PB1=file:/no/such/file.csv", "not found"},
      {"strict", "expected key=value"},
  };
  for (const auto& [assignment, message] : cases) {
    // A fresh BoardSettings is used per case, so no earlier assignment affects the next one.
    BoardSettings s;
    try {
      apply_assignment(s, assignment);
      ADD_FAILURE() << assignment << " was accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << assignment << ": " << e.what();
    }
  }
}
