// The real firmware image on a board, as the board, command and web tests start it: strict
// loading, the banner that ends start-up, and how long start-up may take.
#pragma once

#include <memory>
#include <string_view>

#include "board/board.hpp"
#include "core/time.hpp"

namespace torval::test {

// What the firmware sends once start-up is over; the main cycle begins right after it.
inline constexpr std::string_view kBanner = "\r\n~ TORVAL64 demo by brelt ~\r\n\r\n";
// Start-up (clocks, peripherals, the display's 500 ms power-up wait and ~280 strobes of
// 2 ms) takes a little over a second of virtual time.
inline constexpr sim::Picos kBootTimeout = sim::seconds(3);

inline double to_ms(sim::Picos t) { return static_cast<double>(t) / static_cast<double>(sim::kPicosPerMs); }

// Loads the image on a board where touching a register that no model implements halts the
// firmware, so a check never passes on a silently ignored access.
inline std::unique_ptr<sim::board::Board> load_strict(sim::board::BoardSettings settings = {}) {
  settings.strict = true;
  return sim::board::Board::load(TORVAL_FIRMWARE_ELF, settings);
}

inline bool banner_sent(const sim::board::Board& board) { return board.console().size() >= kBanner.size(); }

// Runs until the banner has gone out or `timeout` has passed; whether it went out.
inline bool run_to_banner_within(sim::board::Board& board, sim::Picos timeout = kBootTimeout) {
  board.run_until([&board] { return banner_sent(board); }, timeout);
  return banner_sent(board);
}

}  // namespace torval::test
