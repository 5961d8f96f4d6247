// The analog source as a converter input sees it: the node's voltage at the instant it is read.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/analog_source.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

constexpr double kTolerance = 1e-9;

struct AnalogBench : ::testing::Test {
  Scheduler clock;
  Circuit circuit{clock};
  AnalogSource source{clock, "AIN1"};
  Pin adc{"U1.PC4"};  // the converter's input

  AnalogBench() {
    circuit.connect("AIN_PC4", source.out);
    circuit.connect("AIN_PC4", adc);
  }
  double read_at(Picos t) {
    clock.advance_to(t);
    return adc.voltage().value();
  }
  void load(const std::string& text, SampleOptions options = {}) {
    std::istringstream in(text);
    source.load_samples(in, "samples.csv", options);
  }
};

}  // namespace

TEST_F(AnalogBench, ConstantLevelAndItsExpectedCode) {
  source.set_constant(1.2);
  EXPECT_DOUBLE_EQ(adc.voltage().value(), 1.2);
  EXPECT_EQ(adc.level(), Level::Low);
  EXPECT_EQ(source.expected_code(), 1489u);  // 1.2 / 3.3 * 4096 = 1489.45
  EXPECT_TRUE(source.clamps().empty());

  source.set_constant(3.0);
  EXPECT_EQ(adc.level(), Level::High);
}

TEST_F(AnalogBench, ClampsToTheRailsAndRecordsEachExcursion) {
  clock.advance_to(us(5));
  source.set_constant(5.0);
  EXPECT_DOUBLE_EQ(adc.voltage().value(), 3.3);
  source.set_constant(-0.4);
  EXPECT_DOUBLE_EQ(adc.voltage().value(), 0.0);
  ASSERT_EQ(source.clamps().size(), 2u);
  EXPECT_EQ(source.clamps()[0].time, us(5));
  EXPECT_DOUBLE_EQ(source.clamps()[0].requested, 5.0);
  EXPECT_DOUBLE_EQ(source.clamps()[0].applied, 3.3);

  // A sine over the top rail: one record per excursion, however often it is read.
  source.set_waveform({Waveform::Shape::Sine, 1000.0, 2.0, 1.65, 0.0});
  const Picos start = clock.now();
  EXPECT_DOUBLE_EQ(read_at(start + us(250)), 3.3);
  EXPECT_DOUBLE_EQ(read_at(start + us(260)), 3.3);
  EXPECT_NEAR(read_at(start + us(500)), 1.65, 1e-6);
  EXPECT_DOUBLE_EQ(read_at(start + us(1250)), 3.3);
  EXPECT_EQ(source.clamps().size(), 4u);
}

TEST(AnalogSourceCodes, IdealConverterTransitions) {
  const double lsb = 3.3 / 4096;
  struct Case {
    double volts;
    std::uint32_t code;
  };
  for (const Case c : {Case{0.0, 0}, Case{-1.0, 0}, Case{0.49 * lsb, 0}, Case{0.51 * lsb, 1}, Case{1.65, 2048},
                       Case{3.3 - lsb, 4095}, Case{3.3, 4095}, Case{4.0, 4095}})
    EXPECT_EQ(AnalogSource::code_for(c.volts, 3.3), c.code) << c.volts << " V";
  EXPECT_EQ(AnalogSource::code_for(3.3, 3.3, 10), 1023u);
}

TEST_F(AnalogBench, WaveformsAreFunctionsOfTimeFromWhenTheyAreSet) {
  struct Case {
    Waveform::Shape shape;
    double phase;     // fraction of a period after the start
    double expected;  // in units of the amplitude, around the offset
  };
  const Case cases[] = {
      {Waveform::Shape::Sine, 0.0, 0.0},      {Waveform::Shape::Sine, 0.25, 1.0},
      {Waveform::Shape::Sine, 0.75, -1.0},    {Waveform::Shape::Triangle, 0.125, 0.5},
      {Waveform::Shape::Triangle, 0.5, 0.0},  {Waveform::Shape::Triangle, 0.875, -0.5},
      {Waveform::Shape::Square, 0.1, 1.0},    {Waveform::Shape::Square, 0.6, -1.0},
      {Waveform::Shape::Sawtooth, 0.25, -0.5}, {Waveform::Shape::Sawtooth, 0.75, 0.5},
  };
  const Picos period = ms(100);  // 10 Hz
  for (const Case& c : cases) {
    clock.advance_to(clock.now() + ms(3));  // the phase counts from the moment the waveform is set
    source.set_waveform({c.shape, 10.0, 1.0, 1.65, 0.0});
    const Picos start = clock.now();
    const Picos at = start + period + static_cast<Picos>(c.phase * period);  // one whole period later
    EXPECT_NEAR(read_at(at), 1.65 + c.expected, kTolerance) << "shape " << int(c.shape) << " phase " << c.phase;
    EXPECT_NEAR(source.volts_at(at), 1.65 + c.expected, kTolerance);
  }

  // A phase of 90 degrees starts a sine at its peak.
  source.set_waveform({Waveform::Shape::Sine, 10.0, 1.0, 1.65, 90.0});
  EXPECT_NEAR(adc.voltage().value(), 2.65, kTolerance);
}

TEST_F(AnalogBench, PlaysTimedSamplesHoldingEachUntilTheNext) {
  load("# recorded on the bench\ntime_s,volts\n0.0, 0.5\n0.010,1.0\n\n0.030,2.0\n");
  const Picos start = clock.now();
  EXPECT_DOUBLE_EQ(read_at(start + ms(9)), 0.5);
  EXPECT_DOUBLE_EQ(read_at(start + ms(10)), 1.0);
  EXPECT_DOUBLE_EQ(read_at(start + ms(29)), 1.0);
  EXPECT_DOUBLE_EQ(read_at(start + ms(31)), 2.0);
  EXPECT_DOUBLE_EQ(read_at(start + ms(500)), 2.0);  // the last sample holds

  // Looping: the last sample lasts as long as the interval before it, so the loop is 50 ms.
  load("0,0.5\n0.010,1.0\n0.030,2.0\n", {0.0, true});
  const Picos loop_start = clock.now();
  EXPECT_DOUBLE_EQ(read_at(loop_start + ms(49)), 2.0);
  EXPECT_DOUBLE_EQ(read_at(loop_start + ms(51)), 0.5);
  EXPECT_DOUBLE_EQ(read_at(loop_start + ms(61)), 1.0);
}

TEST_F(AnalogBench, PlaysPlainVoltagesAtTheirSampleRate) {
  load("volts\n0.1\n0.2\n0.3\n", {1000.0, true});
  const Picos start = clock.now();
  EXPECT_DOUBLE_EQ(read_at(start + us(500)), 0.1);
  EXPECT_DOUBLE_EQ(read_at(start + us(1500)), 0.2);
  EXPECT_DOUBLE_EQ(read_at(start + us(2999)), 0.3);
  EXPECT_DOUBLE_EQ(read_at(start + us(3000)), 0.1);
}

TEST_F(AnalogBench, MalformedFilesNameTheLine) {
  struct Case {
    const char* text;
    double rate;
    std::size_t line;
    const char* problem;
  };
  const Case cases[] = {
      {"0,1.0\n0.1,abc\n", 0, 2, "'abc' is not a number"},
      {"time_s,volts\n0,1\n\n0.1\n", 0, 4, "found 1 values where line 2 has 2"},
      {"0,1\n0.2,1\n0.1,2\n", 0, 3, "time 0.1 s is not after the previous sample's 0.2 s"},
      {"0,1\n0.2,1\n0.2,2\n", 0, 3, "is not after"},
      {"1,2,3\n", 0, 1, "found 3 values"},
      {"-1,0.5\n", 0, 1, "negative"},
      {"0,nan\n", 0, 1, "not a finite number"},
      {"volts\n1.0\nvolts\n", 1000, 3, "'volts' is not a number"},
      {"# only a comment\n\n", 1000, 0, "no samples"},
      {"1.0\n2.0\n", 0, 0, "sample rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      load(c.text, {c.rate, false});
      ADD_FAILURE() << "no error";
    } catch (const SampleFileError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
      const std::string where = c.line ? "samples.csv:" + std::to_string(c.line) + ": " : "samples.csv: ";
      EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
    }
  }
}

TEST_F(AnalogBench, LoadsAFileByPath) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "analog_source_test.csv";
  std::ofstream(path) << "time_s,volts\r\n0,0.25\r\n0.5,x\r\n";
  try {
    source.load_samples(path.string(), {});
    ADD_FAILURE() << "no error";
  } catch (const SampleFileError& e) {
    EXPECT_EQ(e.source(), path.string());
    EXPECT_EQ(e.line(), 3u);
  }
  std::ofstream(path) << "0,0.25\n";
  source.load_samples(path.string(), {});
  EXPECT_DOUBLE_EQ(adc.voltage().value(), 0.25);
  std::filesystem::remove(path);

  EXPECT_THROW(source.load_samples("/nonexistent/samples.csv", {}), SampleFileError);
}
