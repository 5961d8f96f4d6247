// Console text in messages: control characters as \r, \n, \t, \xNN, so a mismatch shows
// exactly which bytes were there.
#pragma once

#include <string>
#include <string_view>

namespace torval::tools {

std::string printable(std::string_view bytes);
// Text with some bytes replaced: `special` gives a byte's replacement ("" for none); the other
// control bytes and those above 0x7E become \xNN.
std::string escaped(std::string_view text, std::string_view (*special)(unsigned char));
// The last `count` bytes of `text` (all of it when shorter), printable, for "saw instead".
std::string printable_tail(std::string_view text, std::size_t count);

// Text the user gave, echoed in a message: printable, in double quotes, and cut after
// kEchoLimit bytes with the full size named, so a huge value never makes a huge line.
constexpr std::size_t kEchoLimit = 200;
std::string quoted(std::string_view text);
// The same without the quotes, for names the user gave (a setting's key).
std::string clipped(std::string_view text);
// A message with line breaks (from a path or a library) written as \n and \r, so it stays
// the one line scripts expect.
std::string one_line(std::string_view message);

}  // namespace torval::tools
