#include "chip/adc_sample.hpp"

#include <algorithm>
#include <cmath>

namespace torval::sim::chip::adc_sample {

namespace {
constexpr unsigned kFullBits = 12;
// A 6-bit result is aligned within a byte rather than within the half-word.
constexpr unsigned kSixBits = 6;
constexpr unsigned kHalfWordBits = 16;
}  // namespace

unsigned resolution_bits(unsigned res_field) {
  constexpr std::array<unsigned, 4> kBits{12, 10, 8, 6};
  return kBits[res_field & 3u];
}

Picos half_cycles_time(std::uint64_t half_cycles, std::uint64_t hz) {
  if (hz == 0) return 0;
  return static_cast<Picos>(static_cast<unsigned __int128>(half_cycles) * kPicosPerSecond / (2 * hz));
}

std::uint32_t code_of(double volts, double vref, unsigned bits) {
  const double full_scale = static_cast<double>((1u << bits) - 1u);
  if (!(vref > 0.0) || !(volts > 0.0)) return 0;  // also catches NaN
  const double steps = std::round(volts / vref * full_scale);
  return static_cast<std::uint32_t>(std::min(steps, full_scale));
}

std::uint16_t data_register(std::uint32_t code, unsigned bits, bool left_aligned,
                            std::optional<std::uint32_t> offset12) {
  if (!offset12) {
    if (!left_aligned) return static_cast<std::uint16_t>(code);
    const unsigned shift = bits == kSixBits ? 2 : kHalfWordBits - bits;
    return static_cast<std::uint16_t>(code << shift);
  }
  // The offset register holds a 12-bit figure; at lower resolutions its low bits are ignored.
  const std::int32_t offset = static_cast<std::int32_t>(*offset12 >> (kFullBits - bits));
  const std::int32_t value = static_cast<std::int32_t>(code) - offset;
  if (!left_aligned) return static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
  // Signed and left-aligned: the sign takes the top bit, the data sits just below it.
  const unsigned shift = bits == kSixBits ? 1 : kHalfWordBits - 1 - bits;
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(value * (1 << shift)));
}

}  // namespace torval::sim::chip::adc_sample
