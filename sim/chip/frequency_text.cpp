#include "chip/frequency_text.hpp"

#include <cstdio>

namespace torval::sim::chip {

namespace {
constexpr std::uint64_t kKilo = 1'000;
constexpr std::uint64_t kMega = 1'000'000;
}  // namespace

std::string frequency_text(std::uint64_t hz) {
  const auto [unit, scale] = hz >= kMega ? std::pair{"MHz", kMega} : hz >= kKilo ? std::pair{"kHz", kKilo}
                                                                                : std::pair{"Hz", std::uint64_t{1}};
  char text[32];
  // %g drops trailing zeros: 64 MHz, 62.5 MHz.
  std::snprintf(text, sizeof text, "%.6g %s", static_cast<double>(hz) / static_cast<double>(scale), unit);
  return text;
}

}  // namespace torval::sim::chip
