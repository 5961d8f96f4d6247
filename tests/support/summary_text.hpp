// A board's --json summary as text, without the instruction count: runs that agree in all the
// firmware and the outside see may still differ in how many polls fast-forward skipped.
#pragma once

#include <string>

#include "board/board.hpp"
#include "tools/runs/summary.hpp"

namespace torval::test {

inline std::string summary_without_instructions(const sim::board::Board& board) {
  auto summary = tools::capture_summary(board, "torval64.elf");
  summary.instructions = 0;
  return tools::dump_json(summary);
}

}  // namespace torval::test
