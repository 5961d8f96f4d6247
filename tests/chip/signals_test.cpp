#include "chip/signals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/settable_clock_tree.hpp"

using namespace torval::sim::chip;

namespace {

// An alternate-function output tells the pin multiplexer of every change of level or of
// whether it drives, and of nothing else: a peripheral rewriting the same level (a UART's
// stop bit after a one) must not cost the board a pin re-resolution.
TEST(ChipSignals, AfOutputNotifiesChangesOfLevelOrDriveOnly) {
  AfOutput out;
  std::vector<std::string> heard;
  out.on_change([&] { heard.push_back(std::string("mux:") + (out.enabled() ? "" : "off ") + (out.level() ? "1" : "0")); });
  out.on_change([&] { heard.push_back("probe"); });
  out.set(false);  // as it was
  out.set(true);
  out.set(true);
  out.set_enabled(true);  // as it was
  out.set_enabled(false);
  out.set(false);  // level still follows while not driven
  EXPECT_EQ(heard, (std::vector<std::string>{"mux:1", "probe", "mux:off 1", "probe", "mux:off 0", "probe"}));
}

TEST(ChipSignals, IrqLineTellsEachChangeOfItsLevelWithTheNewLevel) {
  IrqLine line;
  std::vector<std::string> heard;
  line.on_change([&](bool active) { heard.push_back(std::string("nvic:") + (active ? "1" : "0")); });
  line.on_change([&](bool active) { heard.push_back(std::string("trace:") + (active ? "1" : "0")); });
  for (bool level : {false, true, true, false, false, true}) line.set(level);
  EXPECT_EQ(heard, (std::vector<std::string>{"nvic:1", "trace:1", "nvic:0", "trace:0", "nvic:1", "trace:1"}));
  EXPECT_TRUE(line.active());
}

// The input side is told whenever its sample may have changed, even to the same value: the
// receiver decides from sample(), so a reconnection is never missed.
TEST(ChipSignals, AfInputPassesEveryChangeNoticeOnAndSamplesItsSource) {
  AfInput in;
  EXPECT_FALSE(in.sample().has_value()) << "not connected: reads nothing";
  bool pin = true;
  in.connect([&] { return std::optional<bool>(pin); });
  std::vector<std::optional<bool>> seen;
  in.on_change([&] { seen.push_back(in.sample()); });
  in.changed();
  pin = false;
  in.changed();
  in.changed();
  EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false, false}));
}

TEST(ChipSignals, ClockTreeChangeReachesPeripheralsInTheOrderTheyWereBuilt) {
  torval::sim::chip::testing::SettableClockTree clocks;
  std::string order;
  for (char peripheral : {'U', 'S', 'T', 'A'}) clocks.on_change([&order, peripheral] { order += peripheral; });
  clocks.changed();
  clocks.changed();
  EXPECT_EQ(order, "USTAUSTA");
}

}  // namespace
