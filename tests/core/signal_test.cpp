#include "core/signal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/circuit.hpp"

using namespace torval::sim;

namespace {

TEST(Signal, EverySubscriberHearsEachEmitInSubscriptionOrderWithItsArguments) {
  Signal<unsigned, bool> edges;
  std::vector<std::string> heard;
  for (const char* who : {"first", "second", "third"})
    edges.subscribe([&heard, who](unsigned pin, bool rising) {
      heard.push_back(std::string(who) + ":" + std::to_string(pin) + (rising ? "+" : "-"));
    });
  edges.emit(3, true);
  edges.emit(7, false);
  EXPECT_EQ(heard, (std::vector<std::string>{"first:3+", "second:3+", "third:3+", "first:7-", "second:7-",
                                             "third:7-"}));
}

TEST(Signal, WithoutSubscribersEmitDoesNothing) {
  Signal<> quiet;
  EXPECT_EQ(quiet.subscribers(), 0u);
  quiet.emit();
}

// The hottest users: a pin tells its subscribers once per change of its node's level, not for
// a drive that leaves the level as it was.
TEST(Signal, PinSubscribersHearOnlyChangesOfTheNodeLevelInOrder) {
  Scheduler clock;
  Circuit circuit(clock);
  Pin driver("driver"), a("a"), b("b");
  circuit.connect("n", driver);
  circuit.connect("n", a);
  circuit.connect("n", b);
  std::vector<std::string> heard;
  a.on_change([&](Level l) { heard.push_back(std::string("a=") + to_string(l)); });
  b.on_change([&](Level l) { heard.push_back(std::string("b=") + to_string(l)); });
  a.on_change([&](Level l) { heard.push_back(std::string("a2=") + to_string(l)); });
  std::vector<std::string> nets;
  circuit.on_any_change([&](const Net& n) { nets.push_back(n.name() + "=" + to_string(n.level())); });

  driver.drive(true);
  driver.drive(Drive::PullUp);  // still high: nobody hears it
  driver.drive(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"a=high", "a2=high", "b=high", "a=low", "a2=low", "b=low"}));
  EXPECT_EQ(nets, (std::vector<std::string>{"n=high", "n=low"}));
}

}  // namespace
