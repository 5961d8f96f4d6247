// What a run sends out besides the console on stdout: the VCD trace and the pseudo terminal.
// Opened before the board runs, closed (trace finished, link removed) when the run ends.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "options.hpp"
#include "tools/pty_port.hpp"
#include "tools/session.hpp"
#include "tools/vcd_writer.hpp"

namespace torval::app {

class Outputs {
 public:
  // Throws tools::InputError when a file or the pty cannot be opened.
  Outputs(const Options& options, sim::board::Board& board, tools::Session& session);
  ~Outputs();

  // Path of the pty's slave side (and link), "" without --pty.
  std::string serial_port() const;
  // Finishes the trace at the present time.
  void finish(sim::Picos now);

 private:
  std::vector<char> vcd_buffer_;  // first: the stream below writes into it until it is gone
  std::unique_ptr<std::ofstream> vcd_file_;
  std::unique_ptr<tools::VcdWriter> vcd_;
  std::unique_ptr<tools::PtyPort> pty_;
};

}  // namespace torval::app
