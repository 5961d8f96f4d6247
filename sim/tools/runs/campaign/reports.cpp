/*
 * Builds the two run reports from parallel lists of cases and results, where index i of one
 * belongs to index i of the other. junit_xml groups cases into testsuite elements by suite in
 * first-seen order, each with its own counts and its shard and image properties; testcase writes
 * one element per case with a failure, error or skipped child and the console tail in system-out.
 * json_report writes one object per case plus totals by status. xml_escaped, built on escaped,
 * keeps text and attribute values well-formed.
 */
#include "reports.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "tools/printable.hpp"

namespace torval::tools::campaign {

namespace {

using Status = CaseResult::Status;

struct Counts {
  std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
  double time = 0;
  void add(const CaseResult& r) {
    ++tests;
    failures += r.status == Status::Failed;
    errors += r.status == Status::Error;
    // Interrupted cases are reported as skipped.
    skipped += r.status == Status::Interrupted;
    time += r.wall_s;
  }
  std::string attributes() const {
    return " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
           std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + sim::formatted("%.3f", time) + "\"";
  }
};

std::string attr(const char* name, std::string_view value) {
  // The value goes through xml_escaped, so quotes and line breaks in a message cannot break the
  // attribute.
  return std::string(" ") + name + "=\"" + xml_escaped(value) + "\"";
}

std::string testcase(const Case& c, const CaseResult& r) {
  std::string x = "    <testcase" + attr("name", c.name) + attr("classname", c.suite) + " time=\"" + sim::formatted("%.3f", r.wall_s) + "\">\n";
  switch (r.status) {
    case Status::Passed: break;
    case Status::Failed:
      x += "      <failure" + attr("message", r.message) + " type=\"failed\">" + xml_escaped(r.message) + "</failure>\n";
      break;
    case Status::Error:
      x += "      <error" + attr("message", r.message) + " type=\"exit " + std::to_string(r.exit_code) + "\">" +
           xml_escaped(r.message) + "</error>\n";
      break;
    // skipped carries the message only as an attribute, with no body.
    case Status::Interrupted: x += "      <skipped" + attr("message", r.message) + "/>\n"; break;
  }
  x += "      <system-out>" +
       xml_escaped("virtual time: " + sim::formatted("%.3f", r.virtual_s) + " s, wall time: " + sim::formatted("%.3f", r.wall_s) +
                   " s\nconsole (last bytes):\n" + r.console_tail) +
       "</system-out>\n";
  return x + "    </testcase>\n";
}

}  // namespace

std::string xml_escaped(std::string_view text) {
  // Other bytes below 0x20 and bytes from 0x7F up become hex escapes through escaped, so no raw
  // control byte reaches the XML.
  return escaped(text, [](unsigned char c) -> std::string_view {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '"': return "&quot;";
      // Numeric references survive the parser's whitespace normalisation.
      case '\t': return "&#9;";
      case '\n': return "&#10;";
      case '\r': return "&#13;";
      default: return {};
    }
  });
}

std::string junit_xml(const RunReport& report) {
  // Suites in the order they first appear.
  std::vector<std::string> suites;
  for (const auto& c : report.cases)
    if (std::find(suites.begin(), suites.end(), c.suite) == suites.end()) suites.push_back(c.suite);

  Counts all;
  std::string body;
  const std::string shard = std::to_string(report.shard.index) + "/" + std::to_string(report.shard.count);
  for (const auto& suite : suites) {
    Counts counts;
    std::string cases;
    // Each suite scans all cases again; within a suite cases keep their order in report.cases.
    for (std::size_t i = 0; i < report.cases.size(); ++i) {
      if (report.cases[i].suite != suite) continue;
      counts.add(report.results[i]);
      all.add(report.results[i]);
      cases += testcase(report.cases[i], report.results[i]);
    }
    body += "  <testsuite" + attr("name", suite) + counts.attributes() + attr("timestamp", report.timestamp) + ">\n" +
            "    <properties>\n      <property name=\"shard\"" + attr("value", shard) +
            "/>\n      <property name=\"image\"" + attr("value", report.image) + "/>\n    </properties>\n" + cases +
            "  </testsuite>\n";
  }
  // The overall time is the run's wall time, not the sum of case times, which parallel jobs would
  // make larger than the run.
  all.time = report.wall_s;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"torval-sim test\"" + all.attributes() + ">\n" +
         body + "</testsuites>\n";
}

std::string json_report(const RunReport& report) {
  nlohmann::ordered_json cases = nlohmann::ordered_json::array();
  // Indexed by the Status enumerators' order, Passed, Failed, Error, Interrupted, which the keys
  // passed, failed, errors and interrupted below rely on.
  std::size_t counts[4] = {};
  for (std::size_t i = 0; i < report.cases.size(); ++i) {
    const Case& c = report.cases[i];
    const CaseResult& r = report.results[i];
    ++counts[static_cast<int>(r.status)];
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& [k, v] : c.settings) settings[k] = v;
    cases.push_back({{"name", c.name},
                     {"suite", c.suite},
                     {"scenario", c.scenario},
                     {"settings", settings},
                     {"faults", c.faults},
                     {"status", to_string(r.status)},
                     {"exit_code", r.exit_code},
                     {"message", r.message},
                     {"virtual_time_s", r.virtual_s},
                     {"wall_time_s", r.wall_s},
                     {"console_tail", r.console_tail}});
  }
  // ordered_json keeps keys in the order written here instead of sorting them.
  const nlohmann::ordered_json doc = {
      {"shard", std::to_string(report.shard.index) + "/" + std::to_string(report.shard.count)},
      {"image", report.image},
      {"timestamp", report.timestamp},
      {"wall_time_s", report.wall_s},
      {"total", report.cases.size()},
      {"passed", counts[0]},
      {"failed", counts[1]},
      {"errors", counts[2]},
      {"interrupted", counts[3]},
      {"cases", cases}};
  // Console bytes outside UTF-8 must not make the report unreadable.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace torval::tools::campaign
