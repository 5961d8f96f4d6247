// The listening socket of a debugger server (GDB, JTAG): one client at a time, polled by the
// server between blocks of the core.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tools/listen_address.hpp"

namespace torval::tools {

struct TcpListener {
  int fd = -1;          // non-blocking, close-on-exec
  std::string address;  // "127.0.0.1:3333", with the port the system gave for port 0
};

// Listens at `where`; throws InputError naming `option` when the address is bad or in use.
TcpListener listen_tcp(const ListenAddress& where, std::string_view option);

// The next waiting connection, with Nagle's delay off (each reply is one small packet); -1
// when none waits. One client at a time: while `busy`, a newcomer is closed and the refusal
// printed, "torval-sim: <who> from 127.0.0.1:51234 refused: <why>".
int accept_client(int listener, bool busy, std::string_view who, std::string_view why);

// When a server looks at its socket again while the board runs. Asked on the core's hot path,
// it reads the clock only every so many calls, and says yes at most once per `interval`.
class PollThrottle {
 public:
  explicit PollThrottle(std::chrono::milliseconds interval) : interval_(interval) {}
  bool due() {
    if (++calls_ % kCallsPerClockCheck) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + interval_;
    return true;
  }
  // The next due() says yes: input is known to wait.
  void expedite() {
    calls_ = kCallsPerClockCheck - 1;
    next_ = {};
  }

 private:
  static constexpr unsigned kCallsPerClockCheck = 64;
  std::chrono::milliseconds interval_;
  unsigned calls_ = 0;
  std::chrono::steady_clock::time_point next_{};
};

// The peer of a connected socket, "127.0.0.1:51234"; "?" when it cannot be told.
std::string describe_peer(int fd);

}  // namespace torval::tools
