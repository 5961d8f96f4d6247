/*
 * Drives one boot of the board from the web pages, on the run loop's thread. A Run registers
 * service() as the session's slice callback. It drains the server's commands, releases timed key
 * holds once board time reaches them, and publishes a frame at most every 33 ms. The session's
 * hold callback keeps the board stopped while a page has paused it. After the run, linger keeps
 * servicing every 10 ms until a stop signal or a reset.
 */
#include "web_panel.hpp"

#include <thread>

#include "tools/runs/stop_signal.hpp"

namespace torval::web {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::milliseconds(33);  // at most 30 updates a second
constexpr auto kIdlePoll = std::chrono::milliseconds(10);       // ended: only pages change things

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

WebPanel::WebPanel(const std::string& listen, double vref, sim::Picos key_hold)
    : server_(tools::parse_listen_address("--web", listen, kDefaultPort), vref), key_hold_(key_hold) {}

std::unique_ptr<WebPanel::Run> WebPanel::attach(tools::Session& session) {
  // Post-increment gives each attached Run its own boot number, starting at 0.
  return std::make_unique<Run>(server_, session, key_hold_, boot_++);
}

bool WebPanel::linger(Run& run, const std::string& outcome) {
  run.end(outcome);
  // The condition is tested before the first sleep, so a reset already asked for ends the wait at
  // once.
  while (!tools::stop_requested() && !run.reset_asked()) {
    std::this_thread::sleep_for(kIdlePoll);
    run.service();
  }
  return run.reset_asked();
}

WebPanel::Run::Run(WebServer& server, tools::Session& session, sim::Picos key_hold, unsigned boot)
    : server_(server), session_(session), board_(session.board()), key_hold_(key_hold), state_(board_) {
  inputs_.infrared_high = board_.settings().infrared_high;
  run_.boot = boot;
  run_.speed = session.pacer().speed();
  session.on_slice([this] { service(); });
  // A pending reset lifts the hold even while paused.
  session.set_hold([this] { return run_.paused && !reset_; });
  // Forced, so the first frame goes out whatever the 33 ms limit says.
  publish(true);
}

// The hold callback captures this, so it is cleared before the Run goes away.
WebPanel::Run::~Run() { session_.set_hold({}); }

void WebPanel::Run::service() {
  for (const Command& c : server_.take_commands()) apply(c);
  // Releases each key whose deferred release time board time has reached; erase hands back the
  // next iterator.
  for (auto it = release_at_.begin(); it != release_at_.end();) {
    if (it->second > board_.now()) {
      ++it;
      continue;
    }
    board_.release_key(it->first);
    down_since_.erase(it->first);
    it = release_at_.erase(it);
  }
  publish();
}

void WebPanel::Run::end(const std::string& outcome) {
  run_.ended = true;
  run_.outcome = outcome.empty() ? "the run has ended" : outcome;
  publish(true);
}

void WebPanel::Run::publish(bool force) {
  const auto now = Clock::now();
  // An unforced frame within 33 ms of the last one is dropped; a later service() call after the
  // interval sends the state as it then is.
  if (!force && now - last_publish_ < kFrameInterval) return;
  last_publish_ = now;
  inputs_.keys_latched.assign(latched_.begin(), latched_.end());
  inputs_.keys_held.clear();
  for (const auto& [k, since] : down_since_) inputs_.keys_held += k;
  server_.publish(state_.take(inputs_, run_));
}

void WebPanel::Run::apply(const Command& command) {
  std::visit(Overloaded{
                 [this](const command::Key& k) { key(k); },
                 [this](const command::Button& b) {
                   board_.set_button(b.button, b.pressed);
                   inputs_.buttons[static_cast<std::size_t>(b.button)] = b.pressed;
                 },
                 [this](const command::Infrared& i) {
                   board_.set_infrared(i.high);
                   inputs_.infrared_high = i.high;
                 },
                 [this](const command::Analog& a) {
                   sim::board::AnalogSetting s;
                   s.volts = a.volts;
                   board_.set_analog(a.pin, s);
                 },
                 [this](const command::Speed& s) {
                   session_.pacer().set_speed(s.factor);
                   run_.speed = s.factor;
                 },
                 [this](const command::Pause& p) { run_.paused = p.paused && !run_.ended; },
                 [this](const command::Reset&) {
                   // Sets reset_, which ends linger and lifts the pause hold.
                   reset_ = true;
                   tools::request_restart();
                 },
             },
             command);
}

void WebPanel::Run::key(const command::Key& k) {
  const sim::Picos now = board_.now();
  const bool down = down_since_.count(k.key) > 0;
  switch (k.action) {
    case command::Key::Action::Press:
      release_at_.erase(k.key);
      if (!down) {
        board_.press_key(k.key);
        down_since_[k.key] = now;
      }
      break;
    case command::Key::Action::Release:
      // A click holds the key for the hold time; a pointer held longer holds it longer.
      if (!down || latched_.count(k.key)) break;
      // Example with a 100 ms hold: pressed at 1.00 s and let go at 1.03 s, the key stays down
      // until 1.10 s through release_at_; let go at 1.20 s, it is released at once.
      if (now >= down_since_[k.key] + key_hold_) {
        board_.release_key(k.key);
        down_since_.erase(k.key);
      } else {
        release_at_[k.key] = down_since_[k.key] + key_hold_;
      }
      break;
    case command::Key::Action::Latch:
      release_at_.erase(k.key);
      // Latch toggles. A latched key is released at once. Otherwise the key is latched and pressed
      // if not already down, and its down time restarts, so a later Release leaves it alone.
      if (latched_.erase(k.key)) {
        board_.release_key(k.key);
        down_since_.erase(k.key);
      } else {
        latched_.insert(k.key);
        if (!down) board_.press_key(k.key);
        down_since_[k.key] = now;
      }
      break;
  }
}

}  // namespace torval::web
