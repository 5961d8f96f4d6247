// The GDB server on a TCP socket: one debugger at a time. While the board runs it looks for a
// debugger's interrupt (Ctrl-C) or a new connection now and then; while the debugger has the
// board stopped it serves packets, and nothing on the board moves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "board/board.hpp"
#include "tools/gdb/gdb_protocol.hpp"
#include "tools/gdb/gdb_target.hpp"
#include "tools/listen_address.hpp"
#include "tools/tcp_listener.hpp"

namespace torval::tools::gdb {

constexpr std::uint16_t kDefaultPort = 3333;

class Server : public sim::board::DebugAgent {
 public:
  // Listens at once; throws InputError when the address is bad or in use. With
  // `wait_for_debugger` the core stays at its reset vector until a debugger lets it run.
  Server(sim::board::Board& board, const tools::ListenAddress& where, bool wait_for_debugger);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:3333", with the port the system gave for port 0.
  const std::string& address() const { return address_; }
  // The debugger holds the board stopped (for the live panel).
  bool holding() const { return holding_; }
  // Called about ten times a second while the board is held (redraw a panel).
  void while_holding(std::function<void()> callback) { idle_ = std::move(callback); }

  // Where input for the server arrives now: the debugger's socket, or the listener while none is
  // connected. After input there, expedite() has the next wants_stop() look at once.
  int input_fd() const { return client_ >= 0 ? client_.load() : listener_; }
  void expedite() { poll_.expedite(); }

  bool wants_stop() override;
  void stopped(const std::optional<sim::board::Halt>& halt) override;
  bool attached() const override { return client_ >= 0; }

 private:
  bool accept_client();
  // Reads what the client sent; false when it hung up.
  bool read_client(int timeout_ms);
  void drop_client();
  void send_raw(const std::string& bytes);
  void send_packet(const std::string& payload);
  // Serves the client until the board may run again.
  void serve();

  sim::board::Board& board_;
  BoardTarget target_;
  std::unique_ptr<Handler> handler_;
  PacketReader reader_;
  std::vector<PacketReader::Event> events_;
  int listener_ = -1;
  std::atomic<int> client_ = -1;
  std::string address_;
  std::string last_sent_;
  bool waiting_ = false;      // --gdb-wait: held until a debugger says continue
  bool reply_owed_ = false;   // the debugger waits for a stop reply (it sent continue)
  bool interrupted_ = false;  // the debugger sent Ctrl-C
  std::atomic<bool> holding_ = false;
  PollThrottle poll_{std::chrono::milliseconds(5)};  // the socket looked at every 5 ms while running
  std::function<void()> idle_;
};

}  // namespace torval::tools::gdb
