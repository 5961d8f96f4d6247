// The web panel's server: one page and a WebSocket, on civetweb's own threads. The board never
// runs here: frames of its state come in through publish() from the run loop, commands go back
// through take_commands(). A sender thread turns frames into changes and writes them to every
// page; a page that joins gets the whole state first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_state.hpp"
#include "command.hpp"
#include "request_check.hpp"

struct mg_context;
struct mg_connection;

namespace torval::web {

constexpr std::uint16_t kDefaultPort = 8064;

class WebServer {
 public:
  // Starts listening; throws tools::InputError when the address cannot be used. `vref`: the top
  // of the analog sliders.
  WebServer(const Listen& listen, double vref);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  std::string url() const;
  int port() const { return listen_.port; }

  // From the run loop: the latest frame, handed over without waiting for the pages.
  void publish(StateFrame frame);
  // From the run loop: the commands that came in since the last call, oldest first.
  std::vector<Command> take_commands();

  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::size_t pages() const;

  // civetweb's callbacks.
  int on_request(mg_connection* conn);
  int on_ws_connect(const mg_connection* conn);
  void on_ws_ready(mg_connection* conn);
  int on_ws_data(mg_connection* conn, int bits, const char* data, std::size_t size);
  void on_ws_close(const mg_connection* conn);

 private:
  void send_loop();
  void refuse(const mg_connection* conn, const std::string& why);
  void remember(const nlohmann::json& appends);
  void write(mg_connection* conn, const std::string& text);

  Listen listen_;
  double vref_;
  mg_context* ctx_ = nullptr;

  std::mutex frame_mutex_;
  std::condition_variable frame_ready_;
  std::optional<StateFrame> pending_;
  bool stopping_ = false;

  std::mutex command_mutex_;
  std::vector<Command> commands_;

  // Guards the pages, the state they were last sent and what a joining page is given.
  mutable std::mutex pages_mutex_;
  std::set<mg_connection*> pages_;
  nlohmann::json last_state_ = nlohmann::json::object();
  std::string console_tail_;
  std::deque<nlohmann::json> violations_, contentions_;
  std::deque<nlohmann::json> pwm_edges_, analog_samples_;

  std::mutex log_mutex_;
  std::chrono::steady_clock::time_point log_window_{};
  int logged_in_window_ = 0;

  std::atomic<std::uint64_t> bytes_sent_{0};
  std::thread sender_;
};

// Merges `next` into `pending`: the state is replaced, appends are concatenated (those of
// `pending` are dropped when `next` is of a new boot).
void merge_frame(StateFrame& pending, StateFrame next);
// The fields of `state` that differ from `last`, and `last` updated to them.
nlohmann::json state_changes(nlohmann::json& last, const nlohmann::json& state);

}  // namespace torval::web
