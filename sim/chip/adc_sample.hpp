// The arithmetic of one ADC conversion: how long it takes and what number it leaves in the
// data register. Kept apart from the register model so each rule can be checked alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/time.hpp"

namespace torval::sim::chip::adc_sample {

// Sampling times selected by SMPx, in half ADC clock cycles: 1.5, 2.5, 4.5, 7.5, 19.5,
// 61.5, 181.5 and 601.5 cycles. Half cycles keep every figure an integer.
constexpr std::array<std::uint32_t, 8> kSamplingHalfCycles{3, 5, 9, 15, 39, 123, 363, 1203};

// Result width selected by CFGR.RES (00 = 12 bits ... 11 = 6 bits).
unsigned resolution_bits(unsigned res_field);

// Successive-approximation time after sampling: 12.5 cycles at 12 bits, one cycle less per
// bit dropped (10.5, 8.5, 6.5), in half cycles.
constexpr std::uint32_t conversion_half_cycles(unsigned bits) { return 2 * bits + 1; }

// Duration of `half_cycles` half periods of a clock of `hz` (rounded down to a picosecond).
Picos half_cycles_time(std::uint64_t half_cycles, std::uint64_t hz);

// The unsigned code of a single-ended conversion: the input as a fraction of the reference,
// rounded to the nearest step and clamped to the range of `bits`.
std::uint32_t code_of(double volts, double vref, unsigned bits);

// What the data register holds for `code`: right- or left-aligned; with an offset channel
// the offset (a 12-bit figure, scaled to the resolution) is subtracted and the result is
// signed, sign-extended to 16 bits as the reference manual's alignment tables show.
std::uint16_t data_register(std::uint32_t code, unsigned bits, bool left_aligned,
                            std::optional<std::uint32_t> offset12);

}  // namespace torval::sim::chip::adc_sample
