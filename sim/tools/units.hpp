// Quantities as users write them: durations ("150ms", "2.5s"), frequencies ("5Hz", "1kHz"),
// voltages ("1.65", "1.65V"), bytes ("0x33", "51") and switches ("on", "false").
// Every parser throws InputError naming what it could not read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace torval::tools {

// A number followed by one of ps, ns, us, ms, s (a bare number is refused: the unit matters).
sim::Picos parse_duration(std::string_view text);
// "5", "5Hz", "2.5kHz", "1MHz".
double parse_frequency(std::string_view text);
// "1.65" or "1.65V"; not negative.
double parse_volts(std::string_view text);
// "0x33", "51" (0-255).
std::uint8_t parse_byte(std::string_view text);
// A whole count in [min, max].
unsigned parse_count(std::string_view text, unsigned min, unsigned max);
// on/off, true/false, yes/no, high/low, 1/0.
bool parse_switch(std::string_view text);
// A plain decimal number, all of `text`.
double parse_number(std::string_view text);

std::string_view trim(std::string_view text);

}  // namespace torval::tools
