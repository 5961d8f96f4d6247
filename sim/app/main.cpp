// torval-sim: the TORVAL64 board on your desk, in your terminal and in CI.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>

#include "headless.hpp"
#include "interactive.hpp"
#include "options.hpp"
#include "outputs.hpp"
#include "tools/board_options.hpp"
#include "tools/gdb_server.hpp"
#include "tools/input_error.hpp"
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
      throw InputError("--set " + key + "=" + value + ": " + e.what());
    }
  }
  return settings;
}

bool interactive_wanted(const Options& o) {
  return !o.headless && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) && !o.scenario && o.expect_texts.empty() &&
         o.fail_texts.empty() && o.json != "-";
}

void write_json(const std::string& path, const tools::Summary& summary) {
  const std::string text = tools::dump_json(summary);
  if (path == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw InputError("cannot write " + path);
}

int run(int argc, char** argv) {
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
  std::unique_ptr<tools::gdb::Server> gdb;
  if (o.gdb) {
    gdb = std::make_unique<tools::gdb::Server>(*board, tools::gdb::parse_listen_address(*o.gdb), o.gdb_wait);
    gdb->while_holding([&session] { session.held_by_debugger(); });
    board->attach_debugger(gdb.get());
    std::fprintf(stderr, "torval-sim: GDB server on %s%s\n", gdb->address().c_str(),
                 o.gdb_wait ? " (the core waits for a debugger)" : "");
  }

  Options run_options = o;
  // With a pty and no duration, run until stopped: the port is there to be used.
  if (o.pty && !o.duration && !o.timeout && !scenario) run_options.duration = std::numeric_limits<sim::Picos>::max() / 2;
  const tools::Outcome outcome = interactive ? run_interactive(run_options, session, outputs.serial_port())
                                             : run_headless(run_options, scenario, session, o.json == "-" ? stderr : stdout);
  outputs.finish(board->now());
  board->attach_debugger(nullptr);

  if (o.json) {
    tools::Summary summary = tools::capture_summary(*board, o.image);
    summary.outcome = outcome;
    write_json(*o.json, summary);
  }
  if (!outcome.message.empty()) std::fprintf(stderr, "torval-sim: %s\n", outcome.message.c_str());
  return outcome.exit_code;
}

}  // namespace

}  // namespace torval::app

int main(int argc, char** argv) {
  try {
    return torval::app::run(argc, argv);
  } catch (const std::exception& e) {
    // Bad input of every kind (options, settings, scenario, image) ends here: one line, exit 2.
    std::fprintf(stderr, "torval-sim: %s\n", e.what());
    return torval::tools::kExitBadInput;
  }
}
