// What a page may ask of the board, parsed and checked before it reaches the run loop.
// Messages are small JSON objects: {"cmd":"press","key":"5"}, {"cmd":"pause","paused":true}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace torval::web {

namespace command {
struct Key {
  enum class Action { Press, Release, Latch };  // press: held at least the hold time; latch: toggles
  Action action;
  char key;  // '0'-'9', 'A'-'D', '*', '#'
};
struct Button {
  int button;  // as Board::set_button: 1-4 for BTN1-BTN4, 0 for B1
  bool pressed;
};
struct Infrared {
  bool high;
};
struct Analog {
  std::string pin;  // "PC4" or "PB1"
  double volts;     // 0..vref
};
struct Speed {
  std::optional<double> factor;  // nothing: as fast as possible
};
struct Pause {
  bool paused;
};
struct Reset {};
}  // namespace command

using Command = std::variant<command::Key, command::Button, command::Infrared, command::Analog, command::Speed,
                             command::Pause, command::Reset>;

constexpr std::size_t kMaxMessageBytes = 1024;
constexpr double kMinSpeed = 1.0 / 64;
constexpr double kMaxSpeed = 1024;

struct ParsedCommand {
  std::optional<Command> command;
  std::string error;  // why it was refused, when it was
};

// `vref`: the top of the analog range.
ParsedCommand parse_command(std::string_view message, double vref);

}  // namespace torval::web
