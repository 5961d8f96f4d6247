// torval-sim given what a careless script or a hostile user gives it: malformed scenarios of
// every shape, empty and absurd option values, huge inputs, and paths that cannot be used.
// Each is one line on stderr and exit code 2 before any virtual time passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command.hpp"

using namespace torval::test;

namespace {

// True only when the text has exactly one newline and it is the last character: "x\n" passes,
// while "x" (no newline) and "x\ny\n" (two) fail.
bool one_line(const std::string& text) { return count_of(text, "\n") == 1 && text.ends_with("\n"); }

// Checks every part of a refusal: exit code 2, a single stderr line starting with "torval-sim: "
// and containing `message`, and empty stdout. `context` labels each failure, and stderr is cut to
// 2000 characters in the failure text because some cases echo huge inputs.
void expect_bad_input(const Ran& r, const std::string& message, const std::string& context) {
  EXPECT_EQ(r.exit_code, 2) << context << "\n" << r.err;
  EXPECT_TRUE(one_line(r.err)) << context << "\n" << r.err.substr(0, 2000);
  // rfind with a start position of 0 can only match at position 0, so this holds only when stderr
  // begins with the prefix.
  EXPECT_EQ(r.err.rfind("torval-sim: ", 0), 0u) << context << "\n" << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(message), std::string::npos) << context << "\n expected " << message << "\n got " << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "") << context << ": nothing may run";
}

}  // namespace

// Every case is written to the same s.yaml and must be refused with the path, a colon, the 1-based
// line where the offending node starts, and a message. For example, "steps:\n  - delay: 1ms\n  -
// {}\n" reports ":3: an empty step" because the empty map is on the third line.
TEST(HostileInput, MalformedScenarioShapesGiveFileLineAndExitTwo) {
  struct Case {
    std::string yaml;
    std::string message;  // after "s.yaml"
  };
  const std::vector<Case> cases{
      {"steps:\n  - {}\n", ":2: an empty step"},
      {"steps: [{}]\n", ":1: an empty step"},
      {"steps:\n  - delay: 1ms\n  - {}\n", ":3: an empty step"},
      {"steps: 5\n", ":1: steps: must be a list"},
      {"name: x\nsteps:\n", ":2: steps: must be a list"},
      {"steps: {delay: 1s}\n", ":1: steps: must be a list"},
      {"steps:\n  - delay:\n", ":2: delay needs a value"},
      {"steps:\n  - wait-console: x\n    timeout:\n  - delay: 1s\n", ":3: timeout needs a value"},
      {"name:\nsteps: []\n", ":1: name needs a value"},
      {"settings:\n  buttons:\nsteps: []\n", ":2: buttons needs a value"},
      {"steps:\n  - delay: [1s]\n", ":2: delay must be a single value"},
      {"steps:\n  - press: {key: 5}\n", ":2: key must be a single value"},
      {"steps:\n  - wait-console: x\n    timeout: [1s]\n", ":3: timeout must be a single value"},
      {"steps:\n  - expect-lcd: {line: 1, text: x}\n    within: {a: 1}\n", ":3: within must be a single value"},
      {"steps:\n  - ? [a, b]\n    : 1\n", ":2: step must be a single value"},
      {"steps:\n  - expect-console: {}\n", ":2: expect-console takes contains: or ends-with:"},
      {"steps:\n  - expect-halt: [a]\n", ":2: kind must be a single value"},
      {"steps:\n  - set: {}\n", ":2: set takes one setting per step"},
      {"steps:\n  - expect-pin: {net: [a], level: low}\n", ":2: net must be a single value"},
      {"name: [x]\nsteps: []\n", ":1: name must be a single value"},
      {"settings: [a]\nsteps: []\n", ":1: settings: must map"},
      {"settings:\n  buttons: [a]\nsteps: []\n", ":2: buttons must be a single value"},
      {"", ":1: empty scenario"},
      {"\n# nothing but a comment\n", ":1: empty scenario"},
      {"steps: " + std::string(5000, '[') + std::string(5000, ']') + "\n", ":1: nested deeper than a scenario ever is"},
      // A NUL byte: the library's complaint then quotes a raw line break.
      {std::string("name: x\ntimeout: 2s") + '\0' + "\nsteps: []\n", ":3: malformed YAML: unknown escape character: \\n"},
  };
  TempDir dir;
  const auto path = dir / "s.yaml";
  for (const auto& c : cases) {
    // The file is truncated on each pass, so a shorter case keeps no trailing bytes from a longer
    // case before it.
    std::ofstream(path, std::ios::trunc) << c.yaml;
    const Ran r = run_sim("--scenario " + quote(path.string()));
    // The expected text is the full path followed by the case's suffix, so the diagnostic must
    // name the file exactly as it was given. The context keeps only the first 200 characters of
    // the YAML, which keeps the 10000-bracket case readable.
    expect_bad_input(r, path.string() + c.message, c.yaml.substr(0, 200));
  }
}

// Every option given an empty value, a speed too small to accept, and a trace sent to stdout must
// be refused as bad usage that names the option. The short "-d" reports itself as "--duration".
TEST(HostileInput, EmptyAndAbsurdOptionValuesAreBadUsage) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases{
      {"--scenario ''", "--scenario: the value is empty"},
      {"--timeout ''", "--timeout: the value is empty"},
      {"--duration ''", "--duration: the value is empty"},
      {"-d ''", "--duration: the value is empty"},
      {"--vcd ''", "--vcd: the value is empty"},
      {"--json ''", "--json: the value is empty"},
      {"--speed ''", "--speed: the value is empty"},
      {"--pty-link ''", "--pty-link: the value is empty"},
      {"--buttons ''", "--buttons: the value is empty"},
      {"--led-bar-stages ''", "--led-bar-stages: the value is empty"},
      {"--steps-per-rev ''", "--steps-per-rev: the value is empty"},
      {"--key-hold ''", "--key-hold: the value is empty"},
      {"--expect-text ''", "--expect-text: the value is empty"},
      {"--fail-text ''", "--fail-text: the value is empty"},
      {"--set ''", "--set: the value is empty"},
      {"--analog ''", "--analog: the value is empty"},
      {"--inject ''", "--inject: the value is empty"},
      {"--speed 1e-13", "--speed \"1e-13\" is too slow"},
      {"--vcd -", "--vcd -: a trace cannot go to stdout"},
  };
  for (const auto& [arguments, message] : cases) {
    // Cases other than --duration get " --duration 1ms" appended, so the bad value under test is
    // the only fault on the line. The --duration and -d cases are left alone, because appending
    // would give a second duration.
    const bool timed = arguments.starts_with("--duration") || arguments.starts_with("-d ");
    expect_bad_input(run_sim(arguments + (timed ? "" : " --duration 1ms")), message, arguments);
  }
  // The image is the one positional value.
  expect_bad_input(run_shell(sim() + " '' --duration 1ms"), "image: the value is empty", "empty image");
}

// Long texts echoed in errors are cut short, and a scenario file past the size limit is refused.
TEST(HostileInput, EchoedTextIsCutShortAndHugeScenariosAreRefused) {
  TempDir dir;
  // A text the size of a file, echoed back in the failure: cut, with its size.
  const auto wait = dir / "wait.yaml";
  // A 300000-byte text cannot appear on the console within 1 ms. This is a failed expectation, so
  // the run exits 1, not 2.
  std::ofstream(wait) << "steps:\n  - wait-console: \"" << std::string(300000, 'w') << "\"\n    timeout: 1ms\n";
  const Ran waited = run_sim("--scenario " + quote(wait.string()));
  EXPECT_EQ(waited.exit_code, 1) << waited.err.substr(0, 500);
  EXPECT_TRUE(one_line(waited.err));
  EXPECT_LT(waited.err.size(), 1000u);
  // The echo keeps the first 200 characters, a closing quote, "..." and the full byte count.
  EXPECT_NE(waited.err.find(std::string(200, 'w') + "\"... (300000 bytes)"), std::string::npos) << waited.err;

  // A 100000-character expected text is never seen in a 1 ms run, so the run exits 1, and its echo
  // is still cut to under 1000 bytes.
  const Ran expected = run_sim("--expect-text " + std::string(100000, 'e') + " --duration 1ms");
  EXPECT_EQ(expected.exit_code, 1);
  EXPECT_LT(expected.err.size(), 1000u);
  EXPECT_NE(expected.err.find("... (100000 bytes)"), std::string::npos) << expected.err;

  // A bad --buttons value is bad input (exit 2), and its 100000-byte echo is cut in the same way.
  const Ran wiring = run_sim("--buttons " + std::string(100000, 'b') + " --duration 1ms");
  expect_bad_input(wiring, "... (100000 bytes)", "long --buttons");
  EXPECT_LT(wiring.err.size(), 1000u);

  // Above 1 MiB a scenario is refused before it is parsed.
  const auto huge = dir / "huge.yaml";
  {
    std::ofstream out(huge);
    out << "steps:\n";
    // Each line "  - delay: 1ms\n" is 15 bytes, so the file is 7 + 80000 × 15 = 1200007 bytes,
    // above the 1048576 limit.
    for (int i = 0; i < 80000; ++i) out << "  - delay: 1ms\n";
  }
  // The size is read back from disk, so the expected message matches exactly what was written.
  const auto size = std::filesystem::file_size(huge);
  expect_bad_input(run_sim("--scenario " + quote(huge.string())),
                   "huge.yaml is " + std::to_string(size) + " bytes; a scenario may have at most 1048576", "huge");
}

TEST(HostileInput, PathsAndFilesAreCheckedBeforeTheRunStarts) {
  TempDir dir;
  const auto kept = dir / "kept.vcd";
  const auto regular = dir / "notes.txt";
  // kept and notes.txt hold "keep", so each refused run can be checked for having left them
  // untouched.
  std::ofstream(kept) << "keep";
  std::ofstream(regular) << "keep";
  const auto bad_csv = dir / "bad.csv";
  std::ofstream(bad_csv) << "1.0\nabc\n";
  const auto analog = dir / "analog.yaml";
  std::ofstream(analog) << "steps:\n  - delay: 100ms\n  - set-analog: PC4=file:" << bad_csv.string() << ",1kHz\n";
  std::filesystem::create_directory(dir / "folder.yaml");

  // --pty-link aimed at an existing regular file must be refused. Pairing it with --vcd or --json
  // on kept.vcd shows that those outputs are not opened before that check. The last case has a
  // newline in its path, and the message must show it as \n so the error stays on one line.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"--json /no/such/dir/s.json --duration 1s", "cannot write the summary /no/such/dir/s.json"},
      {"--json " + quote(dir.path().string()) + " --duration 1s", "it is a directory"},
      {"--vcd /no/such/dir/t.vcd --duration 1s", "cannot write the trace /no/such/dir/t.vcd"},
      {"--vcd " + quote(kept.string()) + " --pty-link " + quote(regular.string()) + " --duration 1s",
       "exists and is not a symbolic link"},
      {"--json " + quote(kept.string()) + " --pty-link " + quote(regular.string()) + " --duration 1s",
       "exists and is not a symbolic link"},
      {"--scenario " + quote(analog.string()), "analog.yaml:3: set-analog: " + bad_csv.string() + ":2: 'abc' is not a number"},
      {"--scenario " + quote((dir / "folder.yaml").string()), "folder.yaml: it is a directory"},
      {"--scenario " + quote((dir / "two\nlines.yaml").string()), "two\\nlines.yaml: no such file"},
  };
  for (const auto& [arguments, message] : cases) {
    expect_bad_input(run_sim(arguments), message, arguments);
    // Checked after every case, including the ones that do not involve these files.
    EXPECT_EQ(read_file(kept), "keep") << arguments << ": an output was truncated before the run was refused";
    EXPECT_EQ(read_file(regular), "keep") << arguments;
  }
}
