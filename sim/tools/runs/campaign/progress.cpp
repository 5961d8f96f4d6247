/*
 * Counts finished cases and shows them as a bar redrawn in place on a terminal, or as one line per
 * case otherwise. finished() updates the counts, then on a terminal prints each non-passing case
 * on its own line above the bar and redraws the bar; elsewhere it prints every case's line.
 * summary() clears the bar line and prints the totals.
 */
#include "progress.hpp"


#include "core/text.hpp"
namespace torval::tools::campaign {

namespace {

constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kNameShown = 40;

}  // namespace

std::string case_line(const std::string& name, const CaseResult& r) {
  std::string line = std::string(to_string(r.status)) + "  " + name + "  " + sim::formatted("%.2f", r.wall_s) + " s (virtual " +
                     sim::formatted("%.2f", r.virtual_s) + " s)";
  // A passing case's message is never shown.
  if (r.status != CaseResult::Status::Passed && !r.message.empty()) line += ": " + r.message;
  return line;
}

Progress::Progress(std::FILE* out, std::size_t total, bool terminal) : out_(out), total_(total), terminal_(terminal) {
  if (terminal_ && total_ > 0) draw_bar("");
}

void Progress::finished(const std::string& name, const CaseResult& r) {
  ++done_;
  if (r.status == CaseResult::Status::Passed) ++passed_;
  else if (r.status == CaseResult::Status::Interrupted) ++interrupted_;
  else ++failed_;
  if (!terminal_) {
    std::fprintf(out_, "%s\n", case_line(name, r).c_str());
  } else {
    // Failures stay on screen above the bar; passes only move it.
    if (r.status != CaseResult::Status::Passed) std::fprintf(out_, "\r\033[K%s\n", case_line(name, r).c_str());
    draw_bar(name);
  }
  std::fflush(out_);
}

void Progress::draw_bar(const std::string& last) {
  // Example: 7 of 20 done with width 30 gives 7*30/20 = 10 marks filled; with a total of 0 the bar
  // is full.
  const std::size_t filled = total_ ? done_ * kBarWidth / total_ : kBarWidth;
  std::string shown = last.size() > kNameShown ? last.substr(0, kNameShown - 3) + "..." : last;
  std::fprintf(out_, "\r\033[K[%s%s] %zu/%zu  %zu passed  %zu failed  %s", std::string(filled, '#').c_str(),
               std::string(kBarWidth - filled, '.').c_str(), done_, total_, passed_, failed_, shown.c_str());
  std::fflush(out_);
}

void Progress::summary(double wall_s) {
  if (terminal_) std::fprintf(out_, "\r\033[K");
  // The rate is over finished cases: 12 cases in 90 s give 8.00 per minute.
  const double per_minute = wall_s > 0 ? double(done_) * 60.0 / wall_s : 0.0;
  const std::string run = done_ == total_ ? std::to_string(total_) + " cases"
                                          : std::to_string(done_) + " of " + std::to_string(total_) + " cases run";
  std::string counts = std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed";
  if (interrupted_) counts += ", " + std::to_string(interrupted_) + " interrupted";
  std::fprintf(out_, "%s: %s in %s s (%s cases per minute)\n", run.c_str(), counts.c_str(), sim::formatted("%.2f", wall_s).c_str(),
               sim::formatted("%.2f", per_minute).c_str());
  std::fflush(out_);
}

}  // namespace torval::tools::campaign
