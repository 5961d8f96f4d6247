// Outputs that cannot be written: a full disk (/dev/full), a closed stdout, a reader that
// went away. The first failure is one line on stderr and exit code 3, the run stops, and
// the outputs that still work are closed properly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command.hpp"

using namespace torval::test;

TEST(OutputFailure, EveryOutputReportsItsFirstWriteError) {
  struct Case {
    std::string arguments;  // after the image
    std::string message;
  };
  const std::vector<Case> cases{
      {"--duration 2s >/dev/full", "cannot write the console to stdout: No space left on device"},
      {"--duration 2s >&-", "cannot write the console to stdout: Bad file descriptor"},
      {"--duration 1s --vcd /dev/full >/dev/null", "cannot write the trace /dev/full: No space left on device"},
      {"--duration 1s --json /dev/full >/dev/null", "cannot write the summary /dev/full: No space left on device"},
      // Before the banner, so stderr holds no console.
      {"--duration 1ms --json - >/dev/full", "cannot write the summary to stdout: No space left on device"},
  };
  for (const auto& c : cases) {
    const Ran r = run_sim(c.arguments);
    EXPECT_EQ(r.exit_code, 3) << c.arguments << "\n" << r.err;
    EXPECT_EQ(r.err, "torval-sim: " + c.message + "\n") << c.arguments;
  }
}

TEST(OutputFailure, AReaderThatGoesAwayStopsTheRunWithTraceAndSummaryIntact) {
  TempDir dir;
  const auto vcd = dir / "t.vcd", json = dir / "s.json", status = dir / "status";
  // The status of torval-sim itself, not of head.
  const Ran r = run_shell("{ " + sim() + " " + image() + " --duration 60s --vcd " + quote(vcd.string()) + " --json " +
                          quote(json.string()) + "; echo $? >" + quote(status.string()) + "; } | head -c 10");
  EXPECT_EQ(r.out, "\r\n~ TORVAL");
  EXPECT_EQ(read_file(status), "3\n");
  EXPECT_EQ(r.err, "torval-sim: cannot write the console to stdout: Broken pipe\n");

  const auto summary = nlohmann::json::parse(read_file(json));
  EXPECT_EQ(summary["exit_code"], 3);
  EXPECT_EQ(summary["message"], "cannot write the console to stdout: Broken pipe");
  EXPECT_LT(summary["virtual_time_s"].get<double>(), 5.0) << "the run goes on after its reader left";

  // The trace ends as a finished one does: a last timestamp at the end of the run.
  const std::string trace = read_file(vcd);
  ASSERT_NE(trace.find("$enddefinitions $end"), std::string::npos);
  ASSERT_TRUE(trace.ends_with("\n"));
  const auto last = trace.rfind('\n', trace.size() - 2);
  EXPECT_EQ(trace[last + 1], '#') << trace.substr(last);
  // "$timescale 100ns $end": the step in nanoseconds.
  const auto scale = trace.find("$timescale ");
  ASSERT_NE(scale, std::string::npos);
  const double step_s = std::stod(trace.substr(scale + 11)) * 1e-9;
  ASSERT_NE(trace.find("ns $end", scale), std::string::npos);
  const double end_s = std::stod(trace.substr(last + 2)) * step_s;
  EXPECT_NEAR(end_s, summary["virtual_time_s"].get<double>(), 1e-7);
}
