// torval-sim without a terminal, as CI runs it: the real image, the console on stdout, exit
// codes, the JSON summary, and one clear message for every bad input.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "command.hpp"
#include "support/firmware_board.hpp"

using namespace torval::test;

namespace {

// One telemetry line: two ADC values with no leading zeros, the IR bit, and the fixed sensor
// identities, tab-separated and closed by a tab and CRLF.
const std::regex kTelemetry(R"(ADC2: (0|[1-9][0-9]*), ADC3: (0|[1-9][0-9]*), IR:[01]\tACC WHO_AM_I: 33\tFLASH JEDEC: ef 40 16\t\r\n)");

// Exactly one newline, and it is the last character.
bool one_line(const std::string& text) { return count_of(text, "\n") == 1 && text.ends_with("\n"); }

}  // namespace

TEST(Headless, ConsoleIsTheBannerThenTelemetryLinesByteForByte) {
  const Ran r = run_sim("--duration 1600ms");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // rfind at position 0 is a prefix test: the output must start with the banner.
  ASSERT_EQ(r.out.rfind(kBanner, 0), 0u) << "nothing may come before the banner";
  std::string rest = r.out.substr(kBanner.size());
  int lines = 0;
  // match_continuous anchors each match at the start of rest, so the lines must follow one another
  // with nothing in between; rest then moves past each match.
  for (std::smatch m; std::regex_search(rest, m, kTelemetry, std::regex_constants::match_continuous);
       rest = m.suffix()) {
    ++lines;
  }
  EXPECT_GE(lines, 10);
  // What is left is the line being sent when the run ended.
  EXPECT_LT(rest.size(), 70u) << rest;
  EXPECT_EQ(rest.find('\n'), std::string::npos);
}

TEST(Headless, ExpectAndFailTextsDecideTheExitCode) {
  struct Case {
    std::string arguments;
    int exit_code;
    std::string message;  // part of the one stderr line, "" for none
  };
  // Exit code 0 when an expected text appears or a fail text never does. It is 1 when an expected
  // text is missing at the end, a fail text appears, the timeout passes first, or the firmware
  // halts.
  const std::vector<Case> cases{
      {"--expect-text 'ACC WHO_AM_I: 33' --duration 5s", 0, ""},
      {"--expect-text 'WHO_AM_I: 34' --duration 300ms", 1, "expected text \"WHO_AM_I: 34\" did not appear"},
      {"--fail-text 'FLASH JEDEC' --duration 5s", 1, "fail text \"FLASH JEDEC\" appeared"},
      {"--fail-text 'Hard fault' --duration 200ms", 0, ""},
      {"--expect-text 'FLASH JEDEC' --timeout 20ms", 1, "timed out at 20 ms waiting for \"FLASH JEDEC\""},
      {"--inject pll-never-locks --duration 500ms", 1, "the firmware halted"},
  };
  for (const auto& c : cases) {
    const Ran r = run_sim(c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.arguments << "\n" << r.err;
    // With no message expected, stderr must be empty; otherwise it must be one line containing the
    // message.
    if (c.message.empty())
      EXPECT_EQ(r.err, "") << c.arguments;
    else
      EXPECT_TRUE(one_line(r.err) && r.err.find(c.message) != std::string::npos) << c.arguments << "\n" << r.err;
  }
}

TEST(Headless, ExpectTextEndsTheRunWhereItAppears) {
  TempDir dir;
  // The expected text is meant to end the run long before the 10 s duration.
  const Ran r = run_sim("--expect-text 'FLASH JEDEC: ef 40 16' --duration 10s --json " + quote((dir / "s.json").string()));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // stdout ends exactly at the matched text, not at the end of its line, so the run stopped as the
  // text completed.
  EXPECT_TRUE(r.out.ends_with("FLASH JEDEC: ef 40 16")) << r.out;
  const auto j = nlohmann::json::parse(read_file(dir / "s.json"));
  EXPECT_LT(j["virtual_time_s"].get<double>(), 1.5);
  // Where the firmware is, and the clock tree it left.
  EXPECT_FALSE(j["where"].get<std::string>().empty());
  // 64 MHz HCLK, with PCLK1 and USART2 both at 32 MHz.
  EXPECT_EQ(j["clocks_hz"]["hclk"], 64000000);
  EXPECT_EQ(j["clocks_hz"]["pclk1"], 32000000);
  EXPECT_EQ(j["clocks_hz"]["usart2"], 32000000);
}

TEST(Headless, HaltBeforeTheBannerLeavesTheConsoleEmptyAndSaysWhere) {
  TempDir dir;
  // The injected fault halts the firmware before it writes the banner.
  const Ran r = run_sim("--inject pll-never-locks --duration 500ms --json -");
  EXPECT_EQ(r.exit_code, 1);
  const auto j = nlohmann::json::parse(r.out);  // with --json -, stdout is the summary alone
  EXPECT_EQ(j["console"], "");
  EXPECT_EQ(j["halt"]["kind"], "error-handler");
  EXPECT_EQ(j["halt"]["where"], "Error_Handler");
  EXPECT_EQ(j["passed"], false);
  // Even with a halt and JSON on stdout, stderr carries one line.
  EXPECT_TRUE(one_line(r.err)) << r.err;
}

TEST(Headless, JsonSummaryOfARunWithAKeyPressedAndAButtonHeld) {
  TempDir dir;
  const auto scenario = dir / "keys.yaml";
  // The scenario waits for the banner, holds BTN3, presses key 8 for 150 ms, then waits 100 ms
  // more.
  std::ofstream(scenario) << "steps:\n"
                             "  - wait-console: \"~ TORVAL64 demo by brelt ~\"\n"
                             "  - press-button: BTN3\n"
                             "  - press: \"8\"\n"
                             "    hold: 150ms\n"
                             "  - delay: 100ms\n";
  const Ran r = run_sim("--scenario " + quote(scenario.string()) + " --json " + quote((dir / "s.json").string()));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto j = nlohmann::json::parse(read_file(dir / "s.json"));

  // The summary's console text equals what was printed on stdout.
  EXPECT_EQ(j["console"], r.out);
  EXPECT_EQ(j["console"].get<std::string>().rfind(kBanner, 0), 0u);
  // LCD rows are reported padded with spaces to 16 characters, and the second row shows the
  // pressed key.
  EXPECT_EQ(j["lcd"][0], "TORVAL64        ");
  EXPECT_EQ(j["lcd"][1], "8               ");
  // BTN3 held pulls its line low; the mirror is not inverted yet, so only LED3 is dark.
  EXPECT_EQ(j["leds"], nlohmann::json({true, true, false, true}));
  EXPECT_EQ(j["led_bar"], "........");
  // The stepper has moved forward and the PWM runs at 1 kHz, within 5 Hz.
  EXPECT_GT(j["stepper"]["position"].get<long>(), 0);
  EXPECT_EQ(j["stepper"]["direction"], 1);
  EXPECT_EQ(j["pwm"]["running"], true);
  EXPECT_NEAR(j["pwm"]["frequency_hz"].get<double>(), 1000.0, 5.0);
  EXPECT_TRUE(j["halt"].is_null());
  EXPECT_GT(j["virtual_time_s"].get<double>(), 0.25);
  EXPECT_TRUE(j["violations"].is_array());
  // violations need only be an array, but contentions must be empty.
  EXPECT_TRUE(j["contentions"].empty()) << j["contentions"];
  EXPECT_EQ(j["passed"], true);
}

TEST(Headless, BadInputGivesOneMessageAndExitCodeTwo) {
  TempDir dir;
  const auto text_image = dir / "image.elf";
  // A file that exists but is not ELF.
  std::ofstream(text_image) << "not an ELF file\n";
  const auto malformed = dir / "malformed.yaml";
  std::ofstream(malformed) << "steps:\n  - delay: 1s\n  - press: 5: 6\n";
  const auto unknown_step = dir / "unknown.yaml";
  std::ofstream(unknown_step) << "steps:\n  - delay: 1s\n  - jump: 3\n";
  const auto unknown_net = dir / "net.yaml";
  std::ofstream(unknown_net) << "steps:\n  - expect-pin: {net: NO_SUCH_NET, level: high}\n";

  // Each case pairs a command with part of the one message it must give; the last one combines a
  // scenario with --duration, which is refused.
  const std::vector<std::pair<std::string, std::string>> cases{
      {sim() + " /no/such/image.elf", "/no/such/image.elf"},
      {sim() + " " + quote(text_image.string()), "image.elf"},
      {sim() + " " + image() + " --frobnicate", "--frobnicate"},
      {sim() + " " + image() + " --duration 10", "--duration: bad duration \"10\""},
      {sim() + " " + image() + " --duration soon", "--duration: bad duration"},
      {sim() + " " + image() + " --speed 0", "--speed"},
      {sim() + " " + image() + " --set colour=blue", "unknown setting \"colour\""},
      {sim() + " " + image() + " --analog PC4=sine:1", "waveform needs"},
      {sim() + " " + image() + " --buttons sideways", "bad button polarity"},
      {sim() + " " + image() + " --inject gremlins", "unknown fault \"gremlins\""},
      {sim() + " " + image() + " --scenario /no/such.yaml", "cannot read scenario /no/such.yaml"},
      {sim() + " " + image() + " --scenario " + quote(malformed.string()), "malformed.yaml:3: malformed YAML"},
      {sim() + " " + image() + " --scenario " + quote(unknown_step.string()), "unknown.yaml:3: unknown step \"jump\""},
      {sim() + " " + image() + " --scenario " + quote(unknown_net.string()), "net.yaml:2: unknown net \"NO_SUCH_NET\""},
      {sim() + " " + image() + " --scenario " + quote(unknown_step.string()) + " --duration 1s", "do not apply"},
  };
  for (const auto& [command, message] : cases) {
    const Ran r = run_shell(command);
    // Every bad input gives exit code 2 and a single stderr line starting "torval-sim: ", with
    // nothing on stdout.
    EXPECT_EQ(r.exit_code, 2) << command << "\n" << r.err;
    EXPECT_TRUE(one_line(r.err)) << command << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("torval-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << command << "\n" << r.err;
    EXPECT_EQ(r.out, "") << command;
  }
}

TEST(Headless, HelpListsTheSettingsAndExitsZero) {
  const Ran r = run_shell(sim() + " --help");
  EXPECT_EQ(r.exit_code, 0);
  // Both settings names and scenario step names such as wait-console must appear in the help text.
  for (const char* part : {"--expect-text", "--scenario", "--vcd", "--pty", "accelerometer.identity", "wait-console"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

TEST(Headless, InputsBeyondThePinsRatingsAreViolationsWhateverTheirSource) {
  TempDir dir;
  const auto high = dir / "high.csv", low = dir / "low.csv";
  // One-row CSV sources carry the same out-of-range voltages as the constant sources 5 and -1.
  std::ofstream(high) << "0,5\n";
  std::ofstream(low) << "0,-1\n";
  struct RatingCase {
    std::string source;
    std::string violation;  // "" for none
  };
  const RatingCase kCases[] = {
      {"5", "5 V on the input, beyond its absolute maximum ratings (-0.3 V to 4 V)"},
      {"-1", "-1 V on the input, beyond its absolute maximum ratings"},
      {"file:" + high.string(), "5 V on the input, beyond its absolute maximum ratings"},
      {"file:" + low.string(), "-1 V on the input, beyond its absolute maximum ratings"},
      {"3.5", ""},  // above the rail, so full scale, but within the ratings
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.source);
    const auto json = dir / "s.json";
    // The same JSON path is rewritten by each case's run.
    const Ran r = run_sim("--duration 1300ms --analog " + quote("PC4=" + c.source) + " --json " + quote(json.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto j = nlohmann::json::parse(read_file(json));
    std::string seen;
    // Only AIN_PC4 violations are collected, one per line, so a count of exactly 1 means the
    // violation is reported once for the whole run.
    for (const auto& v : j["violations"])
      if (v["source"] == "AIN_PC4") seen += v["what"].get<std::string>() + "\n";
    if (c.violation.empty())
      EXPECT_EQ(seen, "");
    else
      EXPECT_EQ(count_of(seen, c.violation), 1) << seen;
  }
}
