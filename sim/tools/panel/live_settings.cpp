#include "live_settings.hpp"

#include <string>

#include "tools/board_options.hpp"
#include "tools/input_error.hpp"
#include "tools/printable.hpp"
#include "tools/units.hpp"

namespace torval::tools {

void apply_live_setting(sim::board::Board& board, std::string_view key, std::string_view value) {
  constexpr std::string_view kAnalogPrefix = "analog.";
  if (key == "accelerometer.identity")
    board.set_accelerometer_identity(parse_byte(value));
  else if (key == "flash.identity")
    board.set_flash_identity(parse_flash_identity(value));
  else if (key == "infrared")
    board.set_infrared(parse_switch(value));
  else if (key.starts_with(kAnalogPrefix))
    board.set_analog(analog_pin(key.substr(kAnalogPrefix.size())), parse_analog(value));
  else
    throw InputError("setting " + quoted(key) + " cannot change while the board runs");
}

}  // namespace torval::tools
