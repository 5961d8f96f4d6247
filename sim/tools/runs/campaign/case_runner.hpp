// Runs cases as separate processes of the command itself, a few at a time, so one case that
// crashes or hangs its board cannot take the others with it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "campaign.hpp"

namespace torval::tools::campaign {

struct CaseResult {
  enum class Status { Passed, Failed, Error, Interrupted };
  Status status = Status::Error;
  int exit_code = -1;
  std::string message;       // why it failed, as the case's run said it
  std::string console_tail;  // the end of the console, as the board sent it
  double virtual_s = 0;
  double wall_s = 0;
};

const char* to_string(CaseResult::Status status);

struct RunConfig {
  std::string program;  // this command's own executable
  std::string image;
  unsigned jobs = 1;
  std::filesystem::path work_dir;  // per-case output files go here
};

// Runs every case; `finished` is called in the order cases end. Results are in the order of
// `cases`. A stop signal ends the launching of cases and stops those running.
std::vector<CaseResult> run_cases(const std::vector<Case>& cases, const RunConfig& config,
                                  const std::function<void(std::size_t index, const CaseResult&)>& finished);

// The arguments a case runs with, after the program's name.
std::vector<std::string> case_arguments(const Case& c, const std::string& image, const std::string& json_path);

}  // namespace torval::tools::campaign
