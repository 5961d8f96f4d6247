// The web panel on the run loop's side: takes the board's state at most 30 times a second,
// applies what the pages ask (keys held for the hold time or as long as the pointer is down,
// buttons, infrared, analog levels, speed, pause, reset), and keeps the page up after the
// run has ended. Everything here runs on the run loop's thread; the server has its own.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "board_state.hpp"
#include "tools/runs/session.hpp"
#include "web_server.hpp"

namespace torval::web {

class WebPanel {
 public:
  // `listen`: "[HOST:]PORT", "" for 127.0.0.1:8064. Throws tools::InputError.
  WebPanel(const std::string& listen, double vref, sim::Picos key_hold);

  std::string url() const { return server_.url(); }
  WebServer& server() { return server_; }

  // Follows one boot of the board through `session` until the returned handle goes, which must
  // happen before the board goes.
  class Run;
  std::unique_ptr<Run> attach(tools::Session& session);

  // After a run: shows its last state until a stop signal or a reset from a page. True: reset.
  bool linger(Run& run, const std::string& outcome);

 private:
  WebServer server_;
  sim::Picos key_hold_;
  unsigned boot_ = 0;
};

class WebPanel::Run {
 public:
  Run(WebServer& server, tools::Session& session, sim::Picos key_hold, unsigned boot);
  ~Run();

  // Applies the pages' commands, releases keys whose time has come, publishes a frame when due.
  void service();
  void end(const std::string& outcome);
  bool reset_asked() const { return reset_; }

 private:
  void apply(const Command& command);
  void key(const command::Key& k);
  void publish(bool force = false);

  WebServer& server_;
  tools::Session& session_;
  sim::board::Board& board_;
  sim::Picos key_hold_;
  BoardState state_;
  InputState inputs_;
  RunState run_;
  std::map<char, sim::Picos> down_since_;  // keypad keys down, pressed at
  std::map<char, sim::Picos> release_at_;  // let go by the pointer before the hold time was up
  std::set<char> latched_;
  std::chrono::steady_clock::time_point last_publish_{};
  bool reset_ = false;
};

}  // namespace torval::web
