#include "chip/usart_frame.hpp"

#include <bit>

namespace torval::sim::chip {

namespace {
constexpr unsigned kHalfBitsPerBit = 2;
constexpr unsigned kBreakStopHalfBits = 2 * kHalfBitsPerBit;

// Appends one bit given as a logical value (0 = space, 1 = mark) before line inversion.
void put(LineFrame& frame, const CharacterFormat& format, bool mark, unsigned half_bits) {
  const bool level = format.line_inverted ? !mark : mark;
  frame.push_back({level, half_bits});
}
}  // namespace

LineFrame data_frame(const CharacterFormat& format, std::uint16_t data) {
  const unsigned n = format.data_bits();
  const std::uint16_t bits = data & static_cast<std::uint16_t>((1u << n) - 1u);
  LineFrame frame;
  put(frame, format, false, kHalfBitsPerBit);  // start bit
  for (unsigned i = 0; i < n; ++i) {
    const unsigned index = format.msb_first ? n - 1 - i : i;
    const bool one = (bits >> index) & 1u;
    put(frame, format, format.data_inverted ? !one : one, kHalfBitsPerBit);
  }
  if (format.parity) {
    // Parity counts the data as held in the register; inversion applies to it afterwards.
    const bool odd_count = std::popcount(bits) % 2 != 0;
    const bool parity_bit = format.odd_parity ? !odd_count : odd_count;
    put(frame, format, format.data_inverted ? !parity_bit : parity_bit, kHalfBitsPerBit);
  }
  put(frame, format, true, format.stop_half_bits);
  return frame;
}

LineFrame idle_frame(const CharacterFormat& format) {
  LineFrame frame;
  put(frame, format, true, kHalfBitsPerBit * (1 + format.word_bits) + format.stop_half_bits);
  return frame;
}

LineFrame break_frame(const CharacterFormat& format) {
  LineFrame frame;
  put(frame, format, false, kHalfBitsPerBit * (1 + format.word_bits));
  put(frame, format, true, kBreakStopHalfBits);
  return frame;
}

unsigned total_half_bits(const LineFrame& frame) {
  unsigned total = 0;
  for (const auto& s : frame) total += s.half_bits;
  return total;
}

Frame whole_data_frame(const CharacterFormat& format, const CharacterTiming& timing, std::uint16_t data,
                       Picos start, bool level) {
  // One segment per bit, start bit first and the stop bits last: bit k begins at offsets[k].
  const LineFrame bits = data_frame(format, data);
  Frame frame;
  for (std::size_t k = 0; k < bits.size(); ++k) {
    if (bits[k].level != level) frame.push(start + timing.offsets[k], bits[k].level);
    level = bits[k].level;
  }
  frame.end = start + timing.offsets[timing.bits + 1];
  return frame;
}

}  // namespace torval::sim::chip
