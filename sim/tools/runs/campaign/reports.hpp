// What a test run leaves for CI: a JUnit XML report (the Ant/Jenkins form every CI server
// reads) and a JSON report with the same facts for scripts.
#pragma once

#include <string>
#include <vector>

#include "campaign.hpp"
#include "case_runner.hpp"

namespace torval::tools::campaign {

struct RunReport {
  const std::vector<Case>& cases;
  const std::vector<CaseResult>& results;
  Shard shard;
  std::string image;
  double wall_s = 0;
  std::string timestamp;  // ISO 8601, UTC
};

// One document, root <testsuites>, one <testsuite> per campaign (or folder of scenarios).
std::string junit_xml(const RunReport& report);
std::string json_report(const RunReport& report);

// Text as XML character data or attribute value: markup escaped, and bytes XML cannot hold
// (controls, bytes outside ASCII) written as \xNN.
std::string xml_escaped(std::string_view text);

}  // namespace torval::tools::campaign
