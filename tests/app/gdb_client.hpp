// gdb-multiarch as the tests' client of the GDB server, and the board it debugs run in a
// thread of the test, so the test can look at the models once the debugger is done.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.hpp"
#include "support/raw_client.hpp"
#include "command.hpp"
#include "tools/gdb/gdb_server.hpp"
#include "tools/runs/pacer.hpp"

namespace torval::test {

constexpr int kGdbTimeoutSeconds = 120;

inline int port_of(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// gdb-multiarch in batch mode: attaches, runs `commands`, and exits (detaching).
inline Ran run_gdb(int port, const std::vector<std::string>& commands, const std::string& elf = TORVAL_FIRMWARE_ELF) {
  std::string line = "timeout " + std::to_string(kGdbTimeoutSeconds) +
                     " gdb-multiarch -nx -batch -ex 'set pagination off' -ex 'set confirm off' -ex " +
                     quote("target extended-remote 127.0.0.1:" + std::to_string(port));
  for (const auto& c : commands) line += " -ex " + quote(c);
  return run_shell(line + " " + quote(elf) + " 2>&1");  // GDB writes some answers on stderr
}

// The real image on a board in a thread, with the GDB server on a free loopback port.
// `before` runs first with no debugger; then the core waits for one and runs `duration`, or
// until finish().
class DebuggedBoard {
 public:
  explicit DebuggedBoard(sim::Picos duration, std::function<void(sim::board::Board&)> before = {},
                         const std::string& elf = TORVAL_FIRMWARE_ELF)
      : board_(sim::board::Board::load(elf)),
        server_(std::make_unique<tools::gdb::Server>(*board_, tools::ListenAddress{"127.0.0.1", 0}, true)) {
    runner_ = std::thread([this, duration, before] {
      tools::Pacer pacer(kPace);
      if (before) before(*board_);
      board_->attach_debugger(server_.get());
      const sim::Picos end = board_->now() + duration;
      while (!stop_ && board_->now() < end && !board_->halt()) {
        board_->run_for(std::min(kSlice, end - board_->now()));
        progress_ = board_->now();
        // While the board waits for the wall clock, the debugger's input is served at once.
        for (int fd = server_->input_fd(); pacer.wait(board_->now(), std::span(&fd, 1)); fd = server_->input_fd()) {
          server_->expedite();
          board_->run_for(0);
        }
      }
      board_->attach_debugger(nullptr);
      done_ = true;
    });
  }
  ~DebuggedBoard() { finish(); }

  int port() const { return port_of(server_->address()); }
  // Ends the run at its next slice.
  sim::board::Board& stop() {
    stop_ = true;
    return finish();
  }
  // Virtual time the run has reached (safe to read while it runs).
  sim::Picos progress() const { return progress_; }
  // Waits for the run to end; a server still waiting for a debugger is told to let go.
  sim::board::Board& finish() {
    // The run ends by itself once the debugger has let go (bounded wait).
    for (int i = 0; i < 60000 && !done_ && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (runner_.joinable() && !done_) {
      RawClient release(port());
      release.send("$D#44");
      release.read_until("#", std::chrono::seconds(2));
    }
    if (runner_.joinable()) runner_.join();
    return *board_;
  }

 private:
  std::unique_ptr<sim::board::Board> board_;
  std::unique_ptr<tools::gdb::Server> server_;
  static constexpr sim::Picos kSlice = sim::ms(10);
  // Fast, but no faster: most of the time the board waits for the debugger, and flat out it
  // would only burn a processor the debugger and the other tests need.
  static constexpr double kPace = 30;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> done_ = false;
  std::atomic<sim::Picos> progress_ = 0;
  bool held() const { return server_->holding() && !server_->attached(); }
  std::thread runner_;
};

}  // namespace torval::test
