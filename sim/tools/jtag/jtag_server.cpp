#include "tools/jtag/jtag_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cpu/cortex_m4.hpp"
#include "cpu/scope_exit.hpp"
#include "tools/input_error.hpp"
#include "tools/tcp_listener.hpp"
#include "tools/runs/stop_signal.hpp"

namespace torval::tools::jtag {

namespace {

using Clock = std::chrono::steady_clock;
// Running, the adapter's next command is awaited this long before the core goes on; an
// adapter's transactions come in bursts, each waiting for the answer to the previous one.
constexpr int kBurstGapMs = 1;
constexpr int kHoldPollMs = 100;
constexpr auto kServeWhileRunning = std::chrono::milliseconds(4);
constexpr std::size_t kReadChunk = 16384;

}  // namespace

Server::Server(sim::board::Board& board, const tools::ListenAddress& where)
    : board_(board), target_(board), port_(target_), chain_(port_) {
  TcpListener listener = listen_tcp(where, "--jtag");
  listener_ = listener.fd;
  address_ = std::move(listener.address);
}

Server::~Server() {
  if (client_ >= 0) {
    close(client_);
    board_.core().set_fast_forward(fast_forward_before_);
  }
  if (listener_ >= 0) close(listener_);
}

bool Server::accept_client() {
  const int fd = tools::accept_client(listener_, client_ >= 0, "JTAG connection", "an adapter is connected");
  if (fd < 0) return false;
  client_ = fd;
  fast_forward_before_ = board_.core().fast_forward();
  // A new adapter finds the port as after power-on.
  chain_.reset();
  port_.power_on_reset();
  target_.power_on_reset();
  reset_asserted_ = false;
  bad_logged_ = false;
  std::fprintf(stderr, "torval-sim: JTAG adapter connected from %s\n", describe_peer(fd).c_str());
  return true;
}

void Server::drop_client(const char* why) {
  if (client_ < 0) return;
  close(client_);
  client_ = -1;
  board_.core().set_fast_forward(fast_forward_before_);
  // The board runs on, free of what the debugger set, and out of reset.
  const bool was_in_reset = reset_asserted_;
  reset_asserted_ = false;
  target_.power_on_reset();
  if (was_in_reset) target_.system_reset();
  std::fprintf(stderr, "torval-sim: the JTAG adapter %s; the board runs on\n", why);
}

bool Server::wants_stop() {
  if (!poll_.due()) return false;
  if (client_ < 0) {
    accept_client();
    return false;
  }
  pollfd p{client_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void Server::run_loaded_code_exactly() {
  if (client_ < 0) return;
  // Code the adapter put in RAM (a flash loader) waits on memory the adapter writes while it
  // runs, so none of its waits can be proven: jumped over, one would carry the board's time
  // to the end of the run before the adapter's next word came. Its time passes as it runs.
  // The firmware's own waits, in flash, are jumped over as usual.
  const auto& memory = board_.core().memory_map();
  const std::uint32_t pc = board_.core().pc();
  const bool in_flash = memory.flash.contains(pc, 2) || memory.flash_alias.contains(pc, 2);
  board_.core().set_fast_forward(in_flash && fast_forward_before_);
}

void Server::stopped(const std::optional<sim::board::Halt>& halt) {
  // The core goes on from where the adapter left it (the only time its PC can have been set).
  sim::cpu::Finally go_on{[this] { run_loaded_code_exactly(); }};
  auto& debug = target_.core_debug();
  debug.core_ran();
  const bool bkpt = halt && halt->kind == sim::board::Halt::Kind::Breakpoint;
  debug.core_stopped(bkpt, halt && !bkpt);
  // Running, the core goes on once the adapter goes quiet, or after a while even if it does not
  // (it polls the running core without pause).
  const auto run_again = Clock::now() + kServeWhileRunning;
  while (client_ >= 0) {
    const bool held = holding();
    const Input got = serve_input(held ? kHoldPollMs : kBurstGapMs);
    if (got == Input::Gone || stop_requested()) return;
    if (held && idle_) idle_();
    if (!held && !holding() && (got == Input::None || Clock::now() >= run_again)) return;
  }
}

Server::Input Server::serve_input(int timeout_ms) {
  pollfd p{client_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return Input::None;
  char buffer[kReadChunk];
  const ssize_t n = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    drop_client("went away");
    return Input::Gone;
  }
  std::string reply;
  bool quit = false;
  for (ssize_t i = 0; i < n && !quit; ++i) quit = !command(buffer[i], reply);
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t w = send(client_, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // the next read sees the hang-up
    sent += static_cast<std::size_t>(w);
  }
  if (quit) {
    drop_client("quit");
    return Input::Gone;
  }
  return Input::Served;
}

bool Server::command(char c, std::string& reply) {
  if (c >= '0' && c <= '7') {
    const int v = c - '0';
    chain_.drive(v & 4, v & 2, v & 1);
    return true;
  }
  switch (c) {
    case 'R':
      reply += chain_.tdo() ? '1' : '0';
      return true;
    case 'r':
    case 's':
    case 't':
    case 'u': {
      const int v = c - 'r';
      const bool trst = v & 2;
      const bool srst = v & 1;
      if (trst) chain_.reset();
      if (srst && !reset_asserted_) {
        reset_asserted_ = true;  // held in reset until released
      } else if (!srst && reset_asserted_) {
        reset_asserted_ = false;
        target_.system_reset();
      }
      return true;
    }
    case 'B':
    case 'b':
      return true;  // the adapter's activity LED
    case 'Q':
      return false;
    case '\n':
    case '\r':
      return true;
    default:
      ++bad_bytes_;
      if (!bad_logged_) {
        bad_logged_ = true;
        std::fprintf(stderr, "torval-sim: the JTAG adapter sent a byte that is no remote_bitbang command (0x%02x); ignored\n",
                     static_cast<unsigned>(static_cast<unsigned char>(c)));
      }
      return true;
  }
}

}  // namespace torval::tools::jtag
