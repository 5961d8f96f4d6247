// Everything the live panel shows, taken from the board and the panel's own input state at
// one instant. Rendering works on this snapshot alone, so it can be checked without a board.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "tools/board_outputs.hpp"

namespace torval::tools {

struct AnalogReading {
  std::string pin;
  double volts = 0.0;
};

struct PanelModel : BoardOutputs {
  // Board outputs beyond those.
  std::vector<std::array<std::uint8_t, 8>> lcd_pixels;  // cells of line 1, then line 2
  std::string halt_source;  // "Error_Handler at main.cpp:212, called from main at main.cpp:118" when known
  std::vector<std::string> console_lines;  // the last few, oldest first

  // Inputs as the panel set them.
  std::string keys_held;      // keypad keys down now
  std::string keys_latched;   // of those, the ones latched down
  std::array<bool, 5> buttons{};  // pressed: B1, BTN1-BTN4
  bool infrared_high = false;
  std::array<AnalogReading, 2> analog;
  sim::Picos key_hold = 0;

  // Run state.
  sim::Picos virtual_time = 0;
  std::optional<double> speed;  // nothing: as fast as possible
  double real_time_factor = 0.0;
  bool paused = false;
  std::string serial_port;  // pty path, if any
  std::string status;       // the last thing the user changed
  bool color = true;
  // The terminal's size; 0 when unknown (the full layout is drawn).
  int columns = 0;
  int rows = 0;
};

// The smallest terminal the compact layout fits.
constexpr int kPanelMinColumns = 80;
constexpr int kPanelMinRows = 24;

// A speed factor as the user reads it: "8", "0.5", "0.016" (at most three decimals).
std::string speed_factor(double speed);

// The panel as terminal lines (ANSI colours when model.color), without line ends: the full
// layout when the terminal has room, a compact one (text LCD, fewer console lines) down to
// kPanelMinColumns x kPanelMinRows, below that one line saying what size is needed.
std::vector<std::string> render_panel(const PanelModel& model);

// The LCD's dots as text rows of quadrant block characters, two dots by two per character,
// one dark dot column between cells and one dark row between the two lines.
std::vector<std::string> render_lcd_dots(const std::vector<std::array<std::uint8_t, 8>>& cells);

// Console text as display lines: tabs expanded, control characters shown as '.', at most
// `count` of the last lines.
std::vector<std::string> console_tail_lines(const std::string& console, std::size_t count);

}  // namespace torval::tools
