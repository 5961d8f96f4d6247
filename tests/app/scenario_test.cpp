// The scenarios that ship with the board pass on the real image; a deliberately wrong one
// fails and names its line and what the board showed instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "command.hpp"

using namespace torval::test;

TEST(Scenarios, EveryShippedScenarioPasses) {
  int played = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TORVAL_SOURCE_DIR) + "/scenarios")) {
    if (entry.path().extension() != ".yaml") continue;
    const Ran r = run_sim("--scenario " + quote(entry.path().string()));
    EXPECT_EQ(r.exit_code, 0) << entry.path().filename() << "\n" << r.err;
    EXPECT_EQ(r.err, "") << entry.path().filename();
    ++played;
  }
  EXPECT_GE(played, 4);
}

TEST(Scenarios, FailingStepNamesFileLineAndWhatWasSeen) {
  const std::string fixture = std::string(TORVAL_SOURCE_DIR) + "/tests/app/fixtures/wrong-greeting.yaml";
  const Ran r = run_sim("--scenario " + quote(fixture));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("wrong-greeting.yaml:7: expect-lcd: line 1 shows \"TORVAL64        \", expected \"TORVAL65\""),
            std::string::npos)
      << r.err;
  EXPECT_EQ(count_of(r.err, "\n"), 1);
}

TEST(Scenarios, UnexpectedHaltFailsTheStepThatWasRunning) {
  TempDir dir;
  const auto path = dir / "halts.yaml";
  std::ofstream(path) << "steps:\n"
                         "  - wait-console: \"\\t\\r\\n\"\n"
                         "  - inject: flash-silent\n"
                         "  - inject: spi-mode-fault\n"
                         "  - delay: 1s\n";
  const Ran r = run_sim("--scenario " + quote(path.string()));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("halts.yaml:5: delay: the firmware halted at"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error-handler in Error_Handler"), std::string::npos) << r.err;
}

TEST(Scenarios, FailureMessagesEscapeTheConsoleOnce) {
  // The console's tabs and line ends read as \t, \r, \n: once escaped, never \\t.
  struct EscapeCase {
    const char* name;
    std::string step;
    std::string message;
  };
  const EscapeCase kCases[] = {
      {"expect-console", "  - expect-console: {ends-with: \"nope\"}\n",
       "is not at the end of the console; it ends with \"...o by brelt ~\\r\\n\\r\\nADC2: 0, ADC3: 0, IR:0\\tACC WHO_AM_I: 33\\tFLASH JEDEC: ef 40 16\\t\\r\\n\""},
      {"wait-console", "  - wait-console: \"nope\"\n    timeout: 40ms\n",
       "did not appear within 40 ms; the console ends with \"...0, IR:0\\tACC WHO_AM_I: 33\\tFLASH JEDEC: ef 40 16\\t\\r\\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "escape.yaml";
    std::ofstream(path) << "steps:\n  - wait-console: \"\\t\\r\\n\"\n" << c.step;
    const Ran r = run_sim("--scenario " + quote(path.string()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\\\\"), std::string::npos) << r.err;
  }
}

TEST(Scenarios, PeripheralsRunOnAfterAnExpectedHalt) {
  // The mode fault stops the firmware in its first SPI exchange, before the first bar step
  // would stop the PWM: the timer goes on without the core.
  TempDir dir;
  const auto path = dir / "after-halt.yaml";
  std::ofstream(path) << "steps:\n"
                         "  - inject: spi-mode-fault\n"
                         "  - expect-halt: {kind: error-handler}\n"
                         "    within: 2s\n"
                         "  - delay: 1s\n"
                         "  - expect-pwm: {running: true, frequency: 1kHz, tolerance: 0.5%}\n"
                         "  - delay: 1s\n"
                         "  - expect-halt: error-handler\n";
  const Ran r = run_sim("--scenario " + quote(path.string()) + " --json " + quote((dir / "s.json").string()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto j = nlohmann::json::parse(read_file(dir / "s.json"));
  EXPECT_GT(j["virtual_time_s"].get<double>(), 3.0);
  EXPECT_EQ(j["pwm"]["running"], true);

  // Without a scenario that expects it, a halt still ends a run with exit code 1.
  const Ran plain = run_sim("--inject spi-mode-fault --duration 3s");
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_NE(plain.err.find("the firmware halted at"), std::string::npos) << plain.err;
}
