// How one USART character becomes levels on the line: start bit, data bits, parity, stop
// bits, with the bit order and the inversions the control registers select.
//
// Durations are in half bits because the stop bits come in halves (0.5 and 1.5 stop bits).
#pragma once

#include <cstdint>
#include <array>
#include <cstddef>

#include "core/frame.hpp"
#include "core/time.hpp"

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

// The segments of one character, held inline: a frame is built for every character sent.
class LineFrame {
 public:
  // Start bit, up to 9 word bits, stop bits.
  static constexpr unsigned kCapacity = 12;

  void push_back(const LineSegment& s) { segments_[size_++] = s; }
  std::size_t size() const { return size_; }
  const LineSegment& operator[](std::size_t i) const { return segments_[i]; }
  const LineSegment* begin() const { return segments_.data(); }
  const LineSegment* end() const { return segments_.data() + size_; }

 private:
  std::array<LineSegment, kCapacity> segments_{};
  std::uint8_t size_ = 0;
};

// A character carrying `data` (only the data bits of the format are used).
LineFrame data_frame(const CharacterFormat& format, std::uint16_t data);

// An idle character: a whole frame of ones, stop bits included. The transmitter sends one
// when it is enabled, before the first character.
LineFrame idle_frame(const CharacterFormat& format);

// A break character: start and word bits at zero, then two stop bits so the receiver can
// see the next start bit.
LineFrame break_frame(const CharacterFormat& format);

unsigned total_half_bits(const LineFrame& frame);

// Where the bits of a character begin at one bit rate, from the character's start.
struct CharacterTiming {
  unsigned bits = 0;  // the start bit and the word bits; the stop bits follow
  // Offset of each of those bits, then of the stop bits, then of the character's end.
  std::array<Picos, 1 + 9 + 2> offsets{};
};

// The edges of data_frame(format, data) started at `start` on a line standing at `level`:
// the same levels at the same instants, worked out with no division.
Frame whole_data_frame(const CharacterFormat& format, const CharacterTiming& timing, std::uint16_t data,
                       Picos start, bool level);

}  // namespace torval::sim::chip
