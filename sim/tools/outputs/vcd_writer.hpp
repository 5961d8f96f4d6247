// A Value Change Dump of every net of the board: the capture a logic analyser on every
// pin would make, for GTKWave, PulseView and sigrok-cli.
//
// Only 1-bit wires, one per net, named after the net: sigrok's VCD input stops at the first
// vector. Times are rounded to the timescale (the resolution). A net nothing drives is `z`,
// one in conflict `x`; pulled nets resolve to a level of their own. `#0` follows `$dumpvars`,
// so decoding starts at time zero.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/circuit.hpp"

namespace torval::tools {

class VcdWriter {
 public:
  // The fastest edges on the board are the SPI clock's (2 MHz: 250 ns apart); 100 ns keeps
  // two samples between them, and a viewer or decoder reads ten times fewer samples than at
  // 10 ns. UART at 38400 baud and SPI decode from it.
  static constexpr sim::Picos kDefaultResolution = sim::ns(100);

  // Writes the header and every net's present level, then follows every change of `circuit`.
  // `out` must stay open until finish(). `resolution` is one of those VCD can name (see
  // timescale_name).
  VcdWriter(sim::Circuit& circuit, std::ostream& out, sim::Picos resolution = kDefaultResolution);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Writes what is pending and a last timestamp at `end`, so viewers and decoders see the
  // trace up to there; later changes are not written.
  void finish(sim::Picos end);

  std::uint64_t changes_written() const;

  // "10ns", "1us": 1, 10 or 100 of s, ms, us, ns or ps; nothing for a time VCD cannot name.
  static std::optional<std::string> timescale_name(sim::Picos resolution);

  // VCD identifier of the n-th net ("!", "\"", ... then two characters).
  static std::string identifier(std::size_t n);
  // Net name as a VCD reference: letters, digits and '_' only.
  static std::string reference(const std::string& net_name);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace torval::tools
