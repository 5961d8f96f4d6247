// The chip's JTAG pins on a TCP socket, as OpenOCD's remote_bitbang adapter drives them: one
// adapter at a time. While the board runs, the socket is looked at now and then; whatever the
// adapter sent is served between two blocks of the core, with the board's time standing
// still. While the debug registers hold the core halted, the server serves until the adapter
// lets it run (or goes away: then the board runs on, free of what it set).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "board/board.hpp"
#include "debug/debug_port.hpp"
#include "debug/jtag_chain.hpp"
#include "tools/jtag/jtag_target.hpp"
#include "tools/listen_address.hpp"
#include "tools/tcp_listener.hpp"

namespace torval::tools::jtag {

constexpr std::uint16_t kDefaultPort = 3335;

class Server : public sim::board::DebugAgent {
 public:
  // Listens at once; throws InputError when the address is bad or in use.
  Server(sim::board::Board& board, const tools::ListenAddress& where);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:3335", with the port the system gave for port 0.
  const std::string& address() const { return address_; }
  bool connected() const { return client_ >= 0; }
  // Bytes the adapter sent that are no remote_bitbang command, over every connection.
  std::uint64_t bad_bytes() const { return bad_bytes_; }

  // Called while the adapter holds the core (halted or in reset), between its commands: a
  // panel redraws, a test looks at the board as the debugger left it.
  void while_holding(std::function<void()> callback) { idle_ = std::move(callback); }

  // Where input for the server arrives now: the adapter's socket, or the listener while none is
  // connected. After input there, expedite() has the next wants_stop() look at once.
  int input_fd() const { return client_ >= 0 ? client_.load() : listener_; }
  void expedite() { poll_.expedite(); }

  bool wants_stop() override;
  void stopped(const std::optional<sim::board::Halt>& halt) override;
  bool attached() const override { return client_ >= 0 && target_.core_debug().debug_enabled(); }

 private:
  bool accept_client();
  void drop_client(const char* why);
  // Reads and serves what the adapter sent within `timeout_ms`.
  enum class Input { None, Served, Gone };
  Input serve_input(int timeout_ms);
  // One remote_bitbang command byte; false for quit.
  bool command(char c, std::string& reply);
  // Whether the core's waits may be jumped over, for where the adapter lets it go on.
  void run_loaded_code_exactly();
  // The core must stay where it is: halted in debug state, or held in reset.
  bool holding() const { return target_.core_debug().halted() || reset_asserted_; }

  sim::board::Board& board_;
  mutable JtagTarget target_;
  sim::debug::DebugPort port_;
  sim::debug::JtagChain chain_;
  int listener_ = -1;
  std::atomic<int> client_ = -1;
  std::string address_;
  bool reset_asserted_ = false;
  bool bad_logged_ = false;
  bool fast_forward_before_ = true;  // the core's setting before the adapter came, and after it
  std::atomic<std::uint64_t> bad_bytes_ = 0;
  PollThrottle poll_{std::chrono::milliseconds(2)};  // the socket looked at every 2 ms while running
  std::function<void()> idle_;
};

}  // namespace torval::tools::jtag
