// Settings a running board takes (device identities, the infrared level, analog sources),
// for scenario `set:` steps and the live panel.
#pragma once

#include <string_view>

#include "board/board.hpp"

namespace torval::tools {

// Throws InputError for a bad value or a setting that is fixed once the board is built.
void apply_live_setting(sim::board::Board& board, std::string_view key, std::string_view value);

}  // namespace torval::tools
