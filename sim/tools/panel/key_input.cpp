#include "key_input.hpp"

#include <array>
#include <optional>
#include <utility>

#include "tools/names.hpp"

namespace torval::tools {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kCtrlC = '\x03';
constexpr char kCtrlL = '\x0c';
constexpr char kCtrlZ = '\x1a';
constexpr char kTab = '\t';

using Kind = KeyEvent::Kind;

KeyEvent event(Kind kind, char key = 0, int button = 0, std::string_view pin = {}, int direction = 0) {
  return KeyEvent{kind, key, button, pin, direction};
}
KeyEvent button(int n) { return event(Kind::ToggleButton, 0, n); }

// Function keys as xterm (ESC O P..S, ESC [ 15 ~) and the Linux console (ESC [ [ A..E) send them.
std::optional<KeyEvent> function_key(std::string_view seq) {
  static constexpr std::array<std::pair<std::string_view, int>, 15> kKeys{{
      {"\x1bOP", 1}, {"\x1bOQ", 2}, {"\x1bOR", 3}, {"\x1bOS", 4},
      {"\x1b[11~", 1}, {"\x1b[12~", 2}, {"\x1b[13~", 3}, {"\x1b[14~", 4}, {"\x1b[15~", 0},
      {"\x1b[[A", 1}, {"\x1b[[B", 2}, {"\x1b[[C", 3}, {"\x1b[[D", 4}, {"\x1b[[E", 0},
      {"\x1b[1P", 1},
  }};
  for (const auto& [code, n] : kKeys)
    if (seq == code) return button(n);
  return std::nullopt;
}

std::optional<KeyEvent> plain_key(char c) {
  switch (c) {
    case 'q': return button(1);
    case 'w': return button(2);
    case 'e': return button(3);
    case 'r': return button(4);
    case 't': return button(0);
    case 'i': return event(Kind::ToggleInfrared);
    case '[': return event(Kind::AnalogStep, 0, 0, "PC4", -1);
    case ']': return event(Kind::AnalogStep, 0, 0, "PC4", +1);
    case '{': return event(Kind::AnalogStep, 0, 0, "PB1", -1);
    case '}': return event(Kind::AnalogStep, 0, 0, "PB1", +1);
    case '+': case '=': return event(Kind::Faster);
    case '-': return event(Kind::Slower);
    case 'f': return event(Kind::FullSpeed);
    case ' ': return event(Kind::Pause);
    case 'x': case kCtrlC: return event(Kind::Quit);
    case kCtrlZ: return event(Kind::Suspend);
    case kCtrlL: return event(Kind::Redraw);
    default: return std::nullopt;
  }
}

// Length of the escape sequence at the start of `s`, 0 when it is not complete yet.
std::size_t sequence_length(std::string_view s) {
  if (s.size() < 2) return 0;
  if (s[1] == 'O') return s.size() >= 3 ? 3 : 0;
  if (s[1] != '[') return 2;  // Alt+key
  std::size_t i = 2;
  if (i < s.size() && s[i] == '[') return s.size() >= 4 ? 4 : 0;  // Linux console F1-F5
  // CSI: parameter and intermediate bytes, then one final byte in 0x40-0x7E.
  for (; i < s.size(); ++i)
    if (s[i] >= 0x40 && s[i] <= 0x7E) return i + 1;
  return 0;
}

}  // namespace

std::vector<KeyEvent> KeyDecoder::feed(std::string_view bytes) {
  pending_ += bytes;
  std::vector<KeyEvent> events;
  std::string_view rest = pending_;
  while (!rest.empty()) {
    const char c = rest[0];
    if (c == kEscape) {
      const std::size_t n = sequence_length(rest);
      if (n == 0) break;  // wait for the rest of it
      const std::string_view seq = rest.substr(0, n);
      rest.remove_prefix(n);
      if (n == 2) {
        if (auto key = keypad_key(seq.substr(1))) events.push_back(event(Kind::LatchKey, *key));
      } else if (auto f = function_key(seq)) {
        events.push_back(*f);
      }
      continue;  // arrows and other sequences mean nothing here
    }
    rest.remove_prefix(1);
    if (c == kTab) {
      latch_next_ = true;
      continue;
    }
    const auto key = keypad_key(std::string_view(&c, 1));
    if (key) {
      events.push_back(event(latch_next_ ? Kind::LatchKey : Kind::PressKey, *key));
    } else if (auto e = plain_key(c)) {
      events.push_back(*e);
    }
    latch_next_ = false;
  }
  pending_ = std::string(rest);
  return events;
}

std::string KeyDecoder::help() {
  return "0-9 a-d * # press key | Alt+key or Tab,key latch | F1-F4/q w e r BTN1-4 | F5/t B1 | i infrared | "
         "[ ] PC4 | { } PB1 | + - speed | f full speed | space pause | x quit";
}

}  // namespace torval::tools
