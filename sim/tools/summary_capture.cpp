#include "summary.hpp"

namespace torval::tools {

Summary capture_summary(const sim::board::Board& board, std::string image) {
  Summary s;
  s.image = std::move(image);
  s.console = board.console_tail();
  s.console_bytes = board.console_bytes();
  s.lcd = board.lcd_text();
  s.lcd_cursor = board.lcd_cursor();
  s.leds = board.leds();
  s.led_bar = board.led_bar();
  s.stepper = board.stepper();
  s.pwm = board.pwm();
  s.halt = board.halt();
  s.virtual_time = board.now();
  s.where = board.where();
  s.clocks = board.clocks();
  s.violations = board.violations();
  s.contentions.assign(board.contentions().begin(), board.contentions().end());
  s.bad_accesses = board.bad_accesses();
  s.instructions = board.instructions();
  return s;
}

}  // namespace torval::tools
