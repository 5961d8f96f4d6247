// Numbers, times and frequencies as the board's messages write them, in one place, so a
// violation, a halt and the command's reports all read alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/time.hpp"

namespace torval::sim {

// "0x1F"; with `digits`, zero-padded to that many: hex(0x3F, 2) "0x3F", hex(pc, 8) "0x08000123".
std::string hex(std::uint32_t value, int digits = 0);
// Bytes as two lower-case hex digits each, no separator: "0a1b" (the GDB protocol, the web page's dots).
std::string hex_bytes(std::span<const std::uint8_t> bytes);
// A byte that is not printable, as printable text shows it: "\x1B".
std::string hex_escape(unsigned char byte);
// One number through a printf format: formatted("%.3f", 1.5) "1.500".
std::string formatted(const char* format, double value);

// "64 MHz", "62.5 MHz", "40 kHz": trailing zeros dropped.
std::string frequency_text(std::uint64_t hz);

// Durations for people: "1.250 s", "150 ms", "12 us" (three significant digits below a second).
std::string duration_text(Picos t);
// Part timings against a datasheet's limits: "450 ns" below 10 us, "37.0 us" below 10 ms, else "1.520 ms".
std::string timing_text(Picos t);
// Nanoseconds with picosecond detail: "2.500 ns".
std::string ns_text(Picos t);
// Nanoseconds, whole when they are: "3 ns", "2.500 ns".
std::string ns_text_trimmed(Picos t);

}  // namespace torval::sim
