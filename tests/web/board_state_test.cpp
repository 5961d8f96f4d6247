// What the page plots is what the trace records: the PWM edges the web panel sends are the
// PWM_OUT changes of the VCD, and the analog samples are the sources' own voltages.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "board/board.hpp"
#include "tools/outputs/vcd_writer.hpp"
#include "web/board_state.hpp"

using namespace torval;

namespace {

// (time in 10 ns ticks, level) of every change of `net` after the initial values.
std::vector<std::pair<long long, int>> vcd_changes(const std::string& vcd, const std::string& net) {
  std::istringstream in(vcd);
  std::string line, id;
  while (std::getline(in, line))
    if (line.ends_with(" " + net + " $end")) id = line.substr(12, line.find(' ', 12) - 12);
  std::vector<std::pair<long long, int>> changes;
  in.clear();
  in.seekg(0);
  long long t = -1;
  bool body = false;
  while (std::getline(in, line)) {
    if (line == "$dumpvars") body = true;
    if (!body || line.empty()) continue;
    if (line[0] == '#') t = std::stoll(line.substr(1));
    else if (t > 0 && (line[0] == '0' || line[0] == '1') && line.substr(1) == id) changes.emplace_back(t, line[0] - '0');
  }
  return changes;
}

}  // namespace

TEST(BoardState, ScopeEdgesAreTheTracesPwmChangesAndAnalogSamplesTheSources) {
  sim::board::BoardSettings settings;
  settings.analog_pc4 = {.kind = sim::board::AnalogSetting::Kind::Sine, .volts = 1.65, .amplitude = 1.0, .frequency_hz = 5};
  settings.analog_pb1.volts = 0.8;
  auto board = sim::board::Board::load(TORVAL_FIRMWARE_ELF, settings);
  std::ostringstream vcd;
  tools::VcdWriter trace(board->circuit(), vcd, sim::ns(10));  // the scope keeps 10 ns steps
  web::BoardState state(*board);

  std::vector<std::pair<long long, int>> sent;
  int analog_samples = 0;
  for (int look = 0; look < 130; ++look) {  // 1.3 s in looks of 10 ms: the PWM runs from about 1.05 s
    board->run_for(sim::ms(10));
    const web::StateFrame f = state.take({}, {});
    const auto scope = f.appends.find("scope");
    if (scope == f.appends.end()) continue;
    EXPECT_FALSE(scope->contains("dropped"));
    for (const auto& e : scope->value("pwm", nlohmann::json::array()))
      sent.emplace_back(std::llround(e[0].get<double>() * 1e8), e[1].get<int>());
    for (const auto& a : scope->value("ain", nlohmann::json::array())) {
      const double t = a[0].get<double>();
      EXPECT_NEAR(a[1].get<double>(), 1.65 + std::sin(2 * M_PI * 5 * t), 2e-3) << "PC4 at " << t;
      EXPECT_DOUBLE_EQ(a[2].get<double>(), 0.8);
      ++analog_samples;
    }
  }
  trace.finish(board->now());
  const auto recorded = vcd_changes(vcd.str(), "PWM_OUT");
  ASSERT_GT(recorded.size(), 100u) << "the PWM ran";
  EXPECT_EQ(sent, recorded);
  EXPECT_EQ(analog_samples, 1 + 129 * web::BoardState::kAnalogSamples);
}

TEST(BoardState, ConsoleAndStateComeOnceAndChangesOnly) {
  auto board = sim::board::Board::load(TORVAL_FIRMWARE_ELF);
  web::BoardState state(*board);
  board->run_for(sim::ms(1300));
  const web::StateFrame first = state.take({}, {});
  EXPECT_EQ(first.appends["console"].get<std::string>(), board->console());
  EXPECT_EQ(first.state["lcd"]["text"][0], "TORVAL64        ");
  EXPECT_EQ(first.state["lcd"]["pixels"].get<std::string>().size(), 32u * 8 * 2);
  const web::StateFrame again = state.take({}, {});
  EXPECT_FALSE(again.appends.contains("console")) << "nothing new since the last look";
}

// The board keeps only the console's latest window; a page still gets every byte once.
TEST(BoardState, ConsoleKeepsComingAfterTheBoardTrimsItsWindow) {
  auto board = sim::board::Board::load(TORVAL_FIRMWARE_ELF);
  web::BoardState state(*board);
  std::string sent;
  for (int look = 0; look < 80; ++look) {  // 80 s: well past two windows of console text
    board->run_for(sim::seconds(1));
    const web::StateFrame f = state.take({}, {});
    if (f.appends.contains("console")) sent += f.appends["console"].get<std::string>();
  }
  ASSERT_GT(board->console_bytes(), 2 * sim::board::Board::kConsoleWindow) << "the window was trimmed";
  EXPECT_EQ(sent.size(), board->console_bytes());
  EXPECT_TRUE(sent.ends_with(board->console_tail()));
}
