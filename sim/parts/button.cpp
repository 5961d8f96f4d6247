#include "parts/button.hpp"

namespace torval::sim::parts {

Button::Button(std::string name, ButtonSettings settings) : out(std::move(name)), settings_(settings) {
  out.drive(settings_.released);
}

void Button::set(bool pressed) {
  pressed_ = pressed;
  out.drive(pressed ? settings_.pressed : settings_.released);
}

}  // namespace torval::sim::parts
