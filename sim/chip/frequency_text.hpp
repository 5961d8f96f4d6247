// Frequencies as people write them in violation reports ("64 MHz", "62.5 MHz", "40 kHz").
#pragma once

#include <cstdint>
#include <string>

namespace torval::sim::chip {

std::string frequency_text(std::uint64_t hz);

}  // namespace torval::sim::chip
