// `torval-sim test`: a campaign's matrix becomes named cases run as separate processes, the
// JUnit report is one a CI server accepts, and shards split a campaign without overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "command.hpp"

using namespace torval::test;

namespace {

// Paths are built from the compile-time TORVAL_SOURCE_DIR, so the fixtures are found whatever
// directory the test binary runs from.
const std::string kFixtures = std::string(TORVAL_SOURCE_DIR) + "/tests/app/fixtures/campaign";
const std::string kCampaign = kFixtures + "/three-by-two-by-two.yaml";
const std::string kSchema = std::string(TORVAL_SOURCE_DIR) + "/tests/app/fixtures/junit.xsd";

// Every run gets `test --image <firmware>` before the caller's text, which is pasted into the
// shell unquoted, so callers quote each path themselves.
Ran run_test(const std::string& arguments) { return run_shell(sim() + " test --image " + image() + " " + arguments); }

// std::getline splits on '\n' and drops the separator, so "a\nb\n" gives two lines, not three with
// an empty last one, and empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// xmllint exits 0 only when the document validates against the schema, and --noout keeps it from
// echoing the document into `out`.
Ran validate(const std::string& xml_path) {
  return run_shell("xmllint --noout --schema " + quote(kSchema) + " " + quote(xml_path));
}

}  // namespace

TEST(Campaign, MatrixRunsAsNamedCasesWithReportsACiServerAccepts) {
  TempDir dir;
  // Both reports go into a fresh temporary folder, so a report from an earlier run can't satisfy
  // the checks.
  const auto junit = dir / "junit.xml", json = dir / "report.json";
  const Ran r = run_test("-j 2 --junit " + quote(junit.string()) + " --json " + quote(json.string()) + " " + quote(kCampaign));
  EXPECT_EQ(r.exit_code, 1) << r.err;  // the wrong greeting fails in all four of its variants

  const auto report = nlohmann::json::parse(read_file(json));
  std::set<std::string> names;
  std::map<std::string, std::string> status;
  // Each case is keyed by its name, so the status checks below see one entry per distinct name.
  for (const auto& c : report["cases"]) {
    names.insert(c["name"].get<std::string>());
    status[c["name"]] = c["status"];
  }
  // Three scenarios times two settings (none, accelerometer.identity=0x07) times two faults (none,
  // adc2-never-ends) give twelve names: the bare name has neither, and with both the setting comes
  // before the inject inside the brackets.
  const std::set<std::string> expected{
      "banner",
      "banner[inject=adc2-never-ends]",
      "banner[accelerometer.identity=0x07]",
      "banner[accelerometer.identity=0x07,inject=adc2-never-ends]",
      "selects-idle",
      "selects-idle[inject=adc2-never-ends]",
      "selects-idle[accelerometer.identity=0x07]",
      "selects-idle[accelerometer.identity=0x07,inject=adc2-never-ends]",
      "wrong-greeting",
      "wrong-greeting[inject=adc2-never-ends]",
      "wrong-greeting[accelerometer.identity=0x07]",
      "wrong-greeting[accelerometer.identity=0x07,inject=adc2-never-ends]",
  };
  EXPECT_EQ(names, expected);
  for (const auto& [name, s] : status) EXPECT_EQ(s, name.starts_with("wrong-greeting") ? "failed" : "passed") << name;
  // 8 is two passing scenarios times four variants, and 4 is the four wrong-greeting variants.
  EXPECT_EQ(report["passed"], 8);
  EXPECT_EQ(report["failed"], 4);

  // One line per finished case in a pipe, then the closing count.
  const auto lines = lines_of(r.out);
  // 13 is the twelve case lines plus the closing count line.
  ASSERT_EQ(lines.size(), 13u) << r.out;
  // The status word is followed by two spaces and then the case name, the same line format the
  // terminal test looks for.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("failed  "); }), 4);
  // starts_with leaves room for whatever the closing line prints after the counts.
  EXPECT_TRUE(lines.back().starts_with("12 cases: 8 passed, 4 failed")) << lines.back();

  const Ran valid = validate(junit.string());
  EXPECT_EQ(valid.exit_code, 0) << valid.err;
  const std::string xml = read_file(junit);
  // The trailing space counts only opening tags, and count_of counts occurrences that don't
  // overlap.
  EXPECT_EQ(count_of(xml, "<testcase "), 12);
  EXPECT_EQ(count_of(xml, "<failure "), 4);
  // A failing case says what the step saw and carries the console up to then.
  const auto failing = xml.find("<testcase name=\"wrong-greeting[accelerometer.identity=0x07]\"");
  ASSERT_NE(failing, std::string::npos);
  // This cuts out one testcase element so the checks below can't match text from another case. If
  // the closing tag were missing, the length would be huge and substr would stop at the end of the
  // report.
  const std::string one = xml.substr(failing, xml.find("</testcase>", failing) - failing);
  // The XML escapes the quotes as &quot;. The shown line keeps its trailing padding while the
  // expected text has none.
  EXPECT_NE(one.find("wrong-greeting.yaml:5: expect-lcd: line 1 shows &quot;TORVAL64        &quot;, expected "
                     "&quot;TORVAL65&quot;"),
            std::string::npos)
      << one;
  EXPECT_NE(one.find("<system-out>virtual time: "), std::string::npos) << one;
  EXPECT_NE(one.find("~ TORVAL64 demo by brelt ~"), std::string::npos) << one;
}

TEST(Campaign, ShardsAreDisjointAndCoverTheCampaignInAnyFileOrder) {
  // Plain scenarios given beside the campaign add cases (or repeat one of its cases) in any order.
  const std::string forward = quote(kCampaign) + " " + quote(kFixtures + "/banner.yaml") + " " +
                              quote(std::string(TORVAL_SOURCE_DIR) + "/scenarios/keypad-echo.yaml");
  const std::string backward = quote(std::string(TORVAL_SOURCE_DIR) + "/scenarios/keypad-echo.yaml") + " " +
                               quote(kFixtures + "/banner.yaml") + " " + quote(kCampaign);
  // --list prints one case name per line without running anything, so shards can be compared
  // cheaply.
  const Ran all = run_test("--list " + forward);
  ASSERT_EQ(all.exit_code, 0) << all.err;
  auto everything = lines_of(all.out);
  std::sort(everything.begin(), everything.end());
  // The expected count is 13, not 14: banner.yaml names the same case as the campaign's plain
  // banner, so it is listed once, and keypad-echo adds one.
  ASSERT_EQ(everything.size(), 13u);

  // With N up to 5 shards for 13 cases, each shard's share changes with N.
  for (unsigned n = 1; n <= 5; ++n) {
    // A multiset keeps a case that two shards both list as two entries. Comparing it with the
    // sorted full list therefore proves the shards both don't overlap and miss nothing, since
    // multiset iteration is already sorted.
    std::multiset<std::string> union_of;
    for (unsigned k = 1; k <= n; ++k) {
      const std::string shard = " --shard " + std::to_string(k) + "/" + std::to_string(n) + " ";
      // The same shard taken with the files in reverse order must give the same cases, so the
      // split can't depend on argument position.
      const Ran a = run_test("--list" + shard + forward), b = run_test("--list" + shard + backward);
      ASSERT_EQ(a.exit_code, 0) << a.err;
      auto in_a = lines_of(a.out), in_b = lines_of(b.out);
      std::sort(in_a.begin(), in_a.end());
      std::sort(in_b.begin(), in_b.end());
      EXPECT_EQ(in_a, in_b) << "shard " << k << "/" << n << " depends on the order of the files";
      union_of.insert(in_a.begin(), in_a.end());
    }
    EXPECT_EQ(std::vector<std::string>(union_of.begin(), union_of.end()), everything) << "N=" << n;
  }
}

TEST(Campaign, ShardReportsMergeIntoOneValidReport) {
  // Each shard's report is a whole document; the shipped merge script joins them.
  TempDir dir;
  std::string reports;
  int total = 0;
  for (int k = 1; k <= 2; ++k) {
    const auto junit = dir / ("shard-" + std::to_string(k) + ".xml");
    const Ran r = run_test("-j 2 --shard " + std::to_string(k) + "/2 --junit " + quote(junit.string()) + " " +
                           quote(kFixtures + "/selects-idle.yaml") + " " + quote(kFixtures + "/banner.yaml"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(validate(junit.string()).exit_code, 0);
    total += count_of(read_file(junit), "<testcase ");
    // Each quoted path carries its own leading space, so the paths can be appended straight after
    // the script path.
    reports += " " + quote(junit.string());
  }
  // The two shards together hold the two scenarios once each, however they are split.
  EXPECT_EQ(total, 2);
  const auto merged = dir / "merged.xml";
  // The merge script writes the merged document on stdout, which the shell redirects into
  // merged.xml.
  const Ran m = run_shell(source("scripts/merge-junit.sh") + reports + " > " + quote(merged.string()));
  ASSERT_EQ(m.exit_code, 0) << m.err;
  const Ran valid = validate(merged.string());
  EXPECT_EQ(valid.exit_code, 0) << valid.err << read_file(merged);
  EXPECT_EQ(count_of(read_file(merged), "<testcase "), 2);
}

TEST(Campaign, BadInputIsOneLineAndExitTwoBeforeAnythingRuns) {
  TempDir dir;
  struct BadCase {
    const char* name;
    std::string campaign;
    std::string arguments;
    std::string message;
  };
  // The fixture path is absolute, so the scenario resolves even though campaign.yaml sits in the
  // temporary folder. Each expected message starts with the file name and the offending line.
  const BadCase kCases[] = {
      {"unknown fault", "scenarios: [" + kFixtures + "/banner.yaml]\nfaults: [none, pll-melts]\n", "",
       "campaign.yaml:2: unknown fault \"pll-melts\""},
      {"bad setting", "scenarios: [" + kFixtures + "/banner.yaml]\nsettings:\n  - {vref: hot}\n", "",
       "campaign.yaml:3: vref:"},
      {"missing scenario", "scenarios: [nowhere.yaml]\n", "", "campaign.yaml:1: no scenario file"},
      {"bad shard", "scenarios: [" + kFixtures + "/banner.yaml]\n", "--shard 3/2", "--shard 3/2: K must be between 1 and N"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "campaign.yaml";
    // The temporary ofstream truncates the file for each case and is destroyed at the end of the
    // statement, flushing the text before the run reads it.
    std::ofstream(path) << c.campaign;
    const Ran r = run_test(c.arguments + " " + quote(path.string()));
    // Exit code 2 sets bad input apart from failing cases, which exit 1.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one newline on stderr means the whole complaint is a single line.
    EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
  }
}

TEST(Campaign, TerminalGetsAProgressBarAndADumbOneGetsLines) {
  // `script` gives the command a terminal of its own.
  const std::string command = sim() + " test -j 2 --image " + image() + " " + quote(kFixtures + "/selects-idle.yaml") +
                              " " + quote(kFixtures + "/wrong-greeting.yaml");
  // -q silences script's own messages, -e passes on the command's exit code, -c runs the command,
  // and /dev/null takes the typescript file.
  const Ran fancy = run_shell("TERM=xterm script -qec " + quote(command) + " /dev/null");
  EXPECT_EQ(fancy.exit_code, 1) << fancy.err;
  // "\r\x1b[K" returns the cursor and erases the line, so the bar, 30 dots wide at 0/2, is redrawn
  // in place.
  EXPECT_NE(fancy.out.find("\r\x1b[K[" + std::string(30, '.') + "] 0/2"), std::string::npos) << fancy.out;
  EXPECT_NE(fancy.out.find("] 2/2  1 passed  1 failed"), std::string::npos) << fancy.out;
  EXPECT_NE(fancy.out.find("failed  wrong-greeting  "), std::string::npos) << fancy.out;

  const Ran dumb = run_shell("TERM=dumb script -qec " + quote(command) + " /dev/null");
  // With TERM=dumb no escape byte may appear at all, and results come as plain lines.
  EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
  EXPECT_NE(dumb.out.find("passed  selects-idle  "), std::string::npos) << dumb.out;
}
