// One run of the board as the command drives it: virtual time advanced in slices, the console
// streamed to its sinks after every slice, paced to the wall clock when asked, and stopped by
// a condition, a fail text, a halt, a stop signal or a wall-clock budget.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.hpp"
#include "pacer.hpp"
#include "text_watch.hpp"

namespace torval::tools {

class Session {
 public:
  enum class Stop { TimeReached, ConditionMet, FailText, Halted, Interrupted, WallBudget };
  using Sink = std::function<void(std::string_view)>;

  Session(sim::board::Board& board, std::optional<double> speed);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  sim::board::Board& board() { return board_; }
  Pacer& pacer() { return pacer_; }

  // Where console bytes go as they arrive (stdout, the pty, the panel's log).
  void add_console_sink(Sink sink) { sinks_.push_back(std::move(sink)); }
  // Called after every slice (the pty's reader side, the panel's keys).
  void on_slice(std::function<void()> callback) { slice_callbacks_.push_back(std::move(callback)); }
  // After an expected halt: time goes on, as the chip's peripherals do (see Board).
  void continue_after_halt() {
    continue_after_halt_ = true;
    board_.set_stop_at_halt(false);
  }
  // While `hold` says so, run() lets no virtual time pass: it waits in short wall steps, still
  // calling the slice callbacks (a paused web panel), and ends at its wall deadline as usual.
  void set_hold(std::function<bool()> hold) { hold_ = std::move(hold); }
  // Called about ten times a second while a debugger holds the board stopped (the panel
  // shows it); nothing runs then.
  void on_held_by_debugger(std::function<void()> callback) { held_callbacks_.push_back(std::move(callback)); }
  void held_by_debugger() {
    for (auto& cb : held_callbacks_) cb();
  }
  // A debugger's socket (`fd` says which now: its client, or its listener while none is
  // connected; negative for none). While a paced run waits for the wall clock, input there
  // ends the wait: `expedite` tells the server to look at once, and the board serves it
  // without letting virtual time pass, so a debugger's round trips never wait for a slice.
  void wake_on_input(std::function<int()> fd, std::function<void()> expedite) {
    wakers_.push_back({std::move(fd), std::move(expedite)});
  }
  // A text that ends the run as a failure when it appears on the console.
  void add_fail_text(std::string text) { fail_watches_.emplace_back(std::move(text)); }
  // The fail text that appeared, if one did.
  std::optional<std::string> fail_text_seen() const;

  // Runs for up to `duration` of virtual time. `until` is checked at least every
  // `check_every` and after every console byte. A wall deadline ends the run after the slice
  // in which it passed (the live panel's frames).
  // `check_every` for an `until` that looks at the console alone: asked after every byte and
  // never on a clock, so the board runs in long slices.
  static constexpr sim::Picos kConsoleOnly = ~sim::Picos{0};
  Stop run(sim::Picos duration, const std::function<bool()>& until = {}, sim::Picos check_every = sim::ms(1),
           std::optional<Pacer::Clock::time_point> wall_deadline = std::nullopt);

 private:
  bool fail_text_hit();
  void flush_console();
  // Waits for the wall clock to catch up with the board, serving debuggers meanwhile.
  void pace(const std::function<bool()>& condition);

  struct Waker {
    std::function<int()> fd;
    std::function<void()> expedite;
  };

  sim::board::Board& board_;
  Pacer pacer_;
  std::vector<Sink> sinks_;
  std::vector<std::function<void()>> slice_callbacks_;
  std::function<bool()> hold_;
  std::vector<std::function<void()>> held_callbacks_;
  std::vector<TextWatch> fail_watches_;
  std::vector<Waker> wakers_;
  std::string pending_;
  bool continue_after_halt_ = false;
};

const char* to_string(Session::Stop stop);

}  // namespace torval::tools
