// How a test run shows its progress: a bar redrawn in place on a terminal, one line per
// finished case in a pipe (what a CI log keeps).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "case_runner.hpp"

namespace torval::tools::campaign {

class Progress {
 public:
  Progress(std::FILE* out, std::size_t total, bool terminal);
  void finished(const std::string& name, const CaseResult& r);
  // The closing line: counts, wall time and cases per minute.
  void summary(double wall_s);

 private:
  void draw_bar(const std::string& last);

  std::FILE* out_;
  std::size_t total_;
  bool terminal_;
  std::size_t done_ = 0, passed_ = 0, failed_ = 0, interrupted_ = 0;
};

// One line for a finished case: "passed  name  1.20 s (virtual 0.91 s)", and for a failure
// ": message" after it.
std::string case_line(const std::string& name, const CaseResult& r);

}  // namespace torval::tools::campaign
