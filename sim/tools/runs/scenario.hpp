// A scenario: steps played on virtual time against the board (press a key, wait for a console
// text, expect the LCD to show something), written in YAML in the manner of Wokwi's scenarios.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board/board.hpp"

namespace torval::tools {

namespace step {

struct WaitConsole {
  std::string text;
  sim::Picos timeout;
  unsigned count = 1;  // waits for this many appearances
};
struct Delay {
  sim::Picos duration;
};
struct PressKey {
  char key;
  std::optional<sim::Picos> hold;  // released after this; held until `release` otherwise
};
struct ReleaseKey {
  char key;
};
struct PressButton {
  int button;  // as Board::set_button numbers them
  std::optional<sim::Picos> hold;
};
struct ReleaseButton {
  int button;
};
struct SetInfrared {
  bool high;
};
struct Set {  // a setting the board takes while it runs, as `--set` writes it
  std::string key;
  std::string value;
};
struct Inject {
  sim::board::Fault fault;
  bool on;
};
struct ScreenshotLcd {  // the display as a PNG at this moment
  std::string file;
};
struct SendConsole {  // typed on the console: to USART2's RX pin at the line's rate
  std::string text;
};

// Expectations hold now, or within a time when `within` is given.
struct ExpectConsole {
  std::string text;
  bool at_end = false;  // the console ends with the text (what a halt left behind)
};
struct ExpectLcd {
  int line;  // 1 or 2
  std::string text;
  bool contains;  // false: the whole line, trailing spaces ignored
};
struct ExpectPin {
  std::string net;
  sim::Level level;
};
struct ExpectLedBar {
  std::string pattern;  // '#' lit, '.' dark, '?' either
};
struct ExpectLeds {
  std::string pattern;  // LED1 first: '1'/'#' lit, '0'/'.' dark, '?' either
};
struct ExpectPwm {
  std::optional<bool> running;
  std::optional<double> frequency_hz;
  double frequency_tolerance = 0.01;  // relative
  std::optional<double> duty;          // 0..1
  double duty_tolerance = 0.01;        // absolute
};
struct ExpectHalt {
  std::optional<sim::board::Halt::Kind> kind;
  std::optional<std::string> where;
};

using Action = std::variant<WaitConsole, Delay, PressKey, ReleaseKey, PressButton, ReleaseButton, SetInfrared, Set,
                            Inject, SendConsole, ExpectConsole, ExpectLcd, ExpectPin, ExpectLedBar, ExpectLeds, ExpectPwm,
                            ExpectHalt, ScreenshotLcd>;

}  // namespace step

struct Step {
  int line = 0;          // 1-based line in the file
  std::string keyword;   // as written, for messages
  step::Action action;
  sim::Picos within = 0;  // expectations: how long they may take to come true
};

struct Scenario {
  std::string file;
  std::string name;
  std::vector<Step> steps;
  // "file:line" for messages.
  std::string where(const Step& s) const { return file + ":" + std::to_string(s.line); }
};

constexpr sim::Picos kDefaultStepTimeout = sim::seconds(10);

// Reads a scenario; its `settings:` are applied to `settings`. Throws InputError with
// "file:line: what" for malformed YAML, an unknown step or a bad value.
Scenario load_scenario(const std::string& path, sim::board::BoardSettings& settings);

// Every step keyword, for messages and help.
std::string scenario_step_names();

}  // namespace torval::tools
