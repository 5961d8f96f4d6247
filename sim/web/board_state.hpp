// The board as the page sees it, taken on the run loop's thread: the present state as one
// JSON object (sent as changes only) and what happened since the last look (console bytes,
// violations, contentions, scope samples), which is only ever appended.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "core/circuit.hpp"

namespace torval::web {

// The page's own inputs as last set, shown next to the controls.
struct InputState {
  std::string keys_held;  // keypad keys down now
  std::string keys_latched;
  std::array<bool, 5> buttons{};  // B1, BTN1-BTN4
  bool infrared_high = false;
};

struct RunState {
  std::optional<double> speed;  // nothing: as fast as possible
  bool paused = false;
  bool ended = false;       // the run is over; the page shows its last moment
  std::string outcome;      // why it ended, when it did
  unsigned boot = 0;        // counts resets, so a page knows to clear its logs
};

struct StateFrame {
  nlohmann::json state;    // every field, whole
  nlohmann::json appends;  // only what is new: console, violations, contentions, scope
};

class BoardState {
 public:
  static constexpr std::size_t kMaxEdges = 512;    // PWM edges kept between two looks
  static constexpr int kAnalogSamples = 32;        // per look, spread over the time since the last

  // Puts a listening pin on PWM_OUT, as a scope probe would be; the board must outlive this.
  explicit BoardState(sim::board::Board& board);
  BoardState(const BoardState&) = delete;
  BoardState& operator=(const BoardState&) = delete;

  StateFrame take(const InputState& inputs, const RunState& run);

 private:
  nlohmann::json scope_appends();
  double real_time_factor();

  sim::board::Board& board_;
  sim::Pin probe_{"WEB.SCOPE"};
  std::vector<std::pair<sim::Picos, bool>> edges_;
  std::uint64_t edges_dropped_ = 0;
  std::uint64_t console_seen_ = 0;  // console bytes already sent, from the start of the run
  std::size_t violations_seen_ = 0;
  std::size_t contentions_seen_ = 0;
  std::optional<sim::Picos> analog_seen_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, sim::Picos>> rate_samples_;
};

// Line 1 then line 2, two hex digits per dot row, 8 rows per cell.
std::string pixels_hex(const std::vector<std::array<std::uint8_t, 8>>& cells);

}  // namespace torval::web
