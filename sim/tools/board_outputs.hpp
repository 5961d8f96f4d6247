// What the board shows at one moment (the LCD, LEDs, LED bar, stepper, PWM and any halt), as
// the run's summary and the live panel both report it.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "board/board.hpp"

namespace torval::tools {

struct BoardOutputs {
  std::array<std::string, 2> lcd_text;
  sim::board::LcdCursor lcd_cursor;
  std::array<bool, 4> leds{};
  std::string led_bar;
  sim::board::StepperState stepper;
  sim::board::PwmState pwm;
  std::optional<sim::board::Halt> halt;
};

inline BoardOutputs capture_outputs(const sim::board::Board& board) {
  return {board.lcd_text(), board.lcd_cursor(), board.leds(), board.led_bar(), board.stepper(), board.pwm(),
          board.halt()};
}

}  // namespace torval::tools
