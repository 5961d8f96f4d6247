// What the user asked torval-sim to do, read from the command line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/board.hpp"
#include "core/time.hpp"

namespace torval::app {

struct Options {
  std::string image;
  bool headless = false;
  std::optional<sim::Picos> duration;
  std::optional<sim::Picos> timeout;
  std::vector<std::string> expect_texts;
  std::vector<std::string> fail_texts;
  std::optional<std::string> json;      // file, or "-" for stdout
  std::optional<std::string> scenario;
  std::optional<std::string> vcd;
  std::optional<sim::Picos> vcd_resolution;  // the trace's timescale; the writer's default otherwise
  bool pty = false;
  std::optional<std::string> pty_link;
  std::optional<std::string> web;      // "[HOST:]PORT", "" for the default address
  std::optional<std::string> lcd_png;  // the display as a picture at the end of the run
  std::optional<std::optional<double>> speed;  // given: a factor, or nothing for "as fast as possible"
  sim::Picos key_hold = sim::ms(150);
  std::vector<sim::board::Fault> faults;  // injected before the firmware starts
  std::optional<std::string> gdb;  // [HOST:]PORT of the GDB server
  bool gdb_wait = false;           // hold the core at reset until a debugger attaches
  std::optional<std::string> jtag;  // [HOST:]PORT of the JTAG port (OpenOCD remote_bitbang)
  // Board settings in the order given, as key=value for BoardSettings.
  std::vector<std::pair<std::string, std::string>> settings;
};

// What parse_options decided besides the options.
struct Parsed {
  std::optional<Options> options;  // nothing: help or version was printed
  int exit_code = 0;
};

// Throws tools::InputError for bad input (one clear line).
Parsed parse_options(int argc, char** argv);

constexpr sim::Picos kDefaultDuration = sim::seconds(10);

}  // namespace torval::app
