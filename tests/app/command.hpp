// Runs torval-sim (or another tool) as a user would, from a shell, and keeps what it printed.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace torval::test {

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `path` until `part` shows up in it (bounded by `timeout`): another program's output.
inline std::string wait_for_text(const std::filesystem::path& path, const std::string& part,
                                 std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string text;
  while (std::chrono::steady_clock::now() < end) {
    text = read_file(path);
    if (text.find(part) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

// A fresh folder per test for traces, summaries and captured output.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torval-app-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `command` with sh; stdout and stderr are kept apart.
inline Ran run_shell(const std::string& command) {
  TempDir dir;
  const auto out = dir / "out", err = dir / "err";
  const std::string full = "(" + command + ") >" + quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
  const int status = std::system(full.c_str());
  Ran r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

inline std::string sim() { return quote(TORVAL_SIM_EXE); }
inline std::string image() { return quote(TORVAL_FIRMWARE_ELF); }
inline std::string source(const std::string& relative) { return quote(std::string(TORVAL_SOURCE_DIR) + "/" + relative); }

// torval-sim with the firmware image and `arguments`.
inline Ran run_sim(const std::string& arguments) { return run_shell(sim() + " " + image() + " " + arguments); }

inline int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace torval::test
