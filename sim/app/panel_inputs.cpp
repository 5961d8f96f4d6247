/*
 * Holds the live panel's copy of the board inputs and pushes every change to the Board. apply
 * turns each key event into a board call and a status text. Momentary presses are stored with a
 * release time; the caller asks next_release when the earliest is due and calls release_due once
 * virtual time has reached it. describe copies the state into the PanelModel, and prefers measured
 * analog voltages when the circuit has them. Infrared and analog start from the board's settings,
 * so the first change moves away from the configured value.
 */
#include "panel_inputs.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "tools/board_options.hpp"
#include "tools/names.hpp"
#include "tools/units.hpp"

namespace torval::app {

namespace {
// Each AnalogStep moves the level by this many volts times the event's direction.
constexpr double kAnalogStepVolts = 0.1;
}  // namespace

PanelInputs::PanelInputs(sim::board::Board& board, sim::Picos key_hold)
    : board_(board),
      key_hold_(key_hold),
      infrared_(board.settings().infrared_high),
      analog_{board.settings().analog_pc4, board.settings().analog_pb1} {}

std::string PanelInputs::apply(const tools::KeyEvent& e) {
  using Kind = tools::KeyEvent::Kind;
  switch (e.kind) {
    case Kind::PressKey:
      // A latched key is already down, so pressing it neither presses again nor schedules a
      // release. Otherwise the release time is overwritten: pressing at 2.0 s with a 150 ms hold
      // releases at 2.15 s, and a second press at 2.1 s moves that to 2.25 s.
      if (!latched_.count(e.key)) {
        board_.press_key(e.key);
        momentary_[e.key] = board_.now() + key_hold_;
      }
      return std::string("key ") + e.key + " pressed for " + sim::duration_text(key_hold_);
    case Kind::LatchKey:
      // Latching toggles: latching a key that is already latched releases it.
      if (latched_.erase(e.key)) {
        momentary_.erase(e.key);
        board_.release_key(e.key);
        return std::string("key ") + e.key + " released";
      }
      latched_.insert(e.key);
      // Dropping any pending momentary release stops the timer from letting go of a key that is
      // now latched.
      momentary_.erase(e.key);
      board_.press_key(e.key);
      return std::string("key ") + e.key + " latched down";
    case Kind::ToggleButton:
      return toggle_button(e.button);
    case Kind::ToggleInfrared:
    {
      // The same live setting a scenario's `set: infrared=high` step changes.
      infrared_ = !infrared_;
      const std::string level = infrared_ ? "high" : "low";
      tools::apply_live_setting(board_, "infrared", level);
      return "infrared " + level;
    }
    case Kind::AnalogStep:
      return step_analog(e.pin, e.direction);
    default:
      return "";
  }
}

std::string PanelInputs::toggle_button(int n) {
  bool& pressed = buttons_[static_cast<std::size_t>(n)];
  pressed = !pressed;
  board_.set_button(n, pressed);
  return tools::button_name(n) + (pressed ? " pressed" : " released");
}

std::string PanelInputs::step_analog(std::string_view pin, int direction) {
  // Any pin other than "PC4" uses the second slot, PB1's.
  auto& s = analog_[pin == "PC4" ? 0 : 1];
  // Samples from a file have no level to move: the source becomes a constant from here on.
  if (s.kind == sim::board::AnalogSetting::Kind::File) s = {};
  // The level is kept between 0 V and the board's vref. With vref at 3.3, a step up from 3.25
  // gives 3.3, not 3.35.
  s.volts = std::clamp(s.volts + direction * kAnalogStepVolts, 0.0, board_.settings().vref);
  board_.set_analog(pin, s);
  return std::string(pin) + sim::formatted(" = %.3f V", s.volts);
}

std::optional<sim::Picos> PanelInputs::next_release() const {
  std::optional<sim::Picos> next;
  for (const auto& [key, when] : momentary_)
    if (!next || when < *next) next = when;
  return next;
}

void PanelInputs::release_due() {
  // Erasing through the returned iterator keeps the loop valid. A key whose release time equals
  // now is released, because only later times are skipped.
  for (auto it = momentary_.begin(); it != momentary_.end();) {
    if (it->second > board_.now()) {
      ++it;
      continue;
    }
    board_.release_key(it->first);
    it = momentary_.erase(it);
  }
}

void PanelInputs::describe(tools::PanelModel& m) const {
  m.keys_held.clear();
  // keys_held lists the momentary keys first, then the latched ones.
  for (const auto& [key, when] : momentary_) m.keys_held += key;
  m.keys_latched.assign(latched_.begin(), latched_.end());
  m.keys_held += m.keys_latched;
  m.buttons = buttons_;
  m.infrared_high = infrared_;
  m.key_hold = key_hold_;
  for (std::size_t i = 0; i < analog_.size(); ++i) {
    const std::string pin(tools::kAnalogPins[i]);
    // The board names analog nets after their source ("AIN_PC4"); a plain pin name also does.
    const sim::Net* net = board_.circuit().find("AIN_" + pin);
    if (!net) net = board_.circuit().find(pin);
    // The voltage measured on the net is shown when there is one. Otherwise the panel's own
    // setting is shown.
    const auto measured = net ? net->voltage() : std::nullopt;
    m.analog[i] = {pin, measured.value_or(analog_[i].volts)};
  }
}

}  // namespace torval::app
