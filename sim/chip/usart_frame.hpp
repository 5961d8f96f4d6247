// How one USART character becomes levels on the line: start bit, data bits, parity, stop
// bits, with the bit order and the inversions the control registers select.
//
// Durations are in half bits because the stop bits come in halves (0.5 and 1.5 stop bits).
#pragma once

#include <cstdint>
#include <vector>

namespace torval::sim::chip {

struct CharacterFormat {
  unsigned word_bits = 8;  // 7, 8 or 9, the parity bit included
  bool parity = false;     // the last bit of the word is a parity bit
  bool odd_parity = false;
  unsigned stop_half_bits = 2;  // 1, 2, 3 or 4: 0.5, 1, 1.5 or 2 stop bits
  bool msb_first = false;
  bool data_inverted = false;  // data and parity bits sent in negative logic
  bool line_inverted = false;  // every level on the pin inverted, idle included

  unsigned data_bits() const { return parity ? word_bits - 1 : word_bits; }
  // Level of the idle line and of stop bits.
  bool idle_level() const { return !line_inverted; }
};

struct LineSegment {
  bool level;
  unsigned half_bits;
};

using LineFrame = std::vector<LineSegment>;

// A character carrying `data` (only the data bits of the format are used).
LineFrame data_frame(const CharacterFormat& format, std::uint16_t data);

// An idle character: a whole frame of ones, stop bits included. The transmitter sends one
// when it is enabled, before the first character.
LineFrame idle_frame(const CharacterFormat& format);

// A break character: start and word bits at zero, then two stop bits so the receiver can
// see the next start bit.
LineFrame break_frame(const CharacterFormat& format);

unsigned total_half_bits(const LineFrame& frame);

}  // namespace torval::sim::chip
