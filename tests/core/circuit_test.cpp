#include <gtest/gtest.h>

#include "core/circuit.hpp"

using namespace torval::sim;

struct CircuitTest : ::testing::Test {
  Scheduler clock;
  Circuit circuit{clock};
};

TEST_F(CircuitTest, ResolvesStrongOverWeakAndFloatsUndriven) {
  Pin out("U1.PA8"), pull("R1"), in("K1.col");
  circuit.connect("COL1", out);
  circuit.connect("COL1", in);
  EXPECT_EQ(in.level(), Level::Floating);
  EXPECT_EQ(in.voltage(), std::nullopt);
  circuit.connect("COL1", pull);
  pull.drive(Drive::PullUp);
  EXPECT_EQ(in.level(), Level::High);
  out.drive(Drive::Low);
  EXPECT_EQ(in.level(), Level::Low);
  EXPECT_EQ(in.voltage(), 0.0);
  out.drive(Drive::None);
  EXPECT_EQ(in.level(), Level::High);
  EXPECT_TRUE(circuit.contentions().empty());
}

TEST_F(CircuitTest, ListenersHearLevelChangesOnly) {
  Pin out("U1.PC5"), coil("M1.A");
  circuit.connect("COIL_A", out);
  circuit.connect("COIL_A", coil);
  std::vector<Level> heard;
  coil.on_change([&](Level l) { heard.push_back(l); });
  out.drive(Drive::High);
  out.drive(Drive::High);
  out.drive(Drive::Low);
  EXPECT_EQ(heard, (std::vector<Level>{Level::High, Level::Low}));
}

TEST_F(CircuitTest, ClosedSwitchJoinsNetsAndShortBetweenDriversIsAContention) {
  Pin col1("U1.PA8"), col2("U1.PA9"), row("U1.PB11");
  circuit.connect("COL1", col1);
  circuit.connect("COL2", col2);
  circuit.connect("ROW1", row);
  row.drive(Drive::PullDown);
  Switch key1(circuit.net("ROW1"), circuit.net("COL1"), "key 1");
  Switch key2(circuit.net("ROW1"), circuit.net("COL2"), "key 2");
  col1.drive(Drive::High);
  col2.drive(Drive::Low);
  EXPECT_EQ(row.level(), Level::Low);
  key1.set(true);
  EXPECT_EQ(row.level(), Level::High);
  EXPECT_TRUE(circuit.contentions().empty());

  clock.advance_to(us(7));
  key2.set(true);
  EXPECT_EQ(row.level(), Level::Conflict);
  ASSERT_EQ(circuit.contentions().size(), 1u);
  const Contention& c = circuit.contentions()[0];
  EXPECT_EQ(c.time, us(7));
  EXPECT_NE(c.net.find("ROW1"), std::string::npos);
  EXPECT_EQ(c.drivers, (std::vector<std::string>{"U1.PA8=high", "U1.PA9=low"}));

  // Recorded once while it lasts; gone when the key is released.
  col2.drive(Drive::Low);
  key2.set(false);
  EXPECT_EQ(row.level(), Level::High);
  EXPECT_EQ(circuit.net("COL2").level(), Level::Low);
  EXPECT_EQ(circuit.contentions().size(), 1u);
}

TEST_F(CircuitTest, AnalogSourceGivesVoltageAndDigitalLevel) {
  Pin src("AIN1"), adc("U1.PC4");
  circuit.connect("AIN_PC4", src);
  circuit.connect("AIN_PC4", adc);
  src.drive_analog(1.0);
  EXPECT_EQ(adc.voltage(), 1.0);
  EXPECT_EQ(adc.level(), Level::Low);
  src.drive_analog(3.0);
  EXPECT_EQ(adc.level(), Level::High);
}

TEST_F(CircuitTest, WaveformSourceIsEvaluatedWhenRead) {
  Pin src("AIN2"), adc("U1.PB1");
  circuit.connect("AIN_PB1", src);
  circuit.connect("AIN_PB1", adc);
  src.drive_analog([this] { return to_seconds(clock.now()) * 1000.0; });  // 1 V per ms
  clock.advance_to(ms(2));
  EXPECT_DOUBLE_EQ(*adc.voltage(), 2.0);
  clock.advance_to(us(2500));
  EXPECT_DOUBLE_EQ(*adc.voltage(), 2.5);
}
