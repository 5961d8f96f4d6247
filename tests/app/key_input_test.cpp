// The keyboard of the live panel: bytes a terminal sends, and what they ask for.
#include <gtest/gtest.h>

#include "tools/panel/key_input.hpp"

using namespace torval::tools;
using Kind = KeyEvent::Kind;

namespace {
KeyEvent ev(Kind kind, char key = 0, int button = 0, std::string_view pin = {}, int direction = 0) {
  return KeyEvent{kind, key, button, pin, direction};
}
}  // namespace

TEST(KeyDecoder, TerminalBytesBecomeBoardAndPanelActions) {
  const std::vector<std::pair<std::string, std::vector<KeyEvent>>> cases{
      {"5", {ev(Kind::PressKey, '5')}},
      {"a", {ev(Kind::PressKey, 'A')}},
      {"D*#0", {ev(Kind::PressKey, 'D'), ev(Kind::PressKey, '*'), ev(Kind::PressKey, '#'), ev(Kind::PressKey, '0')}},
      {"\x1b" "7", {ev(Kind::LatchKey, '7')}},              // Alt+7
      {"\t#", {ev(Kind::LatchKey, '#')}},                  // Tab, then the key
      {"\tx5", {ev(Kind::Quit), ev(Kind::PressKey, '5')}},  // Tab latches only the very next key
      {"\x1bOP\x1bOS", {ev(Kind::ToggleButton, 0, 1), ev(Kind::ToggleButton, 0, 4)}},  // F1, F4 (xterm)
      {"\x1b[15~", {ev(Kind::ToggleButton, 0, 0)}},                                     // F5: B1
      {"\x1b[[B", {ev(Kind::ToggleButton, 0, 2)}},                                      // F2, Linux console
      {"qwert", {ev(Kind::ToggleButton, 0, 1), ev(Kind::ToggleButton, 0, 2), ev(Kind::ToggleButton, 0, 3),
                 ev(Kind::ToggleButton, 0, 4), ev(Kind::ToggleButton, 0, 0)}},
      {"i", {ev(Kind::ToggleInfrared)}},
      {"[}", {ev(Kind::AnalogStep, 0, 0, "PC4", -1), ev(Kind::AnalogStep, 0, 0, "PB1", +1)}},
      {"+-f", {ev(Kind::Faster), ev(Kind::Slower), ev(Kind::FullSpeed)}},
      {" \x03\x1a\x0c", {ev(Kind::Pause), ev(Kind::Quit), ev(Kind::Suspend), ev(Kind::Redraw)}},
      {"\x1b[A\x1b[1;5C5", {ev(Kind::PressKey, '5')}},  // arrows mean nothing; the key after them still counts
      {"zZ!", {}},
  };
  for (const auto& [bytes, expected] : cases) {
    KeyDecoder d;
    EXPECT_EQ(d.feed(bytes), expected) << "bytes of case " << expected.size() << ": " << bytes.size();
  }
}

TEST(KeyDecoder, SequenceCutBetweenReadsIsJoinedAndLoneEscapeIsDropped) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_TRUE(d.feed("O").empty());
  EXPECT_EQ(d.feed("Q"), std::vector<KeyEvent>{ev(Kind::ToggleButton, 0, 2)});

  EXPECT_TRUE(d.feed("\x1b").empty());
  d.idle();  // nothing followed: it was the Escape key alone
  EXPECT_EQ(d.feed("3"), std::vector<KeyEvent>{ev(Kind::PressKey, '3')});
}
