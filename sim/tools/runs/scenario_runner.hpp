// Plays a scenario's steps on the board through a session (so the console still streams and
// fail texts still count), stopping at the first step that fails.
#pragma once

#include <string>

#include "scenario.hpp"
#include "session.hpp"

namespace torval::tools {

struct ScenarioResult {
  enum class Status { Passed, Failed, Interrupted };
  Status status = Status::Passed;
  std::string message;  // "file:line: step: what was seen instead"
  bool halt_expected = false;  // an expect-halt step passed: the halt is not a failure
};

// Throws InputError (with file:line) for a step the board cannot take, e.g. an unknown net.
ScenarioResult run_scenario(const Scenario& scenario, Session& session);

}  // namespace torval::tools
