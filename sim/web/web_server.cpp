/*
 * Serves the panel's assets over HTTP and keeps every open WebSocket page in step with the board.
 * Frames from the run loop merge into one pending frame until the sender thread takes it. The
 * sender diffs its state against last_state_, keeps capped history of the appended logs for pages
 * that join later, and writes one update to each page. civetweb's threads check Host and Origin,
 * queue parsed commands for take_commands, and add a page after sending it a hello or remove it on
 * close.
 */
#include "web_server.hpp"

#include <civetweb.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "tools/input_error.hpp"
#include "tools/printable.hpp"
#include "assets.hpp"
#include "listener_wake.hpp"

namespace torval::web {

namespace {

using nlohmann::json;
using tools::InputError;

// A joining page gets at most the last 64 KiB of console output.
constexpr std::size_t kConsoleTail = 64 * 1024;  // what a joining page gets of the console
constexpr std::size_t kConsolePerMessage = 2048;  // more than a page shows at once; at full speed the rest is skipped
constexpr std::size_t kLogKept = 200;             // violations, contentions
constexpr std::size_t kEdgesKept = 2048;
constexpr std::size_t kSamplesKept = 4096;
constexpr int kRefusalsLoggedPerSecond = 20;

WebServer& server(const mg_connection* conn) {
  return *static_cast<WebServer*>(mg_get_user_data(mg_get_context(conn)));
}

std::string header(const mg_connection* conn, const char* name) {
  const char* v = mg_get_header(conn, name);
  return v ? v : "";
}

void append_capped(std::deque<json>& list, const json& items, std::size_t cap) {
  // Items arrive oldest first, so the oldest fall off the front once there are more than cap.
  for (const auto& item : items) list.push_back(item);
  while (list.size() > cap) list.pop_front();
}

json to_array(const std::deque<json>& list) { return json(std::vector<json>(list.begin(), list.end())); }

// Invalid UTF-8 is replaced rather than thrown on, so raw console bytes cannot make a dump fail.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void concat(json& into, const json& more) {
  for (const auto& item : more) into.push_back(item);
}

}  // namespace

void merge_frame(StateFrame& pending, StateFrame next) {
  // A reset between the two: the logs start afresh with the new run, without the old one's tail.
  const auto boot = next.state.find("boot"), was = pending.state.find("boot");
  if (boot != next.state.end() && was != pending.state.end() && *boot != *was) pending.appends = json::object();
  // Each state key in next overwrites the pending one; keys only in pending stay.
  for (auto& [key, value] : next.state.items()) pending.state[key] = std::move(value);
  for (auto& [key, value] : next.appends.items()) {
    // Strings are joined and arrays concatenated; an appended value of another kind replaces what
    // was there.
    json& into = pending.appends[key];
    if (value.is_string())
      into = into.is_string() ? json(into.get<std::string>() + value.get<std::string>()) : value;
    else if (value.is_array())
      into.is_array() ? concat(into, value) : void(into = value);
    else if (value.is_object())  // scope: arrays by trace
      for (auto& [trace, items] : value.items()) {
        // Scope arrays per trace are concatenated, and counts are added as uint64 (3 and 4 give
        // 7).
        json& t = into[trace];
        if (items.is_array())
          t.is_array() ? concat(t, items) : void(t = items);
        else
          t = t.is_number() ? json(t.get<std::uint64_t>() + items.get<std::uint64_t>()) : items;
      }
  }
}

json state_changes(json& last, const json& state) {
  json changes = json::object();
  for (const auto& [key, value] : state.items()) {
    const auto it = last.find(key);
    // Unchanged values are left out, so an update carries only what moved.
    if (it != last.end() && *it == value) continue;
    changes[key] = value;
    last[key] = value;
  }
  return changes;
}

WebServer::WebServer(const Listen& listen, double vref) : listen_(listen), vref_(vref) {
  mg_init_library(0);
  // A host with a colon is IPv6 and must be bracketed in listening_ports, as in [::1]:8064.
  const bool v6 = listen.host.find(':') != std::string::npos;
  const std::string ports = (v6 ? "[" + listen.host + "]" : listen.host) + ":" + std::to_string(listen.port);
  const char* options[] = {"listening_ports", ports.c_str(),
                           "num_threads", "16",  // each open page keeps one
                           "request_timeout_ms", "10000",
                           "websocket_timeout_ms", "30000",
                           "enable_websocket_ping_pong", "yes",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.log_message = [](const mg_connection*, const char* message) {
    std::fprintf(stderr, "torval-sim: web: %s\n", message);
    // Returning 1 tells civetweb the message was handled, so it does not print it again.
    return 1;
  };
  char error_text[256] = "";
  mg_error_data error{nullptr, error_text, sizeof error_text};
  mg_init_data init{&callbacks, this, options};
  ctx_ = mg_start2(&init, &error);
  // mg_start2 fills error_text on failure; when it stays empty, only the address is reported.
  if (!ctx_) throw InputError("--web: cannot listen on " + ports + (error_text[0] ? ": " + std::string(error_text) : ""));

  mg_server_port bound[4];
  if (mg_get_server_ports(ctx_, 4, bound) > 0) listen_.port = bound[0].port;  // port 0: the one the system chose

  // The context's user data is this, which server() casts back to reach the member handlers.
  mg_set_request_handler(ctx_, "/", [](mg_connection* c, void*) { return server(c).on_request(c); }, nullptr);
  mg_set_websocket_handler(
      ctx_, "/ws", [](const mg_connection* c, void*) { return server(c).on_ws_connect(c); },
      [](mg_connection* c, void*) { server(c).on_ws_ready(c); },
      [](mg_connection* c, int bits, char* data, std::size_t size, void*) {
        return server(c).on_ws_data(c, bits, data, size);
      },
      [](const mg_connection* c, void*) { server(c).on_ws_close(c); }, nullptr);
  sender_ = std::thread([this] { send_loop(); });
}

WebServer::~WebServer() {
  {
    std::lock_guard lock(frame_mutex_);
    // stopping_ is set under frame_mutex_ so the sender's wait cannot miss the wakeup.
    stopping_ = true;
  }
  frame_ready_.notify_all();
  // The sender is joined first, so no update goes to a page while the pages are being told to
  // close.
  if (sender_.joinable()) sender_.join();
  // Each open page is told the server goes away (close code 1001): its answer wakes the thread
  // that serves it, which otherwise looks whether the server stops only every two seconds.
  {
    std::lock_guard lock(pages_mutex_);
    const char going_away[] = {'\x03', '\xE9'};
    for (mg_connection* page : pages_) mg_websocket_write(page, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, going_away, 2);
  }
  // mg_stop runs while the listening address is knocked on, so the listening thread wakes at once.
  if (ctx_) stop_with_knocks(listen_.host, listen_.port, [this] { mg_stop(ctx_); });
}

std::string WebServer::url() const {
  // A wildcard bind is shown at loopback, where the server can be reached.
  std::string host = tools::is_wildcard(listen_.host) ? "127.0.0.1" : listen_.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(listen_.port) + "/";
}

std::size_t WebServer::pages() const {
  std::lock_guard lock(pages_mutex_);
  return pages_.size();
}

void WebServer::publish(StateFrame frame) {
  {
    std::lock_guard lock(frame_mutex_);
    // A frame not yet sent absorbs the new one, so the run loop never waits on the sender and no
    // appended log is lost.
    if (pending_)
      merge_frame(*pending_, std::move(frame));
    else
      pending_ = std::move(frame);
  }
  frame_ready_.notify_one();
}

std::vector<Command> WebServer::take_commands() {
  std::lock_guard lock(command_mutex_);
  // Swaps the queue out under the lock, leaving it empty for the pages' next commands.
  return std::exchange(commands_, {});
}

void WebServer::write(mg_connection* conn, const std::string& text) {
  // bytes_sent_ counts only writes that civetweb reports as having sent something.
  if (mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) > 0) bytes_sent_ += text.size();
}

void WebServer::remember(const json& appends) {
  if (const auto c = appends.find("console"); c != appends.end()) {
    // Keeps only the last 64 KiB: 70 000 bytes leave the last 65 536.
    console_tail_ += c->get<std::string>();
    if (console_tail_.size() > kConsoleTail) console_tail_.erase(0, console_tail_.size() - kConsoleTail);
  }
  if (const auto v = appends.find("violations"); v != appends.end()) append_capped(violations_, *v, kLogKept);
  if (const auto v = appends.find("contentions"); v != appends.end()) append_capped(contentions_, *v, kLogKept);
  if (const auto s = appends.find("scope"); s != appends.end()) {
    if (const auto e = s->find("pwm"); e != s->end()) append_capped(pwm_edges_, *e, kEdgesKept);
    if (const auto a = s->find("ain"); a != s->end()) append_capped(analog_samples_, *a, kSamplesKept);
  }
}

void WebServer::send_loop() {
  for (;;) {
    StateFrame frame;
    {
      std::unique_lock lock(frame_mutex_);
      // When stopping, a frame still pending is dropped.
      frame_ready_.wait(lock, [this] { return stopping_ || pending_; });
      if (stopping_) return;
      frame = std::move(*pending_);
      pending_.reset();
    }
    // pages_mutex_ is held through the whole update. A page that joins meanwhile either gets the
    // history before this frame and then the update, or the history after it without the update.
    std::lock_guard lock(pages_mutex_);
    // A new boot starts the logs afresh, here and on the pages.
    if (const auto boot = frame.state.find("boot"); boot != frame.state.end() && last_state_.contains("boot") &&
                                                   last_state_["boot"] != *boot) {
      console_tail_.clear();
      violations_.clear();
      contentions_.clear();
      pwm_edges_.clear();
      analog_samples_.clear();
    }
    // The appends form the message body; the type and the state changes are added below.
    json message = frame.appends;
    json changes = state_changes(last_state_, frame.state);
    remember(frame.appends);
    // When nothing changed and nothing was appended, no message is sent.
    if (changes.empty() && message.empty()) continue;
    if (pages_.empty()) continue;  // the history above is all a page joining later needs
    if (const auto c = message.find("console"); c != message.end()) {
      auto& text = c->get_ref<std::string&>();
      // Example: 5000 new console bytes send only the last 2048, with console_skipped set to 2952;
      // the full text is already in console_tail_.
      if (text.size() > kConsolePerMessage) {
        message["console_skipped"] = text.size() - kConsolePerMessage;
        text.erase(0, text.size() - kConsolePerMessage);
      }
    }
    message["t"] = "update";
    if (!changes.empty()) message["state"] = std::move(changes);
    const std::string text = dump(message);
    for (mg_connection* page : pages_) write(page, text);
  }
}

int WebServer::on_request(mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  // Host is checked first, so a rebound name gets 403 even for the page's assets.
  if (!host_allowed(listen_, header(conn, "Host"))) {
    mg_send_http_error(conn, 403, "%s", "Host not allowed\n");
    return 403;
  }
  if (std::strcmp(info->request_method, "GET") != 0 && std::strcmp(info->request_method, "HEAD") != 0) {
    mg_send_http_error(conn, 405, "%s", "Only GET\n");
    return 405;
  }
  const std::string_view uri = info->local_uri ? info->local_uri : "/";
  // The root serves index.html; any other path must name a known asset.
  const Asset* asset = find_asset(uri == "/" ? "/index.html" : uri);
  if (!asset) {
    mg_send_http_error(conn, 404, "%s", "Not found\n");
    return 404;
  }
  mg_printf(conn,
            "HTTP/1.1 200 OK\r\nContent-Type: %.*s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'self'; "
            "connect-src 'self'; frame-ancestors 'none'\r\nConnection: close\r\n\r\n",
            static_cast<int>(asset->content_type.size()), asset->content_type.data(), asset->bytes.size());
  // HEAD gets the same headers, Content-Length included, without the body.
  if (std::strcmp(info->request_method, "GET") == 0) mg_write(conn, asset->bytes.data(), asset->bytes.size());
  return 200;
}

int WebServer::on_ws_connect(const mg_connection* conn) {
  const std::string host = header(conn, "Host");
  const std::string origin = header(conn, "Origin");
  // Returning 0 accepts the handshake; 1 has civetweb close the connection.
  if (origin_allowed(listen_, host, origin)) return 0;
  // Header values are cut to 64 characters before they are logged.
  refuse(conn, "WebSocket with Host \"" + host.substr(0, 64) + "\" and Origin \"" + origin.substr(0, 64) + "\"");
  return 1;
}

void WebServer::on_ws_ready(mg_connection* conn) {
  std::lock_guard lock(pages_mutex_);
  // The hello carries the full last state and all kept history, so a joining page needs nothing
  // earlier.
  const json hello = {{"t", "hello"},
                      {"state", last_state_},
                      {"console", console_tail_},
                      {"violations", to_array(violations_)},
                      {"contentions", to_array(contentions_)},
                      {"scope", {{"pwm", to_array(pwm_edges_)}, {"ain", to_array(analog_samples_)}}}};
  write(conn, dump(hello));
  // Inserted only after the hello is written, under pages_mutex_, so no update can reach the page
  // before it.
  pages_.insert(conn);
}

int WebServer::on_ws_data(mg_connection* conn, int bits, const char* data, std::size_t size) {
  const int opcode = bits & 0x0F;
  // Returning 0 lets civetweb close the connection; returning 1 keeps it open, so a refused
  // message does not drop the page.
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG) return 1;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT) {
    refuse(conn, "a message that is not text");
    return 1;
  }
  ParsedCommand parsed = parse_command(std::string_view(data, size), vref_);
  if (!parsed.command) {
    refuse(conn, "a message (" + parsed.error + ")");
    return 1;
  }
  std::lock_guard lock(command_mutex_);
  commands_.push_back(std::move(*parsed.command));
  return 1;
}

void WebServer::on_ws_close(const mg_connection* conn) {
  std::lock_guard lock(pages_mutex_);
  // civetweb passes a const pointer here, while pages_ holds non-const ones.
  pages_.erase(const_cast<mg_connection*>(conn));
}

void WebServer::refuse(const mg_connection* conn, const std::string& why) {
  // A flood of bad messages must not flood the terminal: a few lines a second at most.
  std::lock_guard lock(log_mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Windows are a fixed second from their first refusal; the 21st refusal in a window and any
  // later ones are not printed.
  if (now - log_window_ > std::chrono::seconds(1)) {
    log_window_ = now;
    logged_in_window_ = 0;
  }
  if (++logged_in_window_ > kRefusalsLoggedPerSecond) return;
  const mg_request_info* info = mg_get_request_info(conn);
  std::fprintf(stderr, "torval-sim: web: refused %s from %s\n", tools::printable(why).c_str(), info ? info->remote_addr : "?");
}

}  // namespace torval::web
