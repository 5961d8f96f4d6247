/*
 * Runs the `torval-sim test` subcommand. It parses its own options, loads the cases from scenario
 * and campaign files, and keeps those in the chosen shard. It then either prints their names or
 * runs each as a child process of this same executable inside a temporary folder. Progress is
 * printed as each case finishes. JUnit and JSON reports are written from one RunReport, and the
 * worst case outcome becomes the exit code.
 */
#include "test_command.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/input_error.hpp"
#include "tools/runs/campaign/campaign.hpp"
#include "tools/runs/campaign/case_runner.hpp"
#include "tools/runs/campaign/progress.hpp"
#include "tools/runs/campaign/reports.hpp"
#include "tools/runs/stop_signal.hpp"

namespace torval::app {

namespace {

namespace fs = std::filesystem;
using namespace tools::campaign;
using tools::InputError;

// Truncates any existing file. The stream is tested after writing, so a failure to open or to
// write both raise InputError.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw InputError("cannot write " + path);
}

// Gives UTC to the second, such as "2000-01-01T00:00:00", with no zone suffix. gmtime_r fills the
// local tm instead of a shared buffer.
std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// A terminal counts as fancy when the descriptor is a tty and TERM is not "dumb". An unset TERM
// still counts.
bool fancy_terminal(int fd) {
  const char* term = std::getenv("TERM");
  return isatty(fd) && !(term && std::string_view(term) == "dumb");
}

// The worst outcome decides, as a single run's exit code would.
int exit_code_of(const std::vector<CaseResult>& results) {
  // An interrupted case returns at once. Otherwise the highest code wins, relying on bad input (2)
  // being above failed (1) and success (0). One failed case plus one error that exited with bad
  // input gives 2; an error with any other exit code counts as a failure.
  int code = tools::kExitSuccess;
  for (const auto& r : results) {
    switch (r.status) {
      case CaseResult::Status::Interrupted: return tools::kExitInterrupted;
      case CaseResult::Status::Error:
        code = std::max(code, r.exit_code == tools::kExitBadInput ? tools::kExitBadInput : tools::kExitFailed);
        break;
      case CaseResult::Status::Failed: code = std::max(code, tools::kExitFailed); break;
      case CaseResult::Status::Passed: break;
    }
  }
  return code;
}

// Owns a fresh temporary folder for the cases and removes it with everything in it when it goes
// out of scope.
class WorkDir {
 public:
  WorkDir() {
    std::string pattern = (fs::temp_directory_path() / "torval-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so after this call the string holds the folder
    // actually made.
    if (!mkdtemp(pattern.data())) throw InputError("cannot make a folder in " + fs::temp_directory_path().string());
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

int run_test_command(int argc, char** argv) {
  CLI::App cli{"torval-sim test: runs scenario and campaign files, each case as its own process, in parallel.\n"
               "A campaign file multiplies scenarios by board settings and faults; every case has a stable\n"
               "name, and --shard K/N runs a stable 1/N of them (by a hash of that name).",
               "torval-sim test"};
  cli.footer("\nExit codes: 0 every case passed, 1 a case failed, 2 bad input, 130 interrupted.");
  std::vector<std::string> paths;
  // hardware_concurrency may report 0, so at least one job runs.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string junit, json, shard_text = "1/1", image = TORVAL_DEFAULT_IMAGE;
  bool list = false;
  cli.add_option("paths", paths, "scenario or campaign files, or folders of them")->required()->type_name("PATH");
  cli.add_option("-j,--jobs", jobs, "cases run at once (default: the number of cores)")->check(CLI::PositiveNumber);
  cli.add_option("--junit", junit, "write a JUnit XML report")->type_name("FILE");
  cli.add_option("--json", json, "write a JSON report")->type_name("FILE");
  cli.add_option("--shard", shard_text, "run only shard K of N (1 <= K <= N)")->type_name("K/N");
  cli.add_option("--image", image, "firmware ELF image")->capture_default_str()->type_name("ELF");
  cli.add_flag("--list", list, "print the names of the cases of this shard, run nothing");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    throw InputError(std::string(e.what()) + " (try torval-sim test --help)");
  }

  const Shard shard = parse_shard(shard_text);
  std::vector<Case> cases;
  for (auto& c : load_cases(paths))
    if (in_shard(c.name, shard)) cases.push_back(std::move(c));
  // Listing happens before the image check, so names can be printed without a built image.
  if (list) {
    for (const auto& c : cases) std::printf("%s\n", c.name.c_str());
    return tools::kExitSuccess;
  }
  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) throw InputError("cannot read the image " + image);

  // Signal handlers go in before the folder and the children exist.
  tools::install_stop_handlers();
  WorkDir work;
  // The children are started from this executable, found through /proc/self/exe. The image path is
  // made absolute before it is handed to them.
  RunConfig config{fs::read_symlink("/proc/self/exe").string(), fs::absolute(image).string(), jobs, work.path()};
  Progress progress(stdout, cases.size(), fancy_terminal(STDOUT_FILENO));
  const std::string timestamp = utc_now();
  const auto started = std::chrono::steady_clock::now();
  // The callback gets the case's index into cases, which is used to name it in the progress
  // output.
  const auto results =
      run_cases(cases, config, [&](std::size_t i, const CaseResult& r) { progress.finished(cases[i].name, r); });
  // Wall time uses the steady clock, so changes to the system clock do not skew it.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.summary(wall);

  const RunReport report{cases, results, shard, config.image, wall, timestamp};
  if (!junit.empty()) write_file(junit, junit_xml(report));
  if (!json.empty()) write_file(json, json_report(report));
  // Reports are written before the exit code is computed. If a report cannot be written, an
  // InputError is raised instead of returning the run's code.
  return exit_code_of(results);
}

}  // namespace torval::app
