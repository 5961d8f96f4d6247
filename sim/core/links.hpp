// A model's collaborators held by reference (the scheduler, the lines it drives, the
// registers' clock tree) are wiring, not state. A model keeps them in a plain struct of
// references and takes it as a private Unassigned<> base, whose assignment leaves them
// alone, so that the model's defaulted copy assignment puts a snapshot's state back (every
// other member) and keeps the wiring. A reference member in the model itself would make that
// assignment deleted: the board's snapshot then does not compile.
#pragma once

#include "core/time.hpp"

namespace torval::sim {

template <class Links>
struct Unassigned : Links {
  Unassigned(const Links& links) : Links(links) {}  // NOLINT: built from the braced links
  Unassigned(const Unassigned&) = default;
  Unassigned& operator=(const Unassigned&) { return *this; }
};

// The one link most parts have: the board's clock, to read the time.
struct ClockLink {
  const Scheduler& clock_;
};

}  // namespace torval::sim
