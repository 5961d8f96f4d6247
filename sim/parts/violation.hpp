// A misuse of a part that the real device would punish (a protocol or timing violation),
// recorded with the virtual time at which the part saw it.
#pragma once

#include <string>

#include "core/text.hpp"
#include "core/time.hpp"

namespace torval::sim::parts {

struct PartViolation {
  Picos time;
  std::string part;  // the part's instance name
  std::string what;  // one sentence, e.g. "MOSI changed 2 ns before the SCK rising edge"
};

// A byte or a 9-bit word as the messages print it: "0x3F".
inline std::string hex(unsigned value) { return sim::hex(value, 2); }

}  // namespace torval::sim::parts
