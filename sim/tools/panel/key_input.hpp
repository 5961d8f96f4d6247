// The computer's keyboard as the live panel reads it: raw bytes from the terminal decoded
// into what the user asked the board (press a keypad key, toggle a button) or the panel
// (pause, quit, change speed) to do.
//
//   0-9 a-d * #        press the keypad key for the hold time
//   Alt+key, Tab key   latch the keypad key down, or release a latched key
//   F1-F4 or q w e r   toggle BTN1-BTN4;  F5 or t  toggle the user button B1
//   i                  toggle the infrared input
//   [ ]  and  { }      PC4 and PB1 down/up by a step
//   + -  f             speed up, down, as fast as possible
//   space              pause;  x or Ctrl-C  quit;  Ctrl-Z suspend;  Ctrl-L redraw
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torval::tools {

struct KeyEvent {
  enum class Kind {
    PressKey,     // key: keypad character, momentary
    LatchKey,     // key: keypad character, toggles held
    ToggleButton, // button: 0 = B1, 1-4 = BTN1-BTN4
    ToggleInfrared,
    AnalogStep,   // pin: "PC4"/"PB1", direction: +1 or -1
    Pause,
    Quit,
    Faster,
    Slower,
    FullSpeed,
    Suspend,
    Redraw,
  };
  Kind kind;
  char key = 0;
  int button = 0;
  std::string_view pin;
  int direction = 0;

  bool operator==(const KeyEvent&) const = default;
};

class KeyDecoder {
 public:
  // Decodes what the terminal sent; an escape sequence cut between two reads is kept for the next.
  std::vector<KeyEvent> feed(std::string_view bytes);
  // No more bytes came: a lone Escape was just Escape (ignored), not the start of a sequence.
  void idle() { pending_.clear(); }

  // The help line shown under the panel.
  static std::string help();

 private:
  std::string pending_;
  bool latch_next_ = false;
};

}  // namespace torval::tools
