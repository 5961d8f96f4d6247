// What a run sends out besides the console on stdout: the VCD trace, the JSON summary and
// the pseudo terminal. All are checked and opened before the board runs (nothing is truncated
// while another output may still be refused), and closed (trace finished, link removed) when
// the run ends. Write failures are reported through tools/output_failure.hpp.
#pragma once

#include <memory>
#include <string>

#include "options.hpp"
#include "tools/outputs/output_file.hpp"
#include "tools/outputs/pty_port.hpp"
#include "tools/outputs/vcd_writer.hpp"
#include "tools/runs/session.hpp"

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
  // Writes the summary to its file, or to stdout for "-".
  void write_summary(const std::string& text);

 private:
  std::unique_ptr<tools::PtyPort> pty_;
  std::unique_ptr<tools::OutputFile> vcd_file_;
  std::unique_ptr<tools::VcdWriter> vcd_;
  std::unique_ptr<tools::OutputFile> json_file_;
  bool json_stdout_ = false;
};

}  // namespace torval::app
