/*
 * Turns raw bytes into one-line text that shows each byte for messages: escaped() walks the bytes,
 * uses the caller's replacement when it gives one, writes the remaining control bytes and bytes
 * from 0x7F up as hex escapes, and keeps the rest.
 */
#include "printable.hpp"

#include "core/text.hpp"

namespace torval::tools {

std::string escaped(std::string_view text, std::string_view (*special)(unsigned char)) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (const std::string_view s = special(c); !s.empty())
      out += s;
    else if (c < 0x20 || c >= 0x7F)
      out += sim::hex_escape(c);
    else
      out += ch;
  }
  return out;
}

std::string printable(std::string_view bytes) {
  return escaped(bytes, [](unsigned char c) -> std::string_view {
    switch (c) {
      case '\r': return "\\r";
      case '\n': return "\\n";
      case '\t': return "\\t";
      case '\\': return "\\\\";
      default: return {};
    }
  });
}

// Cutting from the end keeps the newest bytes: "abcdef" with count 4 gives "...cdef".
std::string printable_tail(std::string_view text, std::size_t count) {
  if (text.size() <= count) return printable(text);
  return "..." + printable(text.substr(text.size() - count));
}

std::string clipped(std::string_view text) {
  if (text.size() <= kEchoLimit) return printable(text);
  // Only the first kEchoLimit bytes are escaped; the full unescaped byte count is named after
  // them.
  return printable(text.substr(0, kEchoLimit)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string one_line(std::string_view message) {
  std::string out;
  // Unlike printable, only line breaks are escaped; tabs and other bytes pass through unchanged.
  for (char c : message) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  return out;
}

std::string quoted(std::string_view text) {
  if (text.size() <= kEchoLimit) return "\"" + printable(text) + "\"";
  return "\"" + printable(text.substr(0, kEchoLimit)) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace torval::tools
