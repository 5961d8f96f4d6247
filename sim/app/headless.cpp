#include "headless.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/text.hpp"
#include "tools/input_error.hpp"
#include "tools/names.hpp"
#include "tools/outputs/output_failure.hpp"
#include "tools/printable.hpp"
#include "tools/runs/scenario_runner.hpp"
#include "tools/runs/source_lines.hpp"
#include "tools/runs/text_watch.hpp"
#include "tools/units.hpp"

namespace torval::app {

namespace {

using tools::Outcome;
using tools::Session;

constexpr sim::Picos kForever = std::numeric_limits<sim::Picos>::max() / 2;

std::string quoted(const std::string& text) { return tools::quoted(text); }

std::string halt_message(const sim::board::Halt& h, const std::string& image) {
  std::string m = "the firmware halted at " + sim::duration_text(h.time) + ": " +
                  std::string(tools::halt_kind_name(h.kind)) + " in " + h.where;
  if (!h.why.empty()) m += " (" + h.why + ")";
  const auto lines = tools::SourceLines::open(image);
  const std::string source = tools::halt_source(lines.get(), h.pc, h.caller_pc);
  if (!source.empty()) m += " at " + source;
  return m;
}

// What the end of a run means when nothing else failed: expected texts that never came.
Outcome check_expected(const std::vector<tools::TextWatch>& expected, const std::string& when) {
  for (const auto& w : expected)
    if (!w.found()) return {tools::kExitFailed, "expected text " + quoted(w.text()) + " did not appear " + when};
  return {};
}

// " waiting for "A", "B"": the expected texts that had not appeared.
std::string waiting_for(const std::vector<tools::TextWatch>& expected) {
  std::string missing;
  for (const auto& w : expected)
    if (!w.found()) missing += (missing.empty() ? "" : ", ") + quoted(w.text());
  return missing.empty() ? "" : " waiting for " + missing;
}

Outcome play(const tools::Scenario& scenario, Session& session, const std::string& image) {
  const tools::ScenarioResult r = tools::run_scenario(scenario, session);
  switch (r.status) {
    case tools::ScenarioResult::Status::Interrupted: return {tools::kExitInterrupted, r.message};
    case tools::ScenarioResult::Status::Failed: return {tools::kExitFailed, r.message};
    case tools::ScenarioResult::Status::Passed: break;
  }
  const auto halt = session.board().halt();
  if (halt && !r.halt_expected) return {tools::kExitFailed, halt_message(*halt, image)};
  return {};
}

}  // namespace

Outcome run_headless(const Options& options, const std::optional<tools::Scenario>& scenario, Session& session,
                     std::FILE* console_out) {
  const std::string what = console_out == stdout ? "the console to stdout" : "the console to stderr";
  session.add_console_sink([console_out, what, ok = true](std::string_view bytes) mutable {
    if (ok) ok = tools::write_all(console_out, bytes, what);
  });
  for (const auto& t : options.fail_texts) session.add_fail_text(t);
  auto& board = session.board();

  std::vector<tools::TextWatch> expected;
  for (const auto& t : options.expect_texts) expected.emplace_back(t);
  // The expected texts see every byte as it streams: the board keeps only the latest window.
  session.add_console_sink([&expected, streamed = std::uint64_t{0}](std::string_view bytes) mutable {
    for (auto& w : expected) w.scan(bytes, streamed);
    streamed += bytes.size();
  });

  Outcome outcome;
  if (scenario) {
    outcome = play(*scenario, session, options.image);
    if (outcome.exit_code == 0) outcome = check_expected(expected, "during the scenario");
  } else {
    // --duration ends a run that passed; --timeout is a deadline that fails.
    const sim::Picos duration = options.duration.value_or(options.timeout ? kForever : kDefaultDuration);
    const sim::Picos limit = std::min(duration, options.timeout.value_or(kForever));
    const auto all_seen = [&] {
      bool all = true;
      for (auto& w : expected) all = w.scan(board.console(), board.console_start()) && all;
      return all;
    };
    const Session::Stop stop =
        session.run(limit, expected.empty() ? std::function<bool()>() : all_seen, Session::kConsoleOnly);
    switch (stop) {
      case Session::Stop::Interrupted:
        outcome = {tools::kExitInterrupted, "interrupted at " + sim::duration_text(board.now())};
        break;
      case Session::Stop::FailText:
        outcome = {tools::kExitFailed, "fail text " + quoted(*session.fail_text_seen()) + " appeared at " +
                                           sim::duration_text(board.now())};
        break;
      case Session::Stop::Halted:
        outcome = {tools::kExitFailed, halt_message(*board.halt(), options.image)};
        break;
      case Session::Stop::ConditionMet:
        break;
      case Session::Stop::TimeReached:
      case Session::Stop::WallBudget:
        if (options.timeout && limit == *options.timeout)
          outcome = {tools::kExitFailed, "timed out at " + sim::duration_text(board.now()) + waiting_for(expected)};
        else
          outcome = check_expected(expected, "within " + sim::duration_text(limit));
        break;
    }
  }
  return outcome;
}

}  // namespace torval::app
