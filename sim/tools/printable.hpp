// Console text in messages: control characters as \r, \n, \t, \xNN, so a mismatch shows
// exactly which bytes were there.
#pragma once

#include <string>
#include <string_view>

namespace torval::tools {

std::string printable(std::string_view bytes);
// The last `count` bytes of `text` (all of it when shorter), printable, for "saw instead".
std::string printable_tail(std::string_view text, std::size_t count);

}  // namespace torval::tools
