// A push-button on one input line, with the resistor that sets its idle level.
#pragma once

#include <string>

#include "core/circuit.hpp"

namespace torval::sim::parts {

struct ButtonSettings {
  // The usual board wiring: a pull-up resistor to VCC and the key to ground, so the line is
  // high while released and pulled hard low while pressed (active low).
  Drive released = Drive::PullUp;
  Drive pressed = Drive::Low;
};

class Button {
 public:
  explicit Button(std::string name = "BTN", ButtonSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Button(const Button&) = default;
  Button& operator=(const Button&) = default;

  Pin out;

  void press() { set(true); }
  void release() { set(false); }
  void set(bool pressed);
  bool pressed() const { return pressed_; }

 private:
  ButtonSettings settings_;
  bool pressed_ = false;
};

}  // namespace torval::sim::parts
