// Reading a scenario file's text with the checks that come before YAML: the path is a file
// we can read, and its size is that of a scenario, not of something given by mistake (the
// parsed form takes about a hundred times the file's size in memory).
#pragma once

#include <cstdint>
#include <string>

namespace torval::tools {

constexpr std::uintmax_t kMaxScenarioBytes = std::uintmax_t{1} << 20;

// The whole file; throws InputError naming the path and what is wrong with it.
std::string read_scenario_text(const std::string& path);

}  // namespace torval::tools
