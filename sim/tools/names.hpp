// The words users write and read for the board's enumerations: halt kinds, faults, keys
// and buttons, in scenarios, in JSON summaries and in messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/board.hpp"

namespace torval::tools {

// "error-handler", "fault-handler", ...
std::string_view halt_kind_name(sim::board::Halt::Kind kind);
std::optional<sim::board::Halt::Kind> halt_kind_from(std::string_view name);
std::string halt_kind_names();  // "error-handler, fault-handler, ..." for messages

// "spi-mode-fault", "flash-silent", ...
std::string_view fault_name(sim::board::Fault fault);
std::optional<sim::board::Fault> fault_from(std::string_view name);
std::string fault_names();

// A keypad key: one of 0-9, A-D (a-d accepted), * and #; nothing for anything else.
std::optional<char> keypad_key(std::string_view text);
constexpr std::string_view kKeypadKeys = "123A456B789C*0#D";  // row by row, as on the pad

// Button number as Board::set_button takes it: BTN1-BTN4 are 1-4, the user button B1 is 0.
std::optional<int> button_number(std::string_view name);
std::string button_name(int n);

}  // namespace torval::tools
