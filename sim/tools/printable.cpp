#include "printable.hpp"

#include <cstdio>

namespace torval::tools {

std::string printable(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string printable_tail(std::string_view text, std::size_t count) {
  if (text.size() <= count) return printable(text);
  return "..." + printable(text.substr(text.size() - count));
}

std::string clipped(std::string_view text) {
  if (text.size() <= kEchoLimit) return printable(text);
  return printable(text.substr(0, kEchoLimit)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string one_line(std::string_view message) {
  std::string out;
  for (char c : message) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  return out;
}

std::string quoted(std::string_view text) {
  if (text.size() <= kEchoLimit) return "\"" + printable(text) + "\"";
  return "\"" + printable(text.substr(0, kEchoLimit)) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace torval::tools
