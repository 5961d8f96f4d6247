/*
 * Reads torval-sim's command line into an Options value with CLI11. parse_options first registers
 * every option, mostly into local strings that stay empty when not given, and lets CLI11 parse. It
 * then refuses empty values, turns text into durations, a speed and faults, and folds the board
 * switches into the ordered settings list. Help and version end the parse early with no options
 * and CLI11's exit code. Every bad input becomes a tools::InputError whose message starts with the
 * option it came from, through parsed.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

#include "tools/board_options.hpp"
#include "tools/input_error.hpp"
#include "tools/names.hpp"
#include "tools/outputs/vcd_writer.hpp"
#include "tools/printable.hpp"
#include "tools/runs/pacer.hpp"
#include "tools/runs/scenario.hpp"
#include "tools/units.hpp"
#include "version.hpp"

namespace torval::app {

namespace {

using tools::InputError;

constexpr std::size_t kHelpKeyColumn = 36;  // where the meanings start in the settings list

std::string settings_help() {
  std::string text = "\nSettings (--set key=value; also under settings: in a scenario):\n";
  for (const auto& k : tools::kSettings) {
    std::string key = "  " + std::string(k.key) + "=" + std::string(k.example);
    // Pads the key=example column so the meanings line up. For example, "  a=1" (5 characters) is
    // widened to 36. An entry of 40 characters grows to 41, so at least one space always separates
    // it from its meaning.
    key.resize(std::max(key.size() + 1, kHelpKeyColumn), ' ');
    text += key + std::string(k.meaning) + "\n";
  }
  // The step names come from the scenario code, so this footer follows whatever steps it knows.
  text += "\nScenario steps: " + tools::scenario_step_names() +
          "\n\nExit codes: 0 passed, 1 an expectation failed or the firmware halted, 2 bad input,\n"
          "3 an output could not be written, 130 stopped by a signal.\n";
  return text;
}

// Runs any text parser and puts the option's name before its message. For example, a
// parse_duration failure on --duration reads "--duration: <parser message>". Only InputError is
// caught and rewritten; any other exception passes through unchanged.
template <typename T>
T parsed(const std::string& option, const std::string& text, T (*parse)(std::string_view)) {
  try {
    return parse(text);
  } catch (const InputError& e) {
    throw InputError(option + ": " + e.what());
  }
}

// Returns nullopt for "max", meaning as fast as the host allows, and otherwise a factor that is at
// least Pacer::kMinSpeed. "0" and negative numbers fail the first check. Positive values below the
// minimum fail the second.
std::optional<double> parse_speed(const std::string& text) {
  if (text == "max") return std::nullopt;
  const double speed = parsed<double>("--speed", text, tools::parse_number);
  if (speed <= 0) throw InputError("--speed must be above zero, or max");
  if (speed < tools::Pacer::kMinSpeed)
    throw InputError("--speed " + tools::quoted(text) + " is too slow (the slowest is 1e-6: a virtual microsecond per wall second)");
  return speed;
}

}  // namespace

Parsed parse_options(int argc, char** argv) {
  CLI::App cli{"torval-sim: runs the TORVAL64 firmware image on the virtual board.\n"
               "On a terminal it shows the board live and takes keys; otherwise (or with --headless) it runs\n"
               "for a virtual time as fast as it can and writes the console to stdout.",
               "torval-sim"};
  cli.footer(settings_help());
  cli.set_version_flag("--version", version_text);

  // The default is kept so that the --web handling below can tell whether the positional image was
  // given.
  std::string image = TORVAL_DEFAULT_IMAGE;
  // These stay empty unless given. Emptiness is how the code below tells "not given", which is why
  // the loop after parsing refuses a given but empty value.
  std::string duration, timeout, speed, key_hold, buttons, led_bar_stages, steps_per_rev, json, scenario, vcd, pty_link, web, lcd_png;
  std::vector<std::string> sets, analogs, faults;
  bool fast = false, strict = false, no_fast_forward = false;
  // Flags and repeatable texts bind straight into o. Everything else is copied in after
  // validation.
  Options o;

  cli.add_option("image", image, "firmware ELF image")->capture_default_str()->type_name("ELF");
  cli.add_flag("--headless", o.headless, "no live panel: run, print the console, exit with a status");
  cli.add_option("-d,--duration", duration, "virtual time to run, e.g. 10s, 500ms (headless default 10s)")
      ->type_name("TIME");
  cli.add_option("--timeout", timeout, "virtual time by which the run must have passed (fails then)")
      ->type_name("TIME");
  cli.add_option("--expect-text", o.expect_texts, "succeed once this text is on the console (repeatable)")
      ->allow_extra_args(false)
      ->type_name("TEXT");
  cli.add_option("--fail-text", o.fail_texts, "fail as soon as this text is on the console (repeatable)")
      ->allow_extra_args(false)
      ->type_name("TEXT");
  cli.add_option("--json", json, "write a summary of the run as JSON to FILE, or - for stdout")
      ->type_name("FILE");
  cli.add_option("-s,--scenario", scenario, "play the steps of a YAML scenario")->type_name("FILE");
  cli.add_option("--vcd", vcd, "write every net as a logic trace (Value Change Dump)")->type_name("FILE");
  std::string vcd_resolution;
  cli.add_option("--vcd-resolution", vcd_resolution, "the trace's timescale: 1, 10 or 100 ns, us, ... (default 100ns)")
      ->type_name("TIME");
  cli.add_flag("--pty", o.pty, "expose the console on a pseudo terminal (paced at real time)");
  cli.add_option("--pty-link", pty_link, "make a stable symbolic link to the pseudo terminal (implies --pty)")
      ->type_name("PATH");
  // expected(0, 1) lets --web stand bare, meaning the default address. It can also swallow the
  // next word, which is handled after parsing.
  cli.add_option("--web", web, "serve the board as a web page on [HOST:]PORT (default 127.0.0.1:8064, 0 = any free port)")
      ->expected(0, 1)
      ->type_name("[HOST:]PORT");
  cli.add_option("--lcd-png", lcd_png, "write the display as a PNG picture at the end of the run")->type_name("FILE");
  cli.add_option("--speed", speed, "virtual seconds per wall second (1 = real time), or max")
      ->type_name("X");
  cli.add_flag("--fast", fast, "as fast as possible (same as --speed max)");
  cli.add_option("--key-hold", key_hold, "how long a keypad key stays pressed in the live panel (default 150ms)")
      ->type_name("TIME");
  cli.add_option("--set", sets, "board setting key=value (repeatable; see below)")
      ->allow_extra_args(false)
      ->type_name("KEY=VALUE");
  cli.add_option("--analog", analogs, "analog source: PC4=1.65, PC4=sine:1.65,1.0,5Hz, PB1=file:x.csv[,1kHz][,loop]")
      ->allow_extra_args(false)
      ->type_name("PIN=SOURCE");
  cli.add_option("--buttons", buttons, "button wiring: active-low (pressed = low) or active-high")
      ->type_name("WIRING");
  cli.add_option("--led-bar-stages", led_bar_stages, "stages of the LED bar (default 8)")->type_name("N");
  cli.add_option("--steps-per-rev", steps_per_rev, "full steps per revolution of the stepper (default 200)")->type_name("N");
  cli.add_option("--inject", faults, "fault present from the start (repeatable): " + tools::fault_names())
      ->allow_extra_args(false)
      ->type_name("FAULT");
  cli.add_flag("--strict", strict, "halt at an access to a register no model implements");
  cli.add_flag("--no-fast-forward", no_fast_forward, "never jump the clock over pure waits");
  std::string gdb;
  // The option itself is kept so its count can show it was given even when its value is empty, for
  // a bare --gdb.
  auto* gdb_option =
      cli.add_option("--gdb", gdb,
                     "GDB server on [HOST:]PORT (default 127.0.0.1:3333); another host than loopback must be\n"
                     "given as an address, e.g. 0.0.0.0:3333. Breakpoints and watchpoints: no limit (the chip has\n"
                     "6 and 4)")
          ->expected(0, 1)
          ->type_name("[HOST:]PORT");
  cli.add_flag("--gdb-wait", o.gdb_wait, "hold the core at its reset vector until a debugger attaches (implies --gdb)");
  std::string jtag;
  auto* jtag_option =
      cli.add_option("--jtag", jtag,
                     "the chip's JTAG port for OpenOCD's remote_bitbang adapter on [HOST:]PORT (default\n"
                     "127.0.0.1:3335); another host than loopback must be given as an address. Not with --gdb")
          ->expected(0, 1)
          ->type_name("[HOST:]PORT");

  try {
    // For help and version CLI11 throws. cli.exit prints the text and gives the exit code,
    // returned with no options so the caller stops.
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return {std::nullopt, cli.exit(e)};
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, cli.exit(e)};
  } catch (const CLI::ParseError& e) {
    // Every other CLI11 error becomes one InputError line with a hint.
    throw InputError(std::string(e.what()) + " (try --help)");
  }

  // An empty value is a mistake, most often an unset variable in a CI script: refused, or it
  // would quietly mean "not given" and a run that tests nothing would pass.
  for (const CLI::Option* opt : cli.get_options()) {
    // Options declared with expected(0, 1) (--web, --gdb, --jtag) also have a minimum of zero.
    // They skip this check, so a bare one passes and means its default address.
    if (opt->get_expected_min() == 0) continue;  // a flag
    for (const auto& value : opt->results())
      if (value.empty()) throw InputError(opt->get_name() + ": the value is empty");
  }
  // "-" means stdout for --json, where the console then goes to stderr; a trace has no such
  // place, and a file named "-" is never what was meant.
  if (vcd == "-") throw InputError("--vcd -: a trace cannot go to stdout; give a file name (./- for a file named -)");

  // Copied now; a path given after --web may still replace it below.
  o.image = image;
  if (!duration.empty()) o.duration = parsed<sim::Picos>("--duration", duration, tools::parse_duration);
  if (!timeout.empty()) o.timeout = parsed<sim::Picos>("--timeout", timeout, tools::parse_duration);
  // Checked after the conversion because only the parsed value shows a zero, whatever unit was
  // written.
  if (o.duration && *o.duration == 0) throw InputError("--duration must be above zero");
  if (!key_hold.empty()) o.key_hold = parsed<sim::Picos>("--key-hold", key_hold, tools::parse_duration);
  if (!json.empty()) o.json = json;
  if (!scenario.empty()) o.scenario = scenario;
  if (!vcd.empty()) o.vcd = vcd;
  // The duration must also name a VCD timescale. For example, "100ns" is accepted, while "50ns"
  // parses as a duration and is then refused.
  if (!vcd_resolution.empty()) {
    o.vcd_resolution = parsed<sim::Picos>("--vcd-resolution", vcd_resolution, tools::parse_duration);
    if (!tools::VcdWriter::timescale_name(*o.vcd_resolution))
      throw InputError("--vcd-resolution " + vcd_resolution + ": a trace's timescale is 1, 10 or 100 of s, ms, us, ns or ps");
  }
  // count is used rather than emptiness, because a bare --web leaves web empty and still asks for
  // the server.
  if (cli.count("--web")) {
    // `--web image.elf`: the option took the image as its value.
    if (image == TORVAL_DEFAULT_IMAGE && (web.find('/') != std::string::npos || web.ends_with(".elf"))) {
      o.image = web;
      web.clear();
    }
    o.web = web;
  }
  if (!lcd_png.empty()) o.lcd_png = lcd_png;
  // A link only makes sense with a pty, so giving one turns --pty on.
  if (!pty_link.empty()) {
    o.pty_link = pty_link;
    o.pty = true;
  }
  if (fast && !speed.empty()) throw InputError("--fast and --speed: give one of them");
  // The outer optional is engaged but holds no factor, meaning as fast as possible. When neither
  // --fast nor --speed is given, speed stays empty and the caller picks its own pace.
  if (fast) o.speed = std::optional<double>();
  if (!speed.empty()) o.speed = parse_speed(speed);
  for (const auto& t : o.expect_texts)
    if (t.empty()) throw InputError("--expect-text: the text is empty");
  for (const auto& t : o.fail_texts)
    if (t.empty()) throw InputError("--fail-text: the text is empty");

  // Each name is looked up. An unknown one fails with the full list of known faults.
  for (const auto& f : faults) {
    const auto fault = tools::fault_from(f);
    if (!fault) throw InputError("--inject: unknown fault " + tools::quoted(f) + " (known: " + tools::fault_names() + ")");
    o.faults.push_back(*fault);
  }
  // Settings are appended in a fixed order: every --set in the order given, then each --analog as
  // "analog.<pin>", then the dedicated switches.
  for (const auto& s : sets) {
    const auto [key, value] = tools::split_assignment(s);
    o.settings.emplace_back(key, value);
  }
  for (const auto& a : analogs) {
    const auto [pin, source] = tools::split_assignment(a);
    // For example, --analog PC4=1.65 becomes the pair ("analog.PC4", "1.65").
    o.settings.emplace_back("analog." + std::string(pin), source);
  }
  if (!buttons.empty()) o.settings.emplace_back("buttons", buttons);
  if (!led_bar_stages.empty()) o.settings.emplace_back("led-bar.stages", led_bar_stages);
  if (!steps_per_rev.empty()) o.settings.emplace_back("stepper.steps-per-rev", steps_per_rev);
  if (strict) o.settings.emplace_back("strict", "on");
  if (no_fast_forward) o.settings.emplace_back("fast-forward", "off");
  // --gdb-wait implies the GDB server. A bare --gdb, or --gdb-wait alone, gets port "3333".
  if (gdb_option->count() > 0 || o.gdb_wait) o.gdb = gdb.empty() ? "3333" : gdb;
  if (jtag_option->count() > 0) o.jtag = jtag.empty() ? "3335" : jtag;
  // This is tested after both defaults are filled in, so bare --jtag together with bare --gdb is
  // refused too.
  if (o.jtag && o.gdb) throw InputError("--jtag and --gdb cannot be used together (one debugger at a time)");
  return {o, 0};
}

}  // namespace torval::app
