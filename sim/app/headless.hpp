// The run without a panel: for CI and scripts.
#pragma once

#include <optional>

#include "options.hpp"
#include "tools/runs/scenario.hpp"
#include "tools/runs/session.hpp"
#include "tools/runs/summary.hpp"

namespace torval::app {

// Streams the console to `console_out` while it runs the options' duration, or the scenario.
tools::Outcome run_headless(const Options& options, const std::optional<tools::Scenario>& scenario,
                            tools::Session& session, std::FILE* console_out);

}  // namespace torval::app
