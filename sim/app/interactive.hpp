// The live panel: the board on the terminal, driven by the keyboard.
#pragma once

#include <string>

#include "options.hpp"
#include "tools/runs/session.hpp"
#include "tools/runs/summary.hpp"

namespace torval::app {

tools::Outcome run_interactive(const Options& options, tools::Session& session, const std::string& serial_port);

}  // namespace torval::app
