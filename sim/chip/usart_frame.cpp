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
  // The levels of data_frame() as one bit per segment, start bit first and the stop bits
  // last (segment k begins at offsets[k]), with no segment list in between.
  const unsigned n = format.data_bits();
  const std::uint32_t bits = data & ((1u << n) - 1u);
  std::uint32_t word = bits;
  if (format.msb_first) {
    word = 0;
    for (unsigned i = 0; i < n; ++i) word |= ((bits >> i) & 1u) << (n - 1 - i);
  }
  if (format.parity) {
    const bool odd_count = std::popcount(bits) % 2 != 0;
    word |= static_cast<std::uint32_t>(format.odd_parity ? !odd_count : odd_count) << n;
  }
  if (format.data_inverted) word ^= (1u << format.word_bits) - 1u;
  const unsigned segments = format.word_bits + 2;
  const std::uint32_t all = (1u << segments) - 1u;
  std::uint32_t levels = (word << 1) | (1u << (segments - 1));  // the start bit is a space
  if (format.line_inverted) levels ^= all;
  // A segment whose level differs from the one before it begins with an edge.
  std::uint32_t changes = (levels ^ ((levels << 1) | (level ? 1u : 0u))) & all;
  Frame frame;
  for (; changes; changes &= changes - 1) {
    const unsigned k = static_cast<unsigned>(std::countr_zero(changes));
    frame.push(start + timing.offsets[k], (levels >> k) & 1u);
  }
  frame.end = start + timing.offsets[timing.bits + 1];
  return frame;
}

}  // namespace torval::sim::chip
