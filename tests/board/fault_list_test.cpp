// The faults the board offers come from the models' declarations, named after the instance:
// the names stay the ones --inject, scenarios and the debugger have always taken, each fault
// is there once, and each says what it does and when.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "board/board.hpp"

namespace {

using torval::sim::board::Fault;

TEST(FaultList, ModelsDeclarationsNamedAfterTheirInstance) {
  const std::pair<Fault, std::string> kNames[] = {
      {Fault::PllNeverLocks, "pll-never-locks"},
      {Fault::ClockSwitchStuck, "clock-switch-stuck"},
      {Fault::UartEnableAckStuck, "uart-enable-ack-stuck"},
      {Fault::SpiModeFault, "spi-mode-fault"},
      {Fault::Adc2NeverEnds, "adc2-never-ends"},
      {Fault::Adc3NeverEnds, "adc3-never-ends"},
      {Fault::AccelerometerSilent, "accelerometer-silent"},
      {Fault::FlashSilent, "flash-silent"},
  };
  const auto& faults = torval::sim::board::faults();
  ASSERT_EQ(faults.size(), std::size(kNames));
  std::set<Fault> seen;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    SCOPED_TRACE(kNames[i].second);
    EXPECT_EQ(faults[i].fault, kNames[i].first);
    EXPECT_EQ(faults[i].name, kNames[i].second);
    EXPECT_FALSE(faults[i].help.empty());
    EXPECT_FALSE(faults[i].applies.empty());
    EXPECT_TRUE(seen.insert(faults[i].fault).second);
  }
}

}  // namespace
