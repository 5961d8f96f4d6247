// Shared helpers for the checks of the console, the telemetry line and the indicators on the
// real firmware image: boot to the banner, split the console into telemetry lines, record
// when each line ends.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.hpp"
#include "support/firmware_board.hpp"

namespace torval::test::telemetry {

using sim::Picos;
using sim::board::Board;
using sim::board::BoardSettings;

using test::banner_sent;
using test::kBanner;
using test::kBootTimeout;
using test::load_strict;
using test::to_ms;

inline constexpr std::string_view kLineEnd = "\r\n";

// Longest pass: both converters timing out (2 x 100 ms) on top of an ordinary pass.
inline constexpr Picos kPassTimeout = sim::ms(300);

constexpr std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Line ends of the banner, before the first telemetry line.
inline constexpr std::size_t kBannerLineEnds = count_of(kBanner, kLineEnd);

// The complete telemetry lines after the banner, each with its "\r\n".
inline std::vector<std::string> telemetry_lines(const std::string& console) {
  std::vector<std::string> lines;
  if (console.rfind(kBanner, 0) != 0) return lines;
  std::size_t from = kBanner.size();
  for (auto end = console.find(kLineEnd, from); end != std::string::npos; end = console.find(kLineEnd, from)) {
    lines.push_back(console.substr(from, end + kLineEnd.size() - from));
    from = end + kLineEnd.size();
  }
  return lines;
}

// Text after the last complete line: the pieces of a line still being written.
inline std::string unfinished_line(const std::string& console) {
  const auto end = console.rfind(kLineEnd);
  return end == std::string::npos ? console : console.substr(end + kLineEnd.size());
}

// Runs the board until the banner has been sent; fails the test if it halts first.
inline void run_to_banner(Board& board) {
  const bool sent = test::run_to_banner_within(board);
  EXPECT_FALSE(board.halt()) << board.halt()->why;
  EXPECT_TRUE(sent) << "no banner within the boot time; console: " << board.console();
}

inline std::unique_ptr<Board> boot_to_banner(const BoardSettings& settings = {}) {
  auto board = load_strict(settings);
  run_to_banner(*board);
  return board;
}

// Runs until the console holds `count` complete telemetry lines.
inline bool run_until_lines(Board& board, std::size_t count, Picos timeout) {
  board.run_until([&board, count] { return telemetry_lines(board.console()).size() >= count; }, timeout);
  return telemetry_lines(board.console()).size() >= count;
}

// Runs until the foreground waits with ACC_CS low, between two console pieces: the console is
// idle and its handle ready, the SPI idle, so a direct call of a firmware function owns them.
inline bool park_between_pieces(Board& board) {
  board.run_until([&board] { return board.net_level("ACC_CS") == sim::Level::Low; }, kPassTimeout);
  return board.net_level("ACC_CS") == sim::Level::Low;
}

// Start of free SRAM for texts and records that a test hands to firmware functions: above
// the heap reserve, clear of static data and of the stack at the top.
inline std::uint32_t scratch_address(const Board& board) {
  return *board.symbol("_end") + *board.symbol("_Min_Heap_Size");
}

// Virtual time of every line feed the console receives. Attach before the board first runs, so
// that the banner's line ends are counted; the record is shared with the board's listener, so
// it may outlive either.
class LineEndClock {
 public:
  explicit LineEndClock(Board& board) : times_(std::make_shared<std::vector<Picos>>()) {
    board.on_console_byte([&board, times = times_](std::uint8_t c) {
      if (c == '\n') times->push_back(board.now());
    });
  }
  // All line feeds, the banner's included.
  const std::vector<Picos>& all() const { return *times_; }
  // End of telemetry line n, counted from 1 (so also the end of pass n's telemetry).
  Picos line(std::size_t n) const { return times_->at(kBannerLineEnds + n - 1); }
  std::size_t lines() const { return times_->size() > kBannerLineEnds ? times_->size() - kBannerLineEnds : 0; }

 private:
  std::shared_ptr<std::vector<Picos>> times_;
};

}  // namespace torval::test::telemetry
