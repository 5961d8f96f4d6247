// torval-sim: the TORVAL64 board on your desk, in your terminal and in CI.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "headless.hpp"
#include "interactive.hpp"
#include "options.hpp"
#include "outputs.hpp"
#include "test_command.hpp"
#include "tools/board_options.hpp"
#include "tools/input_error.hpp"
#include "tools/output_failure.hpp"
#include "tools/printable.hpp"
#include "tools/scenario.hpp"
#include "tools/session.hpp"
#include "tools/stop_signal.hpp"
#include "tools/summary.hpp"

namespace torval::app {

namespace {

using tools::InputError;

constexpr double kRealTime = 1.0;

sim::board::BoardSettings board_settings(const Options& o, std::optional<tools::Scenario>& scenario) {
  sim::board::BoardSettings settings;
  // A scenario's settings first: the command line has the last word.
  if (o.scenario) scenario = tools::load_scenario(*o.scenario, settings);
  for (const auto& [key, value] : o.settings) {
    try {
      tools::apply_setting(settings, key, value);
    } catch (const InputError& e) {
      // The value is in the complaint already, cut to a sensible length.
      throw InputError("--set " + tools::clipped(key) + ": " + e.what());
    }
  }
  return settings;
}

// A terminal that cannot move its cursor gets no panel: a headless run sends it no escapes.
bool dumb_terminal() {
  const char* term = std::getenv("TERM");
  return term && std::string_view(term) == "dumb";
}

bool interactive_wanted(const Options& o) {
  return !o.headless && !dumb_terminal() && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) && !o.scenario && o.expect_texts.empty() &&
         o.fail_texts.empty() && o.json != "-";
}

// A failed output outweighs what the run found: its results were cut off.
tools::Outcome with_output_failure(const tools::Outcome& outcome) {
  if (const auto failure = tools::output_failure()) return {tools::kExitOutputFailed, *failure};
  return outcome;
}

int run(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "test") return run_test_command(argc - 1, argv + 1);
  const Parsed parsed = parse_options(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  const Options& o = *parsed.options;
  if (o.scenario && (o.duration || o.timeout))
    throw InputError("--duration and --timeout do not apply to a scenario: its steps carry their own timeouts");

  std::optional<tools::Scenario> scenario;
  const sim::board::BoardSettings settings = board_settings(o, scenario);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(o.image, ec)) throw InputError("cannot read the image " + o.image);

  const bool interactive = interactive_wanted(o);
  // A pty reader and a person at the panel need real time; CI wants speed.
  const std::optional<double> speed = o.speed.value_or(interactive || o.pty ? std::optional(kRealTime) : std::nullopt);

  std::unique_ptr<sim::board::Board> board = sim::board::Board::load(o.image, settings);
  for (const auto fault : o.faults) board->inject(fault);
  tools::Session session(*board, speed);
  Outputs outputs(o, *board, session);
  if (!outputs.serial_port().empty()) std::fprintf(stderr, "torval-sim: console on %s\n", outputs.serial_port().c_str());
  tools::install_stop_handlers();

  Options run_options = o;
  // With a pty and no duration, run until stopped: the port is there to be used.
  if (o.pty && !o.duration && !o.timeout && !scenario) run_options.duration = std::numeric_limits<sim::Picos>::max() / 2;
  const tools::Outcome outcome = interactive ? run_interactive(run_options, session, outputs.serial_port())
                                             : run_headless(run_options, scenario, session, o.json == "-" ? stderr : stdout);
  outputs.finish(board->now());

  if (o.json) {
    tools::Summary summary = tools::capture_summary(*board, o.image);
    summary.outcome = with_output_failure(outcome);
    outputs.write_summary(tools::dump_json(summary));
  }
  const tools::Outcome result = with_output_failure(outcome);
  if (!result.message.empty()) std::fprintf(stderr, "torval-sim: %s\n", tools::one_line(result.message).c_str());
  return result.exit_code;
}

}  // namespace

}  // namespace torval::app

int main(int argc, char** argv) {
  torval::tools::guard_standard_streams();
  try {
    return torval::app::run(argc, argv);
  } catch (const std::exception& e) {
    // Bad input of every kind (options, settings, scenario, image) ends here: one line, exit 2.
    std::fprintf(stderr, "torval-sim: %s\n", torval::tools::one_line(e.what()).c_str());
    return torval::tools::kExitBadInput;
  }
}
