// The cases of a test run: plain scenario files, and campaign files that multiply scenarios by
// board settings and injected faults. Each case has a stable name, which is what shards split on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace torval::tools::campaign {

struct Case {
  std::string name;      // "keypad-echo[accelerometer.identity=0x07,inject=adc2-never-ends]"
  std::string suite;     // the campaign's name, or the folder of a plain scenario
  std::string scenario;  // path of the scenario file
  std::vector<std::pair<std::string, std::string>> settings;  // as --set key=value, in the file's order
  std::vector<std::string> faults;                            // as --inject
  bool operator==(const Case&) const = default;
};

// Reads every file given, and every .yaml/.yml file under a folder given (sorted by path). A
// file with a `scenarios:` key is a campaign, any other a scenario. Cases of the same name
// and the same definition are one case; two different ones of the same name are an error.
// Throws InputError for a missing file or a malformed campaign.
std::vector<Case> load_cases(const std::vector<std::string>& paths);

// "name" or "name[key=value,...,inject=fault]".
std::string case_name(const std::string& scenario_stem, const std::vector<std::pair<std::string, std::string>>& settings,
                      const std::vector<std::string>& faults);

struct Shard {
  unsigned index = 1;  // 1..count
  unsigned count = 1;
};
// "K/N" with 1 <= K <= N; throws InputError otherwise.
Shard parse_shard(const std::string& text);
// Whether a case belongs to a shard: a hash of its name alone, so every machine of a CI
// matrix agrees whatever order it was given the files in.
bool in_shard(const std::string& case_name, Shard shard);
std::uint64_t name_hash(const std::string& text);

}  // namespace torval::tools::campaign
