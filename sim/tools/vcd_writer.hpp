// A Value Change Dump of every net of the board: the capture a logic analyser on every
// pin would make, for GTKWave, PulseView and sigrok-cli.
//
// Only 1-bit wires, one per net, named after the net: sigrok's VCD input stops at the first
// vector. The timescale is 10 ns (times rounded), fine enough for the 2 MHz SPI clock and
// the 38400 baud UART. sigrok reads only 0 and 1, so a net that floats or is in conflict
// keeps the last 0/1 level it had (0 before it was ever driven); pulled nets resolve to a
// level of their own. `#0` follows `$dumpvars`, so decoding starts at time zero.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/circuit.hpp"

namespace torval::tools {

class VcdWriter {
 public:
  static constexpr sim::Picos kTimescale = sim::ns(10);

  // Writes the header and every net's present level, then follows every change of `circuit`.
  // `out` must stay open until finish().
  VcdWriter(sim::Circuit& circuit, std::ostream& out);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Writes what is pending and a last timestamp at `end`, so viewers and decoders see the
  // trace up to there; later changes are not written.
  void finish(sim::Picos end);

  std::uint64_t changes_written() const;

  // VCD identifier of the n-th net ("!", "\"", ... then two characters).
  static std::string identifier(std::size_t n);
  // Net name as a VCD reference: letters, digits and '_' only.
  static std::string reference(const std::string& net_name);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace torval::tools
