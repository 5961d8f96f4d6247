#include "outputs.hpp"

#include "tools/input_error.hpp"

namespace torval::app {

namespace {
// Traces are written change by change: a large buffer keeps the writes few.
constexpr std::size_t kVcdBufferBytes = 1 << 20;
}  // namespace

Outputs::Outputs(const Options& options, sim::board::Board& board, tools::Session& session) {
  if (options.vcd) {
    vcd_buffer_.resize(kVcdBufferBytes);
    vcd_file_ = std::make_unique<std::ofstream>();
    vcd_file_->rdbuf()->pubsetbuf(vcd_buffer_.data(), static_cast<std::streamsize>(vcd_buffer_.size()));
    vcd_file_->open(*options.vcd, std::ios::binary | std::ios::trunc);
    if (!*vcd_file_) throw tools::InputError("cannot write the trace " + *options.vcd);
    vcd_ = std::make_unique<tools::VcdWriter>(board.circuit(), *vcd_file_);
  }
  if (options.pty) {
    pty_ = std::make_unique<tools::PtyPort>(options.pty_link);
    session.add_console_sink([this](std::string_view bytes) { pty_->write(bytes); });
    session.on_slice([this, &board] {
      const std::string typed = pty_->read_input();
      if (!typed.empty()) board.send_console(typed);
    });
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

}  // namespace torval::app
