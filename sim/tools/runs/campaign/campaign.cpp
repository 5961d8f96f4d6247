/*
 * Turns scenario files, campaign files and folders into one flat list of named cases. load_cases
 * expands folders into sorted YAML files, file_cases treats a map with a scenarios key as a
 * campaign and anything else as a plain scenario, and campaign_cases multiplies each scenario by
 * every settings variant and every fault list, dropping combinations an exclude entry matches.
 * Scenarios, settings and faults are checked while reading, so bad input fails before any case
 * runs. Case names feed name_hash, which in_shard uses to give each case to exactly one shard.
 */
#include "campaign.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "tools/board_options.hpp"
#include "tools/input_error.hpp"
#include "tools/names.hpp"
#include "tools/runs/scenario.hpp"

namespace torval::tools::campaign {

namespace fs = std::filesystem;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;
using Faults = std::vector<std::string>;

// yaml-cpp marks count lines from zero, hence the +1.
InputError error_at(const std::string& file, const YAML::Node& at, const std::string& what) {
  return InputError(file + ":" + std::to_string(at.Mark().line + 1) + ": " + what);
}

// Sequences and maps are rejected where one value is expected; `what` names the field in the
// message.
std::string scalar(const std::string& file, const YAML::Node& n, const std::string& what) {
  if (!n.IsScalar()) throw error_at(file, n, what + " must be a single value");
  return n.Scalar();
}

// A scenario file is checked once here, so a bad one is one error before anything runs.
void check_scenario(const std::string& path) {
  // The settings the load fills are thrown away; only an exception from loading matters here.
  sim::board::BoardSettings ignored;
  load_scenario(path, ignored);
}

Settings read_settings(const std::string& file, const YAML::Node& n) {
  if (!n.IsMap()) throw error_at(file, n, "each settings entry is a map of key: value ({} for the defaults)");
  Settings out;
  // A scratch BoardSettings: apply_setting is used only to check each pair, and its error is
  // thrown again pointing at the key's line.
  sim::board::BoardSettings check;
  for (const auto& kv : n) {
    const std::string key = scalar(file, kv.first, "a setting's key");
    const std::string value = scalar(file, kv.second, "setting " + key);
    try {
      apply_setting(check, key, value);
    } catch (const InputError& e) {
      throw error_at(file, kv.first, key + ": " + e.what());
    }
    // Pairs keep the file's order, which case_name follows, so the same settings written in
    // another order give another case name.
    out.emplace_back(key, value);
  }
  return out;
}

Faults read_faults(const std::string& file, const YAML::Node& n) {
  Faults out;
  const auto add = [&](const YAML::Node& item) {
    const std::string name = scalar(file, item, "a fault");
    // none adds nothing, so [none, X] gives the same list as [X].
    if (name == "none") return;
    if (!fault_from(name)) throw error_at(file, item, "unknown fault \"" + name + "\" (known: none, " + fault_names() + ")");
    out.push_back(name);
  };
  // A single scalar stands for a one-item list.
  if (n.IsSequence())
    for (const auto& item : n) add(item);
  else
    add(n);
  return out;
}

// An exclude entry: every field it gives must match for the case to be left out.
struct Exclude {
  std::optional<std::string> scenario;
  std::optional<std::string> inject;
  Settings settings;
  bool matches(const std::string& stem, const Settings& s, const Faults& f) const {
    if (scenario && *scenario != stem) return false;
    if (inject) {
      const bool none = *inject == "none";
      // inject: none matches only cases with no faults; any other value matches when that fault is
      // among the case's faults.
      if (none ? !f.empty() : std::find(f.begin(), f.end(), *inject) == f.end()) return false;
    }
    // Each pair of the entry must appear, key and value both, in the case's settings; an entry
    // with no fields at all matches every case.
    for (const auto& kv : settings)
      if (std::find(s.begin(), s.end(), kv) == s.end()) return false;
    return true;
  }
};

std::vector<Exclude> read_excludes(const std::string& file, const YAML::Node& n) {
  std::vector<Exclude> out;
  // A missing exclude key gives no exclusions.
  if (!n) return out;
  if (!n.IsSequence()) throw error_at(file, n, "exclude is a list of {scenario: ..., inject: ..., key: value}");
  for (const auto& item : n) {
    if (!item.IsMap()) throw error_at(file, item, "an exclude entry is a map");
    Exclude e;
    for (const auto& kv : item) {
      const std::string key = scalar(file, kv.first, "an exclude key");
      const std::string value = scalar(file, kv.second, key);
      // Any other key is taken as a setting to match; it is not checked against the known
      // settings.
      if (key == "scenario") e.scenario = value;
      else if (key == "inject") e.inject = value;
      else e.settings.emplace_back(key, value);
    }
    out.push_back(std::move(e));
  }
  return out;
}

template <typename T, typename Read>
std::vector<T> read_list(const std::string& file, const YAML::Node& root, const char* key, Read read) {
  const YAML::Node n = root[key];
  // For example, with no faults key the list holds one empty fault list, so each settings variant
  // gives exactly one case.
  if (!n) return {T{}};  // left out: one variant, the defaults
  if (!n.IsSequence() || n.size() == 0) throw error_at(file, n, std::string(key) + " is a non-empty list");
  std::vector<T> out;
  for (const auto& item : n) out.push_back(read(file, item));
  return out;
}

std::vector<Case> campaign_cases(const std::string& file, const YAML::Node& root) {
  // Unknown top-level keys are rejected first, so a misspelt key is an error and not a key that
  // has no effect.
  static const std::vector<std::string> kKeys{"name", "scenarios", "settings", "faults", "exclude"};
  for (const auto& kv : root) {
    const std::string key = scalar(file, kv.first, "a key");
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end())
      throw error_at(file, kv.first, "unknown key \"" + key + "\" (a campaign has name, scenarios, settings, faults, exclude)");
  }
  // Without a name the suite is the file's stem: smoke.yaml gives suite smoke.
  const std::string suite = root["name"] ? scalar(file, root["name"], "name") : fs::path(file).stem().string();
  const YAML::Node scenarios = root["scenarios"];
  if (!scenarios.IsSequence() || scenarios.size() == 0) throw error_at(file, scenarios, "scenarios is a non-empty list of files");
  const auto settings = read_list<Settings>(file, root, "settings", read_settings);
  const auto faults = read_list<Faults>(file, root, "faults", read_faults);
  const auto excludes = read_excludes(file, root["exclude"]);

  std::vector<Case> out;
  for (const auto& s : scenarios) {
    // Scenario paths are relative to the campaign file's folder.
    const fs::path path = fs::path(file).parent_path() / scalar(file, s, "a scenario");
    if (!fs::is_regular_file(path)) throw error_at(file, s, "no scenario file " + path.string());
    check_scenario(path.string());
    const std::string stem = path.stem().string();
    // Cases come out by scenario, then settings, then faults: 2 scenarios, 3 settings variants and
    // 2 fault lists give at most 12 cases.
    for (const auto& set : settings)
      for (const auto& f : faults) {
        if (std::any_of(excludes.begin(), excludes.end(), [&](const Exclude& e) { return e.matches(stem, set, f); }))
          continue;
        // lexically_normal makes a/./b.yaml and a/b.yaml the same text, which load_cases compares
        // when two cases share a name.
        out.push_back({case_name(stem, set, f), suite, path.lexically_normal().string(), set, f});
      }
  }
  return out;
}

std::vector<Case> file_cases(const std::string& file) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(file);
  } catch (const YAML::Exception& e) {
    throw InputError(file + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  // Any YAML that is not a map with scenarios is taken as a plain scenario and checked by its own
  // loader.
  if (root.IsMap() && root["scenarios"]) return campaign_cases(file, root);
  check_scenario(file);
  const fs::path path(file);
  const std::string folder = path.parent_path().filename().string();
  // The suite is the parent folder's name; a bare file name with no folder gets "scenarios".
  return {{path.stem().string(), folder.empty() ? "scenarios" : folder, path.lexically_normal().string(), {}, {}}};
}

std::vector<std::string> yaml_files_under(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".yaml" || ext == ".yml")) files.push_back(entry.path().string());
  }
  // Sorting makes the file order independent of directory iteration order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string case_name(const std::string& scenario_stem, const Settings& settings, const Faults& faults) {
  std::string inside;
  // Example: stem echo, settings a=1 and b=2 and fault f give echo[a=1,b=2,inject=f]; no settings
  // and no faults give plain echo.
  for (const auto& [key, value] : settings) inside += (inside.empty() ? "" : ",") + key + "=" + value;
  for (const auto& f : faults) inside += (inside.empty() ? "" : ",") + std::string("inject=") + f;
  return inside.empty() ? scenario_stem : scenario_stem + "[" + inside + "]";
}

std::vector<Case> load_cases(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& p : paths) {
    std::error_code ec;
    // The error_code overloads make an unreadable path fall to the InputError below instead of
    // throwing a filesystem error.
    if (fs::is_directory(p, ec)) {
      const auto under = yaml_files_under(p);
      files.insert(files.end(), under.begin(), under.end());
    } else if (fs::is_regular_file(p, ec)) {
      files.push_back(p);
    } else {
      throw InputError("no scenario, campaign or folder " + p);
    }
  }
  std::vector<Case> cases;
  std::map<std::string, std::size_t> by_name;
  for (const auto& f : files)
    for (auto& c : file_cases(f)) {
      // by_name maps each name to the index of its first case; emplace leaves an existing entry
      // alone and reports whether it inserted.
      const auto [at, fresh] = by_name.emplace(c.name, cases.size());
      if (fresh) {
        cases.push_back(std::move(c));
        continue;
      }
      const Case& first = cases[at->second];
      // The same name with the same scenario, settings and faults is dropped quietly, as when a
      // folder and a file in it are both given; suite is not compared.
      if (first.scenario != c.scenario || first.settings != c.settings || first.faults != c.faults)
        throw InputError(f + ": case " + c.name + " is also defined differently by " + first.scenario);
    }
  return cases;
}

Shard parse_shard(const std::string& text) {
  const auto slash = text.find('/');
  const auto number = [&](const std::string& part) -> unsigned {
    // At most six digits keeps stoul well inside the range of unsigned.
    if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos)
      throw InputError("--shard " + text + ": expected K/N, e.g. 2/5");
    return static_cast<unsigned>(std::stoul(part));
  };
  if (slash == std::string::npos) throw InputError("--shard " + text + ": expected K/N, e.g. 2/5");
  const Shard s{number(text.substr(0, slash)), number(text.substr(slash + 1))};
  // Example: 0/3, 4/3 and 1/0 are rejected; 3/3 is accepted.
  if (s.count == 0 || s.index == 0 || s.index > s.count)
    throw InputError("--shard " + text + ": K must be between 1 and N");
  return s;
}

std::uint64_t name_hash(const std::string& text) {
  // FNV-1a: fixed by definition, so every build and every machine splits alike.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Shard K takes the cases whose hash leaves remainder K-1: with count 3, a hash of 10 leaves 1 and
// goes to shard 2.
bool in_shard(const std::string& case_name, Shard shard) { return name_hash(case_name) % shard.count == shard.index - 1; }

}  // namespace torval::tools::campaign
