#include "interactive.hpp"

#include <chrono>
#include <cstdlib>
#include <deque>

#include "core/text.hpp"
#include "panel_inputs.hpp"
#include "tools/input_error.hpp"
#include "tools/panel/key_input.hpp"
#include "tools/panel/panel_model.hpp"
#include "tools/panel/raw_terminal.hpp"
#include "tools/runs/source_lines.hpp"
#include "tools/runs/stop_signal.hpp"
#include "tools/units.hpp"

namespace torval::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrame = std::chrono::milliseconds(40);
constexpr int kIdleFrameMs = 50;  // paused or halted: only keys can change anything
constexpr sim::Picos kMaxVirtualPerFrame = sim::seconds(10);
constexpr std::size_t kConsoleLines = 6;
constexpr double kSpeedStep = 2.0;
constexpr double kMinSpeed = 1.0 / 64;
constexpr double kMaxSpeed = 1024;
constexpr auto kRateWindow = std::chrono::seconds(1);

// Virtual seconds per wall second over the last second.
class RateMeter {
 public:
  void sample(sim::Picos virtual_now) {
    const auto now = Clock::now();
    samples_.push_back({now, virtual_now});
    while (samples_.size() > 2 && now - samples_.front().first > kRateWindow) samples_.pop_front();
  }
  double rate() const {
    if (samples_.size() < 2) return 0.0;
    const double wall = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    return wall > 0 ? sim::to_seconds(samples_.back().second - samples_.front().second) / wall : 0.0;
  }
  void clear() { samples_.clear(); }

 private:
  std::deque<std::pair<Clock::time_point, sim::Picos>> samples_;
};

// NO_COLOR turns colours off only when it holds something (no-color.org).
bool colour_wanted() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

std::string frame_text(const std::vector<std::string>& lines, bool clear) {
  std::string text = clear ? "\x1b[2J\x1b[H" : "\x1b[H";
  for (const auto& line : lines) text += line + "\x1b[K\r\n";
  return text + "\x1b[J";
}

class Panel {
 public:
  Panel(const Options& options, tools::Session& session, std::string serial_port)
      : session_(session),
        board_(session.board()),
        inputs_(board_, options.key_hold),
        serial_port_(std::move(serial_port)),
        color_(colour_wanted()),
        lines_(tools::SourceLines::open(options.image)) {
    if (options.duration) end_ = board_.now() + *options.duration;
    session_.on_held_by_debugger([this] { held_frame(); });
  }

  void run() {
    bool clear = true;
    while (!quit_ && !tools::stop_requested()) {
      const bool idle = paused_ || board_.halt().has_value();
      const std::string bytes = terminal_.read(idle ? kIdleFrameMs : 0);
      if (bytes.empty()) decoder_.idle();
      for (const auto& e : decoder_.feed(bytes)) clear = handle(e) || clear;
      if (!paused_ && !board_.halt() && !quit_) advance();
      meter_.sample(board_.now());
      clear = terminal_.resized() || clear;
      terminal_.write(frame_text(tools::render_panel(model()), clear));
      clear = false;
    }
  }

 private:
  // Returns true when the screen needs clearing.
  bool handle(const tools::KeyEvent& e) {
    using Kind = tools::KeyEvent::Kind;
    auto& pacer = session_.pacer();
    switch (e.kind) {
      case Kind::Quit: quit_ = true; return false;
      case Kind::Pause:
        paused_ = !paused_;
        pacer.restart(board_.now());
        meter_.clear();
        status_ = paused_ ? "paused" : "running";
        return false;
      case Kind::Faster:
      case Kind::Slower: {
        const double current = pacer.speed().value_or(kMaxSpeed);
        const double next = e.kind == Kind::Faster ? current * kSpeedStep : current / kSpeedStep;
        pacer.set_speed(std::clamp(next, kMinSpeed, kMaxSpeed));
        status_ = "speed x" + tools::speed_factor(*pacer.speed());
        meter_.clear();
        return false;
      }
      case Kind::FullSpeed:
        pacer.set_speed(pacer.speed() ? std::nullopt : std::optional<double>(1.0));
        status_ = pacer.speed() ? "real time" : "full speed";
        meter_.clear();
        return false;
      case Kind::Suspend:
        terminal_.suspend();
        pacer.restart(board_.now());
        return true;
      case Kind::Redraw: return true;
      default: status_ = inputs_.apply(e); return false;
    }
  }

  // A debugger holds the board: only the frame and the quit key are alive.
  void held_frame() {
    held_ = true;
    status_ = "stopped by the debugger";
    for (const auto& e : decoder_.feed(terminal_.read(0)))
      if (e.kind == tools::KeyEvent::Kind::Quit) tools::request_stop();
    terminal_.write(frame_text(tools::render_panel(model()), false));
  }

  void advance() {
    if (held_) {
      held_ = false;
      status_ = "running";
      session_.pacer().restart(board_.now());
    }
    sim::Picos budget = kMaxVirtualPerFrame;
    // At a slow pace one slice of the run would outlast many frames: no more than a frame's
    // worth of virtual time, so that keys are read and the screen drawn at the frame rate.
    if (const auto speed = session_.pacer().speed()) {
      const double frame = *speed * std::chrono::duration<double>(kFrame).count() * sim::kPicosPerSecond;
      if (frame < static_cast<double>(budget)) budget = std::max<sim::Picos>(1, static_cast<sim::Picos>(frame));
    }
    if (const auto release = inputs_.next_release()) budget = std::min(budget, *release > board_.now() ? *release - board_.now() : 0);
    if (end_) budget = std::min(budget, *end_ > board_.now() ? *end_ - board_.now() : 0);
    session_.run(budget, {}, sim::ms(1), Clock::now() + kFrame);
    inputs_.release_due();
    if (end_ && board_.now() >= *end_) quit_ = true;
  }

  tools::PanelModel model() const {
    tools::PanelModel m;
    static_cast<tools::BoardOutputs&>(m) = tools::capture_outputs(board_);
    m.lcd_pixels = board_.lcd_pixels();
    for (auto& line : m.lcd_text)
      for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';  // custom glyphs: shown in the dots above
    if (m.halt) m.halt_source = tools::halt_source(lines_.get(), m.halt->pc, m.halt->caller_pc);
    const auto [columns, rows] = terminal_.size();
    m.console_lines = tools::console_tail_lines(board_.console(), kConsoleLines);
    for (auto& line : m.console_lines)
      if (line.size() + 2 > static_cast<std::size_t>(columns)) line.resize(static_cast<std::size_t>(std::max(columns - 2, 0)));
    inputs_.describe(m);
    m.virtual_time = board_.now();
    m.speed = session_.pacer().speed();
    m.real_time_factor = meter_.rate();
    m.paused = paused_;
    m.serial_port = serial_port_;
    m.status = status_;
    m.color = color_;
    m.columns = columns;
    m.rows = rows;
    return m;
  }

  tools::Session& session_;
  sim::board::Board& board_;
  tools::RawTerminal terminal_;
  tools::KeyDecoder decoder_;
  PanelInputs inputs_;
  RateMeter meter_;
  std::string serial_port_;
  std::string status_;
  std::optional<sim::Picos> end_;
  bool color_;
  std::unique_ptr<tools::SourceLines> lines_;
  bool held_ = false;
  bool paused_ = false;
  bool quit_ = false;
};

}  // namespace

tools::Outcome run_interactive(const Options& options, tools::Session& session, const std::string& serial_port) {
  Panel(options, session, serial_port).run();  // the terminal is given back here
  if (tools::stop_requested())
    return {tools::kExitInterrupted, "interrupted at " + sim::duration_text(session.board().now())};
  if (const auto halt = session.board().halt()) {
    const auto lines = tools::SourceLines::open(options.image);
    const std::string source = tools::halt_source(lines.get(), halt->pc, halt->caller_pc);
    return {tools::kExitFailed, "the firmware halted at " + sim::duration_text(halt->time) + " in " + halt->where +
                                    (halt->why.empty() ? "" : ": " + halt->why) +
                                    (source.empty() ? "" : " (" + source + ")")};
  }
  return {};
}

}  // namespace torval::app
