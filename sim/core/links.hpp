// A model's collaborators held by reference (the scheduler, the lines it drives, the
// registers' clock tree) are wiring, not state. A model keeps them in a base like these,
// whose assignment leaves them alone, so that the model's defaulted copy assignment puts a
// snapshot's state back (every other member) and keeps the wiring. A reference member in
// the model itself would make that assignment deleted: the snapshot then does not compile.
#pragma once

#include "core/time.hpp"

namespace torval::sim {

// The one link most parts have: the board's clock, to read the time.
struct ClockLink {
  const Scheduler& clock_;
  ClockLink& operator=(const ClockLink&) { return *this; }
};

}  // namespace torval::sim
