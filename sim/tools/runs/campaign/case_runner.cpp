/*
 * Runs each case as a child process of the configured program, at most config.jobs at once, and
 * turns each exit into a CaseResult. A child's stdout and stderr go to case-<i>.out and
 * case-<i>.err in the work directory and its summary to case-<i>.json; collect reads these three
 * files once waitpid reports that child. A stop request sends SIGTERM to the running children once
 * and launches nothing more, and the loop still waits for every running child before returning.
 */
#include "case_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/input_error.hpp"
#include "tools/runs/stop_signal.hpp"

extern char** environ;

namespace torval::tools::campaign {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kConsoleTail = 2000;

struct Running {
  std::size_t index;
  Clock::time_point started;
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Trailing newlines go first so the last non-empty line is taken, then the program's own prefix:
// "x\ntorval-sim: bad key\n" gives "bad key".
std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto nl = text.rfind('\n');
  std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
  constexpr std::string_view kPrefix = "torval-sim: ";
  if (line.starts_with(kPrefix)) line.erase(0, kPrefix.size());
  return line;
}

// Keeps only the last kConsoleTail bytes.
std::string tail(const std::string& text) {
  return text.size() <= kConsoleTail ? text : text.substr(text.size() - kConsoleTail);
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin from /dev/null keeps a child from reading the runner's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so args[0] must be a path to the executable.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw InputError("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

CaseResult collect(int status, const std::filesystem::path& base, double wall_s) {
  CaseResult r;
  r.wall_s = wall_s;
  const std::string out = read_all(base.string() + ".out");
  const std::string err = read_all(base.string() + ".err");
  r.console_tail = tail(out);
  try {
    const auto summary = nlohmann::json::parse(read_all(base.string() + ".json"));
    r.virtual_s = summary.at("virtual_time_s").get<double>();
    r.message = summary.at("message").get<std::string>();
    // When the summary has a console, its tail replaces the stdout tail taken above.
    r.console_tail = tail(summary.at("console").get<std::string>());
  } catch (const std::exception&) {
    // No summary: the run refused its input or died; stderr says why.
  }
  // A death by signal is an Error with the shell's 128 plus signal number as code, even when a
  // summary was read.
  if (WIFSIGNALED(status)) {
    r.exit_code = 128 + WTERMSIG(status);
    r.status = CaseResult::Status::Error;
    r.message = std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return r;
  }
  r.exit_code = WEXITSTATUS(status);
  // Without a message from the summary, the reason is the last line of stderr.
  if (r.message.empty() && r.exit_code != kExitSuccess) r.message = last_line(err);
  switch (r.exit_code) {
    case kExitSuccess: r.status = CaseResult::Status::Passed; break;
    case kExitFailed: r.status = CaseResult::Status::Failed; break;
    case kExitInterrupted: r.status = CaseResult::Status::Interrupted; break;
    // Any exit code other than the three named gives Error.
    default: r.status = CaseResult::Status::Error; break;
  }
  return r;
}

}  // namespace

const char* to_string(CaseResult::Status status) {
  switch (status) {
    case CaseResult::Status::Passed: return "passed";
    case CaseResult::Status::Failed: return "failed";
    case CaseResult::Status::Error: return "error";
    case CaseResult::Status::Interrupted: return "interrupted";
  }
  // Reached only for a value outside the four enumerators.
  return "error";
}

std::vector<std::string> case_arguments(const Case& c, const std::string& image, const std::string& json_path) {
  std::vector<std::string> args{image, "--headless", "--scenario", c.scenario, "--json", json_path};
  for (const auto& [key, value] : c.settings) {
    args.push_back("--set");
    args.push_back(key + "=" + value);
  }
  for (const auto& f : c.faults) {
    args.push_back("--inject");
    args.push_back(f);
  }
  return args;
}

std::vector<CaseResult> run_cases(const std::vector<Case>& cases, const RunConfig& config,
                                  const std::function<void(std::size_t, const CaseResult&)>& finished) {
  std::vector<CaseResult> results(cases.size());
  std::map<pid_t, Running> running;
  std::size_t next = 0;
  bool stopping = false;
  // Files are named by case index, so case names never clash as file names.
  const auto base_of = [&](std::size_t i) { return config.work_dir / ("case-" + std::to_string(i)); };

  while (next < cases.size() || !running.empty()) {
    if (stop_requested() && !stopping) {
      stopping = true;
      // SIGTERM is sent only once; the loop goes on waiting for these children so their results
      // are still collected.
      for (const auto& [pid, r] : running) kill(pid, SIGTERM);
    }
    // Launches until jobs children run; with jobs at 0 none start, the empty check below ends the
    // loop, and all cases end up not run.
    while (!stopping && next < cases.size() && running.size() < config.jobs) {
      const auto base = base_of(next);
      std::vector<std::string> argv{config.program};
      for (auto& a : case_arguments(cases[next], config.image, base.string() + ".json")) argv.push_back(std::move(a));
      running[spawn(argv, base.string() + ".out", base.string() + ".err")] = {next, Clock::now()};
      ++next;
    }
    if (running.empty()) break;
    int status = 0;
    // Waits for any child; children not in running are skipped below.
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      // EINTR loops back so stop_requested is checked again before the next wait.
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const Running r = it->second;
    running.erase(it);
    const double wall = std::chrono::duration<double>(Clock::now() - r.started).count();
    results[r.index] = collect(status, base_of(r.index), wall);
    finished(r.index, results[r.index]);
  }
  // Cases never started keep Interrupted.
  for (std::size_t i = next; i < cases.size(); ++i) {
    results[i].status = CaseResult::Status::Interrupted;
    results[i].message = "not run: interrupted";
  }
  return results;
}

}  // namespace torval::tools::campaign
