// The real image booted to its banner once per test program and handed to each case restored
// to that instant: the board every case would get by booting, without booting it again.
// The board is shared, so a case must leave its wiring alone (no console or bus listeners:
// they would outlive the case); such a case boots its own board.
#pragma once

#include <memory>
#include <stdexcept>

#include "board/board.hpp"
#include "support/firmware_board.hpp"

namespace torval::test {

inline sim::board::Board& booted_board() {
  struct Booted {
    std::unique_ptr<sim::board::Board> board;
    sim::board::Board::Snapshot at_banner;
  };
  static const Booted booted = [] {
    auto board = load_strict();
    if (!run_to_banner_within(*board)) throw std::runtime_error("no banner within the boot time");
    const auto at_banner = board->snapshot();
    return Booted{std::move(board), at_banner};
  }();
  booted.board->restore(booted.at_banner);
  return *booted.board;
}

}  // namespace torval::test
