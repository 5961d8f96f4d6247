// The run without a panel: for CI and scripts.
#pragma once

#include <optional>

#include "options.hpp"
#include "tools/scenario.hpp"
#include "tools/session.hpp"
#include "tools/summary.hpp"

namespace torval::app {

// Streams the console to `console_out` while it runs the options' duration, or the scenario.
tools::Outcome run_headless(const Options& options, const std::optional<tools::Scenario>& scenario,
                            tools::Session& session, std::FILE* console_out);

}  // namespace torval::app
