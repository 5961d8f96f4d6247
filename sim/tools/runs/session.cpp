#include "session.hpp"

#include <algorithm>
#include <thread>

#include "stop_signal.hpp"

namespace torval::tools {

namespace {
// Slices are short when paced, so a pty reader and the panel see bytes as they come, and
// longer when running flat out, where only the overhead matters.
constexpr sim::Picos kPacedSlice = sim::ms(10);
constexpr sim::Picos kFastSlice = sim::ms(50);
constexpr auto kHoldStep = std::chrono::milliseconds(10);
}  // namespace

const char* to_string(Session::Stop stop) {
  switch (stop) {
    case Session::Stop::TimeReached: return "time reached";
    case Session::Stop::ConditionMet: return "condition met";
    case Session::Stop::FailText: return "fail text";
    case Session::Stop::Halted: return "halted";
    case Session::Stop::Interrupted: return "interrupted";
    case Session::Stop::WallBudget: return "wall budget";
  }
  return "?";
}

Session::Session(sim::board::Board& board, std::optional<double> speed) : board_(board), pacer_(speed) {
  board_.on_console_byte([this](std::uint8_t byte) { pending_ += static_cast<char>(byte); });
}

std::optional<std::string> Session::fail_text_seen() const {
  for (const auto& w : fail_watches_)
    if (w.found()) return w.text();
  return std::nullopt;
}

bool Session::fail_text_hit() {
  bool hit = false;
  for (auto& w : fail_watches_) hit = w.scan(board_.console(), board_.console_start()) || hit;
  return hit;
}

void Session::flush_console() {
  if (pending_.empty()) return;
  for (auto& sink : sinks_) sink(pending_);
  pending_.clear();
}

Session::Stop Session::run(sim::Picos duration, const std::function<bool()>& until, sim::Picos check_every,
                           std::optional<Pacer::Clock::time_point> wall_deadline) {
  const sim::Picos end = board_.now() + duration;
  const auto condition = [&] { return fail_text_hit() || (until && until()); };
  for (;;) {
    flush_console();
    if (fail_text_hit()) return Stop::FailText;
    if (until && until()) return Stop::ConditionMet;
    if (!continue_after_halt_ && board_.halt()) return Stop::Halted;
    if (stop_requested()) return Stop::Interrupted;
    const sim::Picos now = board_.now();
    if (now >= end) return Stop::TimeReached;
    if (wall_deadline && Pacer::Clock::now() >= *wall_deadline) return Stop::WallBudget;
    if (hold_ && hold_()) {
      std::this_thread::sleep_for(kHoldStep);
      for (auto& cb : slice_callbacks_) cb();
      pacer_.restart(board_.now());
      continue;
    }

    const sim::Picos slice = std::min(end - now, pacer_.speed() ? kPacedSlice : kFastSlice);
    const auto result = board_.run_until(condition, slice, check_every);
    flush_console();
    // Past an expected halt the board still stops at a lockup or a bad access.
    if (continue_after_halt_ && result.reason == sim::board::RunResult::Reason::Halted) return Stop::Halted;
    for (auto& cb : slice_callbacks_) cb();
    pace(condition);
  }
}

void Session::pace(const std::function<bool()>& condition) {
  std::vector<int> fds;
  for (;;) {
    fds.clear();
    for (const auto& w : wakers_) fds.push_back(w.fd());
    if (!pacer_.wait(board_.now(), fds)) return;
    for (const auto& w : wakers_) w.expedite();
    // A run of no length: the debugger is asked first, and is served while time stands still.
    board_.run_until(condition, 0);
    flush_console();
    if (board_.halt() || fail_text_hit() || (condition && condition())) return;
  }
}

}  // namespace torval::tools
