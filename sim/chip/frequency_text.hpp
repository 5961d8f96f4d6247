// Frequencies as violation reports write them: the one formatter in core/text.hpp.
#pragma once

#include "core/text.hpp"

namespace torval::sim::chip {

using sim::frequency_text;

}  // namespace torval::sim::chip
