// Board settings as the user writes them, on the command line (`--set key=value`,
// `--analog PC4=1.65`), in a scenario's `settings:` map and `set:` steps: one table of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/board.hpp"

namespace torval::tools {

// "1.65", "sine:1.65,1.0,5Hz" (offset, amplitude, frequency; also triangle, square, sawtooth),
// "file:samples.csv" with optional ",1kHz" (rate of plain voltage rows) and ",loop".
sim::board::AnalogSetting parse_analog(std::string_view source);
// "EF4016", "0xEF4016" or "EF 40 16".
std::array<std::uint8_t, 3> parse_flash_identity(std::string_view text);
// "active-low" (released high, the usual pull-up wiring) or "active-high"; true = released high.
bool parse_button_released_high(std::string_view text);

// The analog inputs the board has.
constexpr std::array<std::string_view, 2> kAnalogPins{"PC4", "PB1"};
// Throws InputError for a pin that is not an analog input.
std::string_view analog_pin(std::string_view pin);
sim::board::AnalogSetting& analog_of(sim::board::BoardSettings& settings, std::string_view pin);

// One board setting as `--set`, a scenario (`settings:` and `set:` steps), the help and the
// messages know it: its key, an example, what it means, how it reaches the settings of a
// board about to be built, and how it changes a running board (null: fixed once built).
struct Setting {
  std::string_view key;
  std::string_view example;
  std::string_view meaning;
  void (*build)(sim::board::BoardSettings& settings, std::string_view value);
  void (*live)(sim::board::Board& board, std::string_view value);
};
// Every key `--set` and a scenario accept, in the order the help lists them.
extern const std::array<Setting, 11> kSettings;
// The setting a key names ("analog.<pin>" for any spelling analog_pin takes); nothing for an
// unknown key. Throws InputError for an analog key on a pin that is not an analog input.
const Setting* find_setting(std::string_view key);

// One setting; throws InputError for an unknown key or a bad value.
void apply_setting(sim::board::BoardSettings& settings, std::string_view key, std::string_view value);
// "key=value".
void apply_assignment(sim::board::BoardSettings& settings, std::string_view assignment);
// "PC4=source".
void apply_analog_assignment(sim::board::BoardSettings& settings, std::string_view assignment);
// One setting on a running board, for scenario `set:` steps; throws InputError for a bad value
// or a setting that is fixed once the board is built.
void apply_live_setting(sim::board::Board& board, std::string_view key, std::string_view value);

// Splits "key=value"; throws InputError when there is no '='.
std::pair<std::string_view, std::string_view> split_assignment(std::string_view text);

}  // namespace torval::tools
