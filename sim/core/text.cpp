/*
 * Formats numbers, durations and frequencies into text through snprintf into small stack buffers,
 * choosing each unit by magnitude.
 */
#include "core/text.hpp"

#include <cstdio>
#include <utility>

namespace torval::sim {

namespace {
constexpr std::uint64_t kKilo = 1'000;
constexpr std::uint64_t kMega = 1'000'000;
}  // namespace

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  // The star takes the width from digits; a width of 0 pads nothing, so hex(0x1F) gives "0x1F".
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    // High nibble first, so 0xA5 gives "a5".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string hex_escape(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

std::string formatted(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string frequency_text(std::uint64_t hz) {
  // The unit is the largest threshold reached. 62'500'000 Hz reaches kMega, giving "62.5 MHz",
  // while 999 Hz stays "999 Hz".
  const auto [unit, scale] = hz >= kMega ? std::pair{"MHz", kMega} : hz >= kKilo ? std::pair{"kHz", kKilo}
                                                                                : std::pair{"Hz", std::uint64_t{1}};
  // %g drops trailing zeros: 64 MHz, 62.5 MHz.
  return formatted((std::string("%.6g ") + unit).c_str(), static_cast<double>(hz) / static_cast<double>(scale));
}

std::string duration_text(Picos t) {
  // From one second up, three decimals in seconds. Below that, %.3g keeps three significant
  // digits, so 150 ms prints "150 ms".
  if (t >= kPicosPerSecond) return formatted("%.3f s", to_seconds(t));
  if (t >= kPicosPerMs) return formatted("%.3g ms", double(t) / kPicosPerMs);
  return formatted("%.3g us", double(t) / kPicosPerUs);
}

std::string timing_text(Picos t) {
  // Under 10 us, whole nanoseconds by integer division, so 450'999 ps gives "450 ns".
  if (t < us(10)) return std::to_string(t / kPicosPerNs) + " ns";
  if (t < ms(10)) return formatted("%.1f us", static_cast<double>(t) / kPicosPerUs);
  return formatted("%.3f ms", static_cast<double>(t) / kPicosPerMs);
}

std::string ns_text(Picos t) { return formatted("%.3f ns", static_cast<double>(t) / kPicosPerNs); }

std::string ns_text_trimmed(Picos t) {
  // 3'000 ps divides evenly and gives "3 ns", while 2'500 ps goes through ns_text and gives "2.500
  // ns".
  if (t % kPicosPerNs == 0) return std::to_string(t / kPicosPerNs) + " ns";
  return ns_text(t);
}

}  // namespace torval::sim
