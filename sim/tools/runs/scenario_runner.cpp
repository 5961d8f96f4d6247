/*
 * Plays a scenario's steps against the board through a Session, stopping at the first step that
 * fails. run() passes each step's action to the matching take() overload with std::visit. Actions
 * work the board directly or let virtual time pass through advance(). Expectations go through
 * expect(), which checks once and, when the step has a `within`, runs the session until the check
 * holds. A Mismatch string says what was seen instead and becomes the failure message after the
 * step's location. console_cursor_ carries over from one step to the next, so each console wait
 * starts after the appearance the previous wait consumed.
 */
#include "scenario_runner.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/text.hpp"
#include "text_watch.hpp"
#include "tools/board_options.hpp"
#include "tools/input_error.hpp"
#include "tools/names.hpp"
#include "tools/outputs/lcd_image.hpp"
#include "tools/printable.hpp"
#include "tools/units.hpp"

namespace torval::tools {

namespace {

using sim::board::Board;
using Mismatch = std::optional<std::string>;  // what was seen instead, when it does not hold

// How many of the console's last bytes a failure message quotes.
constexpr std::size_t kConsoleTailShown = 80;
// How often, in virtual time, advance() asks its `until` predicate while the board runs.
constexpr sim::Picos kCheckEvery = sim::ms(1);

// The console's last bytes, already printable.
std::string tail_of(std::string_view console) { return "\"" + printable_tail(console, kConsoleTailShown) + "\""; }

// " (3 of 25 times)" for a counted wait, nothing for a single one.
std::string counted(unsigned seen, unsigned count) {
  if (count == 1) return "";
  // For example, seen 3 with count 25 gives " 25 times (seen 3)".
  return " " + std::to_string(count) + " times (seen " + std::to_string(seen) + ")";
}

std::string rtrim(std::string text) {
  // Only spaces are stripped. An all-space text yields npos, and npos + 1 wraps to 0, so the whole
  // text is erased: "   " becomes "".
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Lengths must agree, and a '?' in the pattern matches any character: "#?.." matches "##.." and
// "#..." but not "#..".
bool matches(std::string_view pattern, std::string_view seen) {
  if (pattern.size() != seen.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != seen[i]) return false;
  return true;
}

std::string describe(const sim::board::Halt& h) {
  std::string d = std::string(halt_kind_name(h.kind)) + " in " + h.where;
  if (!h.why.empty()) d += ": " + h.why;
  return d;
}

class Runner {
 public:
  Runner(const Scenario& sc, Session& session) : sc_(sc), session_(session), board_(session.board()) {}

  ScenarioResult run() {
    for (const Step& s : sc_.steps) {
      step_ = &s;
      Mismatch failure = std::visit([this](const auto& action) { return take(action); }, s.action);
      // This is checked before `failure`, because advance() also returns a mismatch when
      // interrupted; a stop signal must report Interrupted rather than Failed.
      if (interrupted_) return {ScenarioResult::Status::Interrupted, sc_.where(s) + ": interrupted", halt_expected_};
      if (failure)
        return {ScenarioResult::Status::Failed, sc_.where(s) + ": " + s.keyword + ": " + *failure, halt_expected_};
    }
    return {ScenarioResult::Status::Passed, "", halt_expected_};
  }

 private:
  // Runs for `duration`, or until `until` holds; a mismatch when the run ended otherwise.
  Mismatch advance(sim::Picos duration, const std::function<bool()>& until = {}) {
    const Session::Stop stop = session_.run(duration, until, kCheckEvery);
    switch (stop) {
      // Reaching the time and meeting the condition are both ordinary endings; the caller
      // re-checks its own condition to tell them apart.
      case Session::Stop::TimeReached:
      case Session::Stop::ConditionMet:
      // advance() passes no wall deadline, so this ending is listed only with the ordinary ones.
      case Session::Stop::WallBudget:
        return std::nullopt;
      case Session::Stop::Interrupted:
        // Tells run() to report this step as interrupted, whatever the step itself returns.
        interrupted_ = true;
        return "interrupted";
      case Session::Stop::FailText:
        return "fail text " + quoted(*session_.fail_text_seen()) + " appeared on the console";
      case Session::Stop::Halted:
        return "the firmware halted at " + sim::duration_text(board_.halt()->time) + " (" + describe(*board_.halt()) + ")";
    }
    return std::nullopt;
  }

  // An expectation: holds now, or comes true within the step's `within`.
  template <typename Check>
  Mismatch expect(Check check) {
    Mismatch seen = check();
    // A check that holds now passes at once, and with no `within` the first mismatch is final.
    if (!seen || step_->within == 0) return seen;
    if (Mismatch stopped = advance(step_->within, [&] { return !check(); })) {
      // The run was stopped by a fail text, halt or interrupt. interrupted_ stays set, so run()
      // still reports an interruption even when the check now holds.
      if (!check()) return std::nullopt;  // came true as the run stopped
      return *stopped + "; " + *check();
    }
    // The wait ran out, or the condition held at the last check; this final look decides which.
    if (Mismatch still = check()) return *still + " (waited " + sim::duration_text(step_->within) + ")";
    return std::nullopt;
  }

  Mismatch take(const step::WaitConsole& s) {
    unsigned seen = 0;
    // The watch starts at the shared cursor, so text consumed by an earlier wait step is not
    // counted again.
    TextWatch watch(s.text, console_cursor_);
    // Each appearance moves the cursor past it; the next is looked for from there. The
    // predicate is asked again after it first holds, so it must stay true from then on.
    const auto arrived = [&] {
      if (seen == s.count) return true;
      while (watch.scan(board_.console(), board_.console_start())) {
        // Moves the persistent cursor past this appearance; later waits and the timeout message
        // start there.
        console_cursor_ = *watch.end();
        if (++seen == s.count) return true;
        // A new watch from the advanced cursor looks for the next appearance.
        watch = TextWatch(s.text, console_cursor_);
      }
      return false;
    };
    // Text the board printed during earlier steps can satisfy the wait before any time passes.
    if (arrived()) return std::nullopt;
    if (Mismatch stopped = advance(s.timeout, arrived)) {
      // If the count was reached as the run stopped, this falls through and the step passes.
      if (seen < s.count) return *stopped + " before " + quoted(s.text) + " appeared" + counted(seen, s.count);
    }
    if (seen < s.count)
      return quoted(s.text) + " did not appear" + counted(seen, s.count) + " within " + sim::duration_text(s.timeout) +
             "; the console ends with " +
             tail_of(console_since(console_cursor_));
    return std::nullopt;
  }

  Mismatch take(const step::Delay& s) { return advance(s.duration); }

  Mismatch take(const step::PressKey& s) {
    board_.press_key(s.key);
    // Without a hold, the key stays down until a ReleaseKey step.
    if (!s.hold) return std::nullopt;
    Mismatch stopped = advance(*s.hold);
    // Released even when advance() reported a mismatch, so a failing run does not leave the key
    // pressed.
    board_.release_key(s.key);
    return stopped;
  }
  Mismatch take(const step::ReleaseKey& s) {
    board_.release_key(s.key);
    return std::nullopt;
  }
  Mismatch take(const step::PressButton& s) {
    board_.set_button(s.button, true);
    if (!s.hold) return std::nullopt;
    Mismatch stopped = advance(*s.hold);
    board_.set_button(s.button, false);
    return stopped;
  }
  Mismatch take(const step::ReleaseButton& s) {
    board_.set_button(s.button, false);
    return std::nullopt;
  }
  Mismatch take(const step::SetInfrared& s) {
    board_.set_infrared(s.high);
    return std::nullopt;
  }
  Mismatch take(const step::Set& s) {
    try {
      apply_live_setting(board_, s.key, s.value);
    } catch (const InputError& e) {
      // The scenario's location is added and the exception propagates; this ends the run with an
      // error, not a Failed result.
      throw InputError(sc_.where(*step_) + ": " + e.what());
    }
    return std::nullopt;
  }
  Mismatch take(const step::ScreenshotLcd& s) {
    try {
      write_lcd_png(s.file, board_.lcd_pixels());
    } catch (const InputError& e) {
      throw InputError(sc_.where(*step_) + ": " + e.what());
    }
    return std::nullopt;
  }
  Mismatch take(const step::Inject& s) {
    board_.inject(s.fault, s.on);
    return std::nullopt;
  }
  Mismatch take(const step::SendConsole& s) {
    board_.send_console(s.text);
    return std::nullopt;
  }

  Mismatch take(const step::ExpectConsole& s) {
    return expect([&]() -> Mismatch {
      const std::string& console = board_.console();
      // The whole held console is searched, not just the part after console_cursor_, so text an
      // earlier wait consumed still matches.
      const bool ok = s.at_end ? console.ends_with(s.text) : console.find(s.text) != std::string::npos;
      if (ok) return std::nullopt;
      return quoted(s.text) + (s.at_end ? " is not at the end of the console" : " is not on the console") +
             "; it ends with " + tail_of(console);
    });
  }

  Mismatch take(const step::ExpectLcd& s) {
    return expect([&]() -> Mismatch {
      // Scenario lines count from 1.
      const std::string line = board_.lcd_text()[static_cast<std::size_t>(s.line - 1)];
      // An exact match ignores trailing spaces on both sides, so "HELLO" equals a padded "HELLO
      // ".
      const bool ok = s.contains ? line.find(s.text) != std::string::npos : rtrim(line) == rtrim(s.text);
      if (ok) return std::nullopt;
      return "line " + std::to_string(s.line) + " shows " + quoted(line) + ", expected " +
             (s.contains ? "it to contain " : "") + quoted(s.text);
    });
  }

  Mismatch take(const step::ExpectPin& s) {
    const auto names = board_.net_names();
    // An unknown net is an input error that lists every net, raised before any time passes.
    if (std::find(names.begin(), names.end(), s.net) == names.end()) {
      std::string all;
      for (const auto& n : names) all += (all.empty() ? "" : ", ") + n;
      throw InputError(sc_.where(*step_) + ": unknown net " + quoted(s.net) + " (nets: " + all + ")");
    }
    return expect([&]() -> Mismatch {
      const sim::Level level = board_.net_level(s.net);
      if (level == s.level) return std::nullopt;
      return s.net + " is " + sim::to_string(level) + ", expected " + sim::to_string(s.level);
    });
  }

  Mismatch take(const step::ExpectLedBar& s) {
    return expect([&]() -> Mismatch {
      const std::string bar = board_.led_bar();
      if (matches(s.pattern, bar)) return std::nullopt;
      return "the LED bar shows \"" + bar + "\", expected \"" + s.pattern + "\"";
    });
  }

  Mismatch take(const step::ExpectLeds& s) {
    return expect([&]() -> Mismatch {
      std::string leds;
      // Lit is '#' and dark is '.'; with four LEDs and LED1 and LED3 lit this gives "#.#.".
      for (bool lit : board_.leds()) leds += lit ? '#' : '.';
      if (matches(s.pattern, leds)) return std::nullopt;
      return "LED1-LED4 show \"" + leds + "\", expected \"" + s.pattern + "\"";
    });
  }

  Mismatch take(const step::ExpectPwm& s) {
    return expect([&]() -> Mismatch {
      const auto pwm = board_.pwm();
      // A zero period gives a duty of 0 instead of a division by zero; a high time of 250 in a
      // period of 1000 gives 0.25.
      const double duty = pwm.period ? double(pwm.high_time) / double(pwm.period) : 0.0;
      const std::string seen = std::string(pwm.running ? "running" : "stopped") + " at " +
                               sim::formatted("%.3f Hz", pwm.frequency_hz) + ", duty " + sim::formatted("%.2f %%", duty * 100);
      // Each criterion is checked only when the step sets it, and the first that fails is
      // reported.
      if (s.running && pwm.running != *s.running)
        return "the PWM output is " + seen + ", expected " + (*s.running ? "running" : "stopped");
      // The frequency tolerance is relative: 1000 Hz at 0.01 accepts 990 to 1010 Hz.
      if (s.frequency_hz && std::abs(pwm.frequency_hz - *s.frequency_hz) > *s.frequency_hz * s.frequency_tolerance)
        return "the PWM output is " + seen + ", expected " + sim::formatted("%.3f Hz", *s.frequency_hz) + " +/- " +
               sim::formatted("%g %%", s.frequency_tolerance * 100);
      // The duty tolerance is absolute: 0.5 at 0.02 accepts 0.48 to 0.52.
      if (s.duty && std::abs(duty - *s.duty) > s.duty_tolerance)
        return "the PWM output is " + seen + ", expected duty " + sim::formatted("%.2f %%", *s.duty * 100) + " +/- " +
               sim::formatted("%g %%", s.duty_tolerance * 100);
      return std::nullopt;
    });
  }

  Mismatch take(const step::ExpectHalt& s) {
    Mismatch seen = expect([&]() -> Mismatch {
      const auto halt = board_.halt();
      if (!halt) return std::string("the firmware is still running at ") + sim::duration_text(board_.now());
      if ((s.kind && halt->kind != *s.kind) || (s.where && halt->where != *s.where)) {
        std::string expected = s.kind ? std::string(halt_kind_name(*s.kind)) : "a halt";
        if (s.where) expected += " in " + *s.where;
        return "the firmware halted with " + describe(*halt) + ", expected " + expected;
      }
      return std::nullopt;
    });
    if (!seen) {
      // Once the halt has been expected, the session runs on past it; otherwise every later
      // advance() would stop as Halted at once.
      halt_expected_ = true;
      session_.continue_after_halt();
    }
    return seen;
  }

  const Scenario& sc_;
  Session& session_;
  Board& board_;
  // The step being played; expect() reads its `within`, and errors read its location.
  const Step* step_ = nullptr;
  // The console held from position `at` on (see Board::console_start()).
  std::string_view console_since(std::uint64_t at) const {
    const std::string_view held = board_.console();
    const std::uint64_t start = board_.console_start();
    // A position the board no longer holds is raised to console_start. For example, with start
    // 1000 and 200 bytes held, position 900 gives offset 0, 1150 gives 150 and 1300 gives 200, an
    // empty view.
    return held.substr(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(at, start) - start, held.size())));
  }

  // A count of all the run's bytes rather than an index into the held window, so it stays
  // meaningful as the window moves.
  std::uint64_t console_cursor_ = 0;  // a position among all the bytes of the run
  bool interrupted_ = false;
  bool halt_expected_ = false;
};

}  // namespace

// Each scenario gets a fresh Runner, so the cursor and both flags start cleared.
ScenarioResult run_scenario(const Scenario& scenario, Session& session) { return Runner(scenario, session).run(); }

}  // namespace torval::tools
