// What a run leaves behind, as `--json` writes it: the board's outputs at the end, the
// console's last Board::kConsoleWindow bytes and its byte count, the halt if any, what the parts recorded, and whether the run passed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board.hpp"
#include "tools/board_outputs.hpp"

namespace torval::tools {

struct Outcome {
  int exit_code = 0;
  std::string message;  // empty on success
};

struct Summary : BoardOutputs {
  std::string image;
  std::string console;              // the last Board::kConsoleWindow bytes, exactly
  std::uint64_t console_bytes = 0;  // all the run wrote
  // Where the halt is in the sources, and its caller ("Error_Handler at main.cpp:212").
  std::optional<std::string> halt_source, halt_caller_source;
  sim::board::Board::ConsoleInput console_input;
  sim::Picos virtual_time = 0;
  std::string where;
  sim::board::Clocks clocks;
  std::vector<sim::board::Violation> violations;
  std::vector<sim::Contention> contentions;
  std::vector<std::string> bad_accesses;
  std::uint64_t instructions = 0;
  Outcome outcome;
};

// Reads the board's outputs at this moment (the outcome is left for the caller).
Summary capture_summary(const sim::board::Board& board, std::string image);

nlohmann::json to_json(const Summary& summary);
// Pretty JSON; bytes that are not UTF-8 become U+FFFD rather than stopping the dump.
std::string dump_json(const Summary& summary);

}  // namespace torval::tools
