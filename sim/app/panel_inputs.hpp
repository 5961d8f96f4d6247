// The board's inputs as the live panel holds them: keys pressed for a while or latched down,
// buttons, the infrared level and the analog sources, applied to the board as keys come in.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "board/board.hpp"
#include "tools/panel/key_input.hpp"
#include "tools/panel/panel_model.hpp"

namespace torval::app {

class PanelInputs {
 public:
  PanelInputs(sim::board::Board& board, sim::Picos key_hold);

  // Applies a key event meant for the board; returns what changed, for the status line.
  std::string apply(const tools::KeyEvent& event);
  // Virtual time of the next momentary key release.
  std::optional<sim::Picos> next_release() const;
  // Releases the momentary keys whose time has come.
  void release_due();

  // Fills the inputs part of the panel.
  void describe(tools::PanelModel& model) const;

 private:
  std::string toggle_button(int n);
  std::string step_analog(std::string_view pin, int direction);

  sim::board::Board& board_;
  sim::Picos key_hold_;
  std::map<char, sim::Picos> momentary_;  // key -> release time
  std::set<char> latched_;
  std::array<bool, 5> buttons_{};
  bool infrared_;
  std::array<sim::board::AnalogSetting, 2> analog_;
};

}  // namespace torval::app
