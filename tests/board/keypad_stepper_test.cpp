// The last activity of each pass on the real image: one stepper phase per pass, one keypad
// column scanned per pass, and the key echo on line 2 of the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io_board.hpp"
#include "lcd_expectations.hpp"
#include "parts/hd44780.hpp"
#include "parts/keypad.hpp"
#include "parts/stepper.hpp"

namespace torval::test::io {
namespace {

// Coil and keypad column of each value of `step`.
const std::vector<std::string> kCoils = {"COIL_A", "COIL_B", "COIL_C", "COIL_D"};
constexpr std::size_t kPhases = 4;
constexpr std::size_t kStepA = 0;
constexpr std::size_t kStepB = 1;
constexpr std::size_t kStepC = 2;
constexpr int kHalfStepsPerPhase = 2;
constexpr int kLine2 = 1;

// A coil driven high: the start of the stepper phase and of the keypad scan of one pass.
struct Rise {
  Picos time;
  std::size_t step;
};

struct KeypadBoard {
  std::unique_ptr<Board> board;
  std::unique_ptr<NetLog> coils;  // from power-on

  std::vector<Rise> rises() const {
    std::vector<Rise> out;
    for (const NetChange& c : coils->changes())
      if (c.level == Level::High)
        out.push_back({c.time, static_cast<std::size_t>(std::find(kCoils.begin(), kCoils.end(), c.net) - kCoils.begin())});
    return out;
  }

  // Runs until `count` more passes have driven their coil.
  void run_passes(std::size_t count) {
    const std::size_t target = rises().size() + count;
    board->run_until([&] { return rises().size() >= target; }, count * kPassTimeout);
    ASSERT_FALSE(board->halt()) << board->halt()->why;
    ASSERT_GE(rises().size(), target) << "the main cycle stopped driving the stepper";
  }

  // Runs until the pass of `step` has driven its coil (its keypad scan is still to come).
  void run_to_pass_of(std::size_t step) {
    for (std::size_t i = 0; i < kPhases; ++i) {
      run_passes(1);
      if (rises().back().step == step) return;
    }
    FAIL() << "no pass drove " << kCoils[step];
  }

  // Step of the pass that was running at `t`.
  std::size_t step_at(Picos t) const {
    std::size_t step = kPhases;
    for (const Rise& r : rises())
      if (r.time <= t) step = r.step;
    return step;
  }
};

KeypadBoard& keypad_board() {
  static KeypadBoard shared = [] {
    KeypadBoard k;
    k.board = load_board();
    k.coils = std::make_unique<NetLog>(*k.board, kCoils);
    run_to_main_cycle(*k.board);
    return k;
  }();
  return shared;
}

class KeypadStepper : public ::testing::Test {
 protected:
  void SetUp() override { board().parts().keypad.release_all(); }
  void TearDown() override { board().parts().keypad.release_all(); }
  static Board& board() { return *keypad_board().board; }
  static KeypadBoard& k() { return keypad_board(); }
  static const parts::Hd44780& lcd() { return board().parts().lcd; }
};

TEST_F(KeypadStepper, StepperAdvancesOnePhasePerPassAlwaysTheSameWay) {
  constexpr std::size_t kPassesWatched = 9;
  const std::size_t first = k().rises().size();
  k().run_passes(kPassesWatched);

  const std::vector<Rise> rises = k().rises();
  ASSERT_FALSE(rises.empty());
  EXPECT_EQ(rises.front().step, kStepA) << "the first pass drives " << kCoils[rises.front().step];
  for (std::size_t i = 1; i < rises.size(); ++i)
    EXPECT_EQ(rises[i].step, (rises[i - 1].step + 1) % kPhases) << "pass " << i << " at " << to_ms(rises[i].time) << " ms";

  // Exactly one coil energised whenever one is driven high.
  for (std::size_t i = 0; i < k().coils->size(); ++i) {
    if (k().coils->changes()[i].level != Level::High) continue;
    const auto high = std::count_if(kCoils.begin(), kCoils.end(),
                                    [&](const std::string& c) { return k().coils->level_after(c, i + 1) == Level::High; });
    EXPECT_EQ(high, 1) << "at " << to_ms(k().coils->changes()[i].time) << " ms";
  }

  // The rotor rests on coil A from power-on, so every pass after the first moves it one step on.
  const parts::Stepper& stepper = board().parts().stepper;
  EXPECT_EQ(stepper.half_steps(), static_cast<std::int64_t>((rises.size() - 1) * kHalfStepsPerPhase));
  EXPECT_EQ(stepper.direction(), parts::Stepper::Direction::Forward);
  EXPECT_TRUE(stepper.violations().empty()) << stepper.violations().front().what;

  Picos shortest = ~Picos{0};
  Picos longest = 0;
  for (std::size_t i = first + 1; i < rises.size(); ++i) {
    shortest = std::min(shortest, rises[i].time - rises[i - 1].time);
    longest = std::max(longest, rises[i].time - rises[i - 1].time);
  }
  std::printf("[figure] pass length without key echo: %.3f to %.3f ms (%zu passes)\n", to_ms(shortest), to_ms(longest),
              rises.size() - first - 1);
}

TEST_F(KeypadStepper, HeldKeyIsEchoedAtLine2Column0EveryFourthPass) {
  constexpr char kKey = '5';  // row 2, column 2
  constexpr std::size_t kPassesHeld = 9;
  constexpr std::size_t kPassesReleased = 4;
  k().run_to_pass_of(kStepC);  // the scan of the key's column is two passes away
  const std::size_t transfers_before = lcd().instructions().total();
  const std::size_t first = k().rises().size();
  board().press_key(kKey);
  k().run_passes(kPassesHeld);

  // Complete passes while held: all but the one just begun.
  const std::vector<Rise> rises = k().rises();
  const auto scans = std::count_if(rises.begin() + static_cast<std::ptrdiff_t>(first), rises.end() - 1,
                                   [](const Rise& r) { return r.step == kStepB; });
  ASSERT_GE(scans, 2);
  std::vector<std::string> expected;
  for (std::ptrdiff_t i = 0; i < scans; ++i) {
    expected.push_back(instruction(kLine2Column0));
    expected.push_back(data(kKey));
  }
  const auto& transfers = lcd().instructions();
  EXPECT_EQ(texts(transfers, transfers_before), expected);
  for (std::size_t i = transfers_before; i < transfers.size(); ++i)
    EXPECT_EQ(k().step_at(transfers[i].time), kStepB) << "echo outside the scan of the key's column";
  EXPECT_EQ(lcd().window(kLine2)[0], kKey);
  for (std::size_t i = first; i + 1 < rises.size(); ++i)
    if (rises[i].step == kStepB)
      std::printf("[figure] pass length with one key echo: %.3f ms\n", to_ms(rises[i + 1].time - rises[i].time));
  EXPECT_EQ(board().lcd_cursor().line, kLine2);
  EXPECT_EQ(board().lcd_cursor().column, 1);

  // Released: nothing more is written, and the echo stays.
  board().release_key(kKey);
  const std::size_t transfers_held = lcd().instructions().total();
  k().run_passes(kPassesReleased);
  EXPECT_EQ(lcd().instructions().total(), transfers_held);
  EXPECT_EQ(lcd().window(kLine2)[0], kKey);
}

TEST_F(KeypadStepper, TwoKeysOfOneColumnAreEchoedInRowOrder) {
  k().run_to_pass_of(kStepC);
  const std::size_t transfers_before = lcd().instructions().total();
  board().press_key('1');
  board().press_key('7');
  k().run_to_pass_of(kStepA);
  k().run_passes(1);  // through the scan of column 1

  EXPECT_EQ(texts(lcd().instructions(), transfers_before),
            (std::vector<std::string>{instruction(kLine2Column0), data('1'), instruction(kLine2Column0), data('7')}));
  EXPECT_EQ(lcd().window(kLine2)[0], '7');
}

TEST_F(KeypadStepper, KeysOfOneRowShortTheDrivenColumnsAndThatIsAContention) {
  k().run_to_pass_of(kStepC);  // columns 1 and 2 both low while the keys close
  const std::size_t contentions_before = board().contentions().size();
  board().press_key('1');
  board().press_key('2');
  k().run_passes(kPhases + 1);  // through the scans of columns 1 and 2

  // In the pass of column 1 its driver meets column 2's low through row 1, and the other way
  // round in the pass of column 2.
  auto seen = [&](const std::string& high, const std::string& low) {
    for (std::size_t i = contentions_before; i < board().contentions().size(); ++i) {
      const Contention& c = board().contentions()[i];
      const bool nets = c.net.find("KEYPAD_COL1") != std::string::npos &&
                        c.net.find("KEYPAD_COL2") != std::string::npos && c.net.find("KEYPAD_ROW1") != std::string::npos;
      const auto has = [&](const std::string& d) { return std::find(c.drivers.begin(), c.drivers.end(), d) != c.drivers.end(); };
      if (nets && has(high) && has(low)) return true;
    }
    return false;
  };
  EXPECT_TRUE(seen("MCU.PA8=high", "MCU.PA9=low")) << "no contention while column 1 is driven";
  EXPECT_TRUE(seen("MCU.PA9=high", "MCU.PA8=low")) << "no contention while column 2 is driven";
  for (std::size_t i = contentions_before; i < board().contentions().size(); ++i) {
    const Contention& c = board().contentions()[i];
    std::string drivers;
    for (const auto& d : c.drivers) drivers += " " + d;
    std::printf("[figure] contention at %.3f ms on %s:%s\n", to_ms(c.time), c.net.c_str(), drivers.c_str());
  }
  std::printf("[figure] line 2 while 1 and 2 are held: [%s]\n", lcd().window(kLine2).c_str());
}

}  // namespace
}  // namespace torval::test::io
