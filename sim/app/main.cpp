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
#include "tools/gdb/gdb_server.hpp"
#include "tools/jtag/jtag_server.hpp"
#include "tools/input_error.hpp"
#include "tools/outputs/lcd_image.hpp"
#include "tools/outputs/output_failure.hpp"
#include "tools/printable.hpp"
#include "tools/runs/scenario.hpp"
#include "tools/runs/session.hpp"
#include "tools/runs/stop_signal.hpp"
#include "tools/runs/summary.hpp"
#include "web/web_panel.hpp"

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
  const std::optional<double> speed =
      o.speed.value_or(interactive || o.pty || o.web ? std::optional(kRealTime) : std::nullopt);

  std::unique_ptr<web::WebPanel> web;
  if (o.web) {
    web = std::make_unique<web::WebPanel>(*o.web, settings.vref, o.key_hold);
    std::fprintf(stderr, "torval-sim: web panel on %s\n", web->url().c_str());
  }
  if (o.lcd_png) tools::check_writable(*o.lcd_png, "the display picture");
  tools::install_stop_handlers();
  std::optional<std::string> gdb_listen = o.gdb;
  std::optional<std::string> jtag_listen = o.jtag;
  // A reset from the web panel starts the board again from power-on: a new run, same options.
  for (;;) {
    std::unique_ptr<sim::board::Board> board = sim::board::Board::load(o.image, settings);
    for (const auto fault : o.faults) board->inject(fault);
    tools::Session session(*board, speed);
    Outputs outputs(o, *board, session);
    if (!outputs.serial_port().empty())
      std::fprintf(stderr, "torval-sim: console on %s\n", outputs.serial_port().c_str());
    const auto web_run = web ? web->attach(session) : nullptr;
    std::unique_ptr<tools::gdb::Server> gdb;
    if (gdb_listen) {
      gdb = std::make_unique<tools::gdb::Server>(*board, tools::parse_listen_address("--gdb", *gdb_listen, tools::gdb::kDefaultPort), o.gdb_wait);
      gdb->while_holding([&session] { session.held_by_debugger(); });
      board->attach_debugger(gdb.get());
      session.wake_on_input([g = gdb.get()] { return g->input_fd(); }, [g = gdb.get()] { g->expedite(); });
      // A restart from the web panel listens where the first run did (port 0 keeps its port).
      if (gdb_listen != gdb->address())
        std::fprintf(stderr, "torval-sim: GDB server on %s%s\n", gdb->address().c_str(),
                     o.gdb_wait ? " (the core waits for a debugger)" : "");
      gdb_listen = gdb->address();
    }
    std::unique_ptr<tools::jtag::Server> jtag;
    if (jtag_listen) {
      jtag = std::make_unique<tools::jtag::Server>(*board, tools::parse_listen_address("--jtag", *jtag_listen, tools::jtag::kDefaultPort));
      jtag->while_holding([&session] { session.held_by_debugger(); });
      board->attach_debugger(jtag.get());
      session.wake_on_input([j = jtag.get()] { return j->input_fd(); }, [j = jtag.get()] { j->expedite(); });
      if (jtag_listen != jtag->address()) std::fprintf(stderr, "torval-sim: JTAG port (remote_bitbang) on %s\n", jtag->address().c_str());
      jtag_listen = jtag->address();
    }

    Options run_options = o;
    // With a pty or a web panel and no duration, run until stopped: they are there to be used.
    if ((o.pty || o.web) && !o.duration && !o.timeout && !scenario)
      run_options.duration = std::numeric_limits<sim::Picos>::max() / 2;
    const tools::Outcome outcome = interactive ? run_interactive(run_options, session, outputs.serial_port())
                                               : run_headless(run_options, scenario, session, o.json == "-" ? stderr : stdout);
    outputs.finish(board->now());
    board->attach_debugger(nullptr);
    if (tools::take_restart()) continue;
    if (o.lcd_png) tools::write_lcd_png(*o.lcd_png, board->lcd_pixels());

    if (o.json) {
      tools::Summary summary = tools::capture_summary(*board, o.image);
      summary.outcome = with_output_failure(outcome);
      outputs.write_summary(tools::dump_json(summary));
    }
    const tools::Outcome result = with_output_failure(outcome);
    if (!result.message.empty()) std::fprintf(stderr, "torval-sim: %s\n", tools::one_line(result.message).c_str());
    // Quitting the terminal panel ends the program; a headless run's page stays up to be looked at.
    if (web && !interactive && !tools::stop_requested()) {
      std::fprintf(stderr, "torval-sim: the run has ended; the web panel shows it until Ctrl-C\n");
      if (web->linger(*web_run, result.message) && tools::take_restart()) continue;
    }
    return result.exit_code;
  }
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
