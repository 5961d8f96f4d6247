// Pacing virtual time to the wall clock: the wait for a slice at any speed a user may give.
#include <gtest/gtest.h>

#include "tools/runs/pacer.hpp"

TEST(Pacer, WaitsAtAnySpeedNeverOverflowIntoThePast) {
  using torval::tools::Pacer;
  EXPECT_EQ(Pacer::wall_time(torval::sim::seconds(1), 2.0), std::chrono::milliseconds(500));
  for (double speed : {1e-13, 1e-300, 4.9e-324})
    EXPECT_GE(Pacer::wall_time(torval::sim::ms(10), speed), std::chrono::hours(24 * 365)) << speed;
}
