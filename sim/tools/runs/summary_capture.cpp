/*
 * Fills a Summary from the board's current state, resolving a halt's pc and caller pc to source
 * lines when the image has debug information.
 */
#include "summary.hpp"

#include "source_lines.hpp"

namespace torval::tools {

Summary capture_summary(const sim::board::Board& board, std::string image) {
  Summary s;
  // Assigns only the BoardOutputs base part of the summary.
  static_cast<BoardOutputs&>(s) = capture_outputs(board);
  s.image = std::move(image);
  s.console = board.console_tail();
  s.console_bytes = board.console_bytes();
  if (s.halt) {
    // The image path is opened as the ELF file; with no debug information, both source fields stay
    // empty.
    if (const auto lines = SourceLines::open(s.image)) {
      if (const auto at = lines->at(s.halt->pc)) s.halt_source = at->text();
      if (s.halt->caller_pc)
        if (const auto at = lines->at(*s.halt->caller_pc)) s.halt_caller_source = at->text();
    }
  }
  s.console_input = board.console_input();
  s.virtual_time = board.now();
  s.where = board.where();
  s.clocks = board.clocks();
  s.violations = board.violations();
  s.contentions.assign(board.contentions().begin(), board.contentions().end());
  s.bad_accesses = board.bad_accesses();
  s.instructions = board.instructions();
  return s;
}

}  // namespace torval::tools
