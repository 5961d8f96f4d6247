#include "board_state.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"
#include "parts/analog_source.hpp"
#include "tools/names.hpp"

namespace torval::web {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kRateWindow = std::chrono::seconds(1);

double seconds(sim::Picos t) { return sim::to_seconds(t); }
// Fewer digits, fewer bytes: JSON prints the shortest form of a rounded number.
double rounded(double value, double step) { return std::round(value / step) * step; }
constexpr double kEdgeStep = 1e-9;    // seconds: PWM edges at the probe's resolution
constexpr double kSampleStep = 1e-6;  // seconds
constexpr double kVoltStep = 1e-3;

json halt_json(const std::optional<sim::board::Halt>& h) {
  if (!h) return nullptr;
  return {{"kind", std::string(tools::halt_kind_name(h->kind))}, {"where", h->where}, {"why", h->why},
          {"pc", h->pc}, {"time", seconds(h->time)}};
}

}  // namespace

std::string pixels_hex(const std::vector<std::array<std::uint8_t, 8>>& cells) {
  std::string hex;
  hex.reserve(cells.size() * 16);
  for (const auto& cell : cells) hex += sim::hex_bytes(cell);
  return hex;
}

BoardState::BoardState(sim::board::Board& board) : board_(board) {
  board_.circuit().connect("PWM_OUT", probe_);
  probe_.on_change([this](sim::Level level) {
    if (level != sim::Level::High && level != sim::Level::Low) return;
    if (edges_.size() >= kMaxEdges) {
      // More edges than a look can carry: keep the newest half, the page shows a gap.
      edges_dropped_ += edges_.size() / 2;
      edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(edges_.size() / 2));
    }
    edges_.emplace_back(board_.now(), level == sim::Level::High);
  });
}

double BoardState::real_time_factor() {
  const auto now = Clock::now();
  rate_samples_.emplace_back(now, board_.now());
  while (rate_samples_.size() > 2 && now - rate_samples_.front().first > kRateWindow) rate_samples_.pop_front();
  const double wall = std::chrono::duration<double>(now - rate_samples_.front().first).count();
  return wall > 0 ? seconds(rate_samples_.back().second - rate_samples_.front().second) / wall : 0.0;
}

json BoardState::scope_appends() {
  json scope = json::object();
  if (!edges_.empty()) {
    json e = json::array();
    for (const auto& [t, high] : edges_) e.push_back({rounded(seconds(t), kEdgeStep), high ? 1 : 0});
    scope["pwm"] = std::move(e);
    edges_.clear();
  }
  if (edges_dropped_) scope["dropped"] = std::exchange(edges_dropped_, 0);
  // Analog sources are functions of virtual time: sample them over the stretch since the last look.
  const sim::Picos now = board_.now();
  const sim::Picos from = analog_seen_.value_or(now);
  if (!analog_seen_ || now > from) {
    auto parts = board_.parts();
    json a = json::array();
    const int n = analog_seen_ ? kAnalogSamples : 1;
    for (int i = 1; i <= n; ++i) {
      const sim::Picos t = from + (now - from) * static_cast<sim::Picos>(i) / static_cast<sim::Picos>(n);
      a.push_back({rounded(seconds(t), kSampleStep), rounded(parts.analog_pc4.volts_at(t), kVoltStep),
                   rounded(parts.analog_pb1.volts_at(t), kVoltStep)});
    }
    scope["ain"] = std::move(a);
    analog_seen_ = now;
  }
  return scope;
}

StateFrame BoardState::take(const InputState& inputs, const RunState& run) {
  StateFrame f;
  auto& b = board_;
  const auto cursor = b.lcd_cursor();
  const auto text = b.lcd_text();
  const auto stepper = b.stepper();
  const auto pwm = b.pwm();
  const auto leds = b.leds();
  auto parts = b.parts();
  f.state = {
      {"time", seconds(b.now())},
      {"speed", run.speed ? json(*run.speed) : json("max")},
      {"rtf", run.paused || run.ended ? 0.0 : rounded(real_time_factor(), 0.01)},
      {"paused", run.paused},
      {"ended", run.ended},
      {"outcome", run.outcome},
      {"boot", run.boot},
      {"lcd", {{"pixels", pixels_hex(b.lcd_pixels())},
               {"text", {text[0], text[1]}},
               {"cursor", {{"line", cursor.line}, {"column", cursor.column}, {"on", cursor.display_on},
                           {"underline", cursor.underline}, {"blink", cursor.blink}}}}},
      {"leds", {leds[0], leds[1], leds[2], leds[3]}},
      {"bar", b.led_bar()},
      {"stepper", {{"position", stepper.position}, {"direction", stepper.direction},
                   {"sps", stepper.steps_per_second}, {"revolutions", stepper.revolutions},
                   {"coils", {stepper.coils[0], stepper.coils[1], stepper.coils[2], stepper.coils[3]}},
                   {"skipped", stepper.skipped}, {"per_rev", b.settings().steps_per_revolution}}},
      {"pwm", {{"running", pwm.running}, {"frequency", pwm.frequency_hz},
               {"duty", pwm.period ? static_cast<double>(pwm.high_time) / static_cast<double>(pwm.period) : 0.0},
               {"edges", pwm.edges}}},
      {"halt", halt_json(b.halt())},
      {"inputs", {{"keys", inputs.keys_held}, {"latched", inputs.keys_latched},
                  {"buttons", {inputs.buttons[0], inputs.buttons[1], inputs.buttons[2], inputs.buttons[3],
                               inputs.buttons[4]}},
                  {"infrared", inputs.infrared_high},
                  {"PC4", rounded(parts.analog_pc4.volts(), kVoltStep)},
                  {"PB1", rounded(parts.analog_pb1.volts(), kVoltStep)}}},
      {"vref", b.settings().vref},
  };
  // While paused the rate stays as it was, so only real changes are sent.
  if (run.paused || run.ended) f.state.erase("rtf");

  f.appends = json::object();
  // The board keeps only the console's latest window: positions count from the run's start.
  if (b.console_bytes() > console_seen_) {
    const std::uint64_t from = std::max(console_seen_, b.console_start());
    f.appends["console"] = b.console().substr(static_cast<std::size_t>(from - b.console_start()));
    console_seen_ = b.console_bytes();
  }
  const auto violations = b.violations();
  if (violations.size() > violations_seen_) {
    json v = json::array();
    for (std::size_t i = violations_seen_; i < violations.size(); ++i)
      v.push_back({{"time", seconds(violations[i].time)}, {"source", violations[i].source}, {"what", violations[i].what}});
    f.appends["violations"] = std::move(v);
    violations_seen_ = violations.size();
  }
  const auto& contentions = b.contentions();
  if (contentions.size() > contentions_seen_) {
    json c = json::array();
    for (std::size_t i = contentions_seen_; i < contentions.size(); ++i)
      c.push_back({{"time", seconds(contentions[i].time)}, {"net", contentions[i].net},
                   {"drivers", contentions[i].drivers}});
    f.appends["contentions"] = std::move(c);
    contentions_seen_ = contentions.size();
  }
  json scope = scope_appends();
  if (!scope.empty()) f.appends["scope"] = std::move(scope);
  return f;
}

}  // namespace torval::web
