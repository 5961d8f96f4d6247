// The one table of board settings behind --set, scenarios and --help: every key takes a good
// value, refuses a bad one with the message users have always seen, changes a running board
// exactly when the table says it is live, and the help names it with its example and meaning.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "board/board.hpp"
#include "command.hpp"
#include "tools/board_options.hpp"
#include "tools/input_error.hpp"

using namespace torval;
using namespace torval::tools;
using namespace torval::test;
using sim::board::BoardSettings;

namespace {

// One row per setting key: a value it accepts, one it refuses, a fragment of that refusal, and
// whether a running board may take the key.
struct SettingCase {
  std::string key;
  std::string good;
  std::string bad;
  std::string message;  // part of what the bad value is refused with
  bool live;
};

// Rows must name exactly the keys of kSettings; for example led-bar.stages accepts 10 and refuses
// 65 with its range 1-64.
const std::vector<SettingCase> kCases{
    {"accelerometer.identity", "0x07", "0x123", "bad byte \"0x123\"", true},
    {"flash.identity", "C22017", "EF40", "bad flash identity \"EF40\"", true},
    {"infrared", "high", "maybe", "bad switch value \"maybe\"", true},
    {"analog.PC4", "sine:1.65,1.0,5Hz", "noise:1,2,3Hz", "unknown analog source \"noise\"", true},
    {"analog.PB1", "0.5", "--1", "voltage must not be negative", true},
    {"buttons", "active-high", "sideways", "bad button polarity \"sideways\"", false},
    {"led-bar.stages", "10", "65", "bad count \"65\" (expected 1-64", false},
    {"stepper.steps-per-rev", "48", "0", "bad count \"0\" (expected 1-100000", false},
    {"vref", "3.0", "0", "vref must be above zero", false},
    {"strict", "on", "sometimes", "bad switch value \"sometimes\"", false},
    {"fast-forward", "off", "2", "bad switch value \"2\"", false},
};

// Returns the InputError message, or "(accepted)" when nothing throws; any other exception type
// escapes and fails the test.
std::string refusal(const std::function<void()>& apply) {
  try {
    apply();
  } catch (const InputError& e) {
    return e.what();
  }
  return "(accepted)";
}

}  // namespace

// Comparing the two sets catches both a table key with no row here and a row naming a key the
// table lacks.
TEST(SettingsTable, EveryKeyHasACaseHere) {
  std::set<std::string> table, cases;
  for (const auto& s : kSettings) table.insert(std::string(s.key));
  for (const auto& c : kCases) cases.insert(c.key);
  EXPECT_EQ(table, cases);
}

TEST(SettingsTable, EachKeyParsesRefusesAndChangesARunningBoardOnlyWhenLive) {
  // One board serves every row, so live changes from earlier rows stay on it for later ones.
  auto board = sim::board::Board::load(TORVAL_FIRMWARE_ELF);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    const Setting* setting = find_setting(c.key);
    ASSERT_NE(setting, nullptr);
    // A key counts as live exactly when its table entry has a live handler.
    EXPECT_EQ(setting->live != nullptr, c.live);

    BoardSettings s;
    EXPECT_NO_THROW(apply_setting(s, c.key, c.good));
    // The refusal runs a second time only to print the whole message when the fragment is missing.
    EXPECT_NE(refusal([&] { apply_setting(s, c.key, c.bad); }).find(c.message), std::string::npos)
        << refusal([&] { apply_setting(s, c.key, c.bad); });

    if (c.live) {
      EXPECT_NO_THROW(apply_live_setting(*board, c.key, c.good));
      EXPECT_NE(refusal([&] { apply_live_setting(*board, c.key, c.bad); }).find(c.message), std::string::npos);
    } else {
      // A key that is not live is refused even with a good value, with a fixed message naming the
      // key.
      EXPECT_EQ(refusal([&] { apply_live_setting(*board, c.key, c.good); }),
                "setting \"" + c.key + "\" cannot change while the board runs");
    }
  }
}

TEST(SettingsTable, KeysOutsideTheTable) {
  BoardSettings s;
  const std::string unknown = refusal([&] { apply_setting(s, "colour", "blue"); });
  // The message must start with the unknown key and then list known keys in table order.
  EXPECT_EQ(unknown.rfind("unknown setting \"colour\" (known: accelerometer.identity, flash.identity, ", 0), 0u)
      << unknown;
  EXPECT_NE(refusal([&] { apply_setting(s, "analog.PA0", "1"); }).find("\"PA0\" is not an analog input"),
            std::string::npos);
  // The pin of an analog key is read as --analog reads it.
  ASSERT_NE(find_setting("analog. PB1"), nullptr);
  EXPECT_EQ(find_setting("analog. PB1")->key, "analog.PB1");
  EXPECT_EQ(find_setting("colour"), nullptr);
}

TEST(SettingsTable, HelpListsEveryKeyWithItsExampleAndMeaning) {
  const Ran r = run_shell(torval::test::sim() + " --help");
  ASSERT_EQ(r.exit_code, 0);
  for (const auto& s : kSettings) {
    // Help lines read "  key=example meaning"; the leading spaces and the trailing space keep one
    // key from matching inside another, and the meaning must follow on that same line.
    const auto at = r.out.find("  " + std::string(s.key) + "=" + std::string(s.example) + " ");
    ASSERT_NE(at, std::string::npos) << s.key;
    const auto line_end = r.out.find('\n', at);
    EXPECT_NE(r.out.substr(at, line_end - at).find(s.meaning), std::string::npos) << s.key;
  }
}
