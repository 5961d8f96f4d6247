// The one set of text helpers: the formats every message of the board depends on, at the
// edges where they change unit or padding.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/text.hpp"

namespace torval::sim {
namespace {

TEST(Text, NumbersAndBytes) {
  const std::pair<std::string, std::string> kCases[] = {
      {hex(0x1F), "0x1F"},
      {hex(0), "0x0"},
      {hex(0x3F, 2), "0x3F"},
      {hex(0x7, 2), "0x07"},
      {hex(0x1FF, 2), "0x1FF"},  // a 9-bit word is not cut
      {hex(0x08000123, 8), "0x08000123"},
      {hex(0x123, 8), "0x00000123"},
      {hex_bytes(std::array<std::uint8_t, 3>{0x0A, 0x1B, 0xFF}), "0a1bff"},
      {hex_escape(0x1B), "\\x1B"},
      {formatted("%.3f", 1.5), "1.500"},
  };
  for (const auto& [got, want] : kCases) EXPECT_EQ(got, want);
}

TEST(Text, FrequenciesAndDurations) {
  const std::pair<std::string, std::string> kCases[] = {
      {frequency_text(64'000'000), "64 MHz"},
      {frequency_text(62'500'000), "62.5 MHz"},
      {frequency_text(40'000), "40 kHz"},
      {frequency_text(999), "999 Hz"},
      {duration_text(ms(1250)), "1.250 s"},
      {duration_text(ms(150)), "150 ms"},
      {duration_text(us(12)), "12 us"},
      {timing_text(ns(450)), "450 ns"},
      {timing_text(us(10)), "10.0 us"},
      {timing_text(ms(10)), "10.000 ms"},
      {ns_text(2'500), "2.500 ns"},
      {ns_text_trimmed(ns(3)), "3 ns"},
      {ns_text_trimmed(2'500), "2.500 ns"},
  };
  for (const auto& [got, want] : kCases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace torval::sim
