#include "outputs.hpp"

#include <cstdio>

#include "tools/outputs/output_failure.hpp"

namespace torval::app {

namespace {
// Traces are written change by change: a large buffer keeps the writes few.
constexpr std::size_t kVcdBufferBytes = 1 << 20;
constexpr std::size_t kJsonBufferBytes = 1 << 16;
}  // namespace

Outputs::Outputs(const Options& options, sim::board::Board& board, tools::Session& session) {
  const bool json_file = options.json && *options.json != "-";
  if (options.vcd) tools::check_writable(*options.vcd, "the trace");
  if (json_file) tools::check_writable(*options.json, "the summary");
  // The pty first: its link is refused without touching anything, and removed again if a
  // file below cannot be opened after all.
  if (options.pty) {
    pty_ = std::make_unique<tools::PtyPort>(options.pty_link);
    session.add_console_sink([this](std::string_view bytes) { pty_->write(bytes); });
    session.on_slice([this, &board] {
      const std::string typed = pty_->read_input();
      if (!typed.empty()) board.send_console(typed);
    });
  }
  if (json_file) json_file_ = std::make_unique<tools::OutputFile>(*options.json, "the summary", kJsonBufferBytes);
  json_stdout_ = options.json && *options.json == "-";
  if (options.vcd) {
    vcd_file_ = std::make_unique<tools::OutputFile>(*options.vcd, "the trace", kVcdBufferBytes);
    vcd_ = std::make_unique<tools::VcdWriter>(board.circuit(), vcd_file_->stream(),
                                              options.vcd_resolution.value_or(tools::VcdWriter::kDefaultResolution));
  }
}

Outputs::~Outputs() = default;

std::string Outputs::serial_port() const {
  if (!pty_) return "";
  return pty_->link() ? pty_->path() + " (" + *pty_->link() + ")" : pty_->path();
}

void Outputs::finish(sim::Picos now) {
  if (!vcd_) return;
  vcd_->finish(now);
  vcd_file_->close();
}

void Outputs::write_summary(const std::string& text) {
  if (json_stdout_) {
    tools::write_all(stdout, text, "the summary to stdout");
  } else if (json_file_) {
    json_file_->stream() << text;
    json_file_->close();
  }
}

}  // namespace torval::app
