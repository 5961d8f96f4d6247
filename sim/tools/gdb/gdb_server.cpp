/*
 * Serves one GDB client over TCP as the board's debug agent. While the board runs, wants_stop()
 * looks at the socket only when the throttle is due, accepting a new client or reading bytes into
 * the pending events, and asks for a stop on any event. stopped() records the stop on the target,
 * waits at reset for a debugger under --gdb-wait, then serve() answers packets through the Handler
 * until a continue, detach or kill lets the board run again. reply_owed_ carries a continue across
 * the run, so its stop reply goes out at the next stop.
 */
#include "tools/gdb/gdb_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/input_error.hpp"
#include "tools/tcp_listener.hpp"
#include "tools/runs/stop_signal.hpp"

namespace torval::tools::gdb {

namespace {

// While held, sockets are polled in 100 ms slices, so idle_ runs about ten times a second and a
// stop request is seen within that time.
constexpr int kHoldPollMs = 100;
constexpr std::size_t kReadChunk = 4096;

}  // namespace

Server::Server(sim::board::Board& board, const tools::ListenAddress& where, bool wait_for_debugger)
    : board_(board), target_(board), waiting_(wait_for_debugger) {
  TcpListener listener = listen_tcp(where, "--gdb");
  listener_ = listener.fd;
  address_ = std::move(listener.address);
}

Server::~Server() {
  drop_client();
  if (listener_ >= 0) close(listener_);
}

bool Server::accept_client() {
  const int fd = tools::accept_client(listener_, client_ >= 0, "GDB connection", "a debugger is attached");
  if (fd < 0) return false;
  client_ = fd;
  // Each client gets a fresh Handler, so no-ack mode agreed by an earlier client is not kept, and
  // a fresh reader, so half a packet left from before is not joined to new bytes.
  handler_ = std::make_unique<Handler>(target_);
  reader_ = PacketReader{};
  events_.clear();
  reply_owed_ = false;
  interrupted_ = false;
  std::fprintf(stderr, "torval-sim: debugger attached from %s\n", describe_peer(fd).c_str());
  return true;
}

void Server::drop_client() {
  if (client_ < 0) return;
  close(client_);
  client_ = -1;
  handler_.reset();
  events_.clear();
  // The board runs on, free of what the debugger set.
  target_.detach();
  reply_owed_ = false;
  // A debugger that leaves does not put a --gdb-wait board back on hold.
  waiting_ = false;
}

bool Server::read_client(int timeout_ms) {
  pollfd p{client_, POLLIN, 0};
  // A timeout or poll error counts as nothing read, not as a hang-up; only recv decides that.
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buffer[kReadChunk];
  const ssize_t n = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
  // Zero bytes is an orderly close; EAGAIN and EINTR leave the client connected for a later read.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
  if (n > 0) reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), events_);
  return true;
}

void Server::send_raw(const std::string& bytes) {
  std::size_t sent = 0;
  while (client_ >= 0 && sent < bytes.size()) {
    const ssize_t n = send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the next read sees the hang-up
    sent += static_cast<std::size_t>(n);
  }
}

void Server::send_packet(const std::string& payload) {
  // The framed packet is kept so that a '-' from GDB can have it sent again.
  last_sent_ = frame(payload);
  send_raw(last_sent_);
}

bool Server::wants_stop() {
  // A --gdb-wait board stops before it runs anything, so stopped() can wait there for a client.
  if (waiting_) return true;
  if (!poll_.due()) return false;
  if (client_ < 0) return accept_client();  // a debugger that attaches finds the core stopped
  if (!read_client(0)) {
    std::fprintf(stderr, "torval-sim: the debugger went away; the board runs on\n");
    drop_client();
    return false;
  }
  for (const auto& e : events_)
    if (e.kind == PacketReader::Event::Kind::Interrupt) interrupted_ = true;
  // Any event stops the board, even a lone ack, so that serve() handles every packet while nothing
  // on the board moves.
  return interrupted_ || !events_.empty();
}

void Server::stopped(const std::optional<sim::board::Halt>& halt) {
  // The interrupt flag goes to the target and is cleared for the next run in one step.
  target_.set_stop(halt, std::exchange(interrupted_, false));
  holding_ = true;
  while (client_ < 0 && waiting_) {
    // Held at reset for a debugger.
    if (stop_requested()) {
      // A stop request ends the wait even with no debugger attached.
      waiting_ = false;
      break;
    }
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kHoldPollMs) > 0) accept_client();
    if (idle_) idle_();
  }
  if (client_ >= 0) serve();
  holding_ = false;
}

void Server::serve() {
  // A continue sent during the last run is answered now that the board has stopped again.
  if (reply_owed_) {
    send_packet(stop_reply(target_.stop_state()));
    reply_owed_ = false;
  }
  for (;;) {
    // Interrupts are for a running board; this one is stopped already.
    std::erase_if(events_, [](const auto& e) { return e.kind == PacketReader::Event::Kind::Interrupt; });
    while (!events_.empty()) {
      const PacketReader::Event e = std::move(events_.front());
      // Events are taken in arrival order, so replies go out in the order GDB sent its packets.
      events_.erase(events_.begin());
      switch (e.kind) {
        case PacketReader::Event::Kind::Bad:
          // A '-' asks GDB to send the packet again; in no-ack mode the bad packet is dropped
          // without a word.
          if (!handler_->no_ack()) send_raw("-");
          continue;
        case PacketReader::Event::Kind::Nak:
          if (!handler_->no_ack() && !last_sent_.empty()) send_raw(last_sent_);
          continue;
        case PacketReader::Event::Kind::Ack:
        case PacketReader::Event::Kind::Interrupt:
          continue;
        case PacketReader::Event::Kind::Packet:
          break;
      }
      // The '+' goes before handling, so even the QStartNoAckMode packet is acknowledged; no_ack()
      // only changes inside handle().
      if (!handler_->no_ack()) send_raw("+");
      const Reply r = handler_->handle(e.payload);
      if (r.payload) send_packet(*r.payload);
      switch (r.resume) {
        case Resume::None:
          continue;
        case Resume::Continue:
          // A continue gets no reply now; the stop reply is owed until the board next stops.
          reply_owed_ = true;
          waiting_ = false;
          return;
        case Resume::Detach:
          std::fprintf(stderr, "torval-sim: the debugger detached; the board runs on\n");
          drop_client();
          return;
        case Resume::Kill:
          std::fprintf(stderr, "torval-sim: the debugger ended the run\n");
          drop_client();
          // Besides letting go of the debugger, the whole run is asked to end.
          request_stop();
          return;
      }
    }
    // Checked between batches, so a held board does not block a stop request.
    if (stop_requested()) return;
    if (!read_client(kHoldPollMs)) {
      std::fprintf(stderr, "torval-sim: the debugger went away; the board runs on\n");
      drop_client();
      return;
    }
    if (idle_) idle_();
  }
}

}  // namespace torval::tools::gdb
