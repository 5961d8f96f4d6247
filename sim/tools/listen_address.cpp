#include "tools/listen_address.hpp"

#include <charconv>

#include "tools/input_error.hpp"

namespace torval::tools {

ListenAddress parse_listen_address(std::string_view option, std::string_view text, std::uint16_t default_port) {
  const std::string name(option);
  ListenAddress a;
  a.port = default_port;
  if (text.empty()) return a;
  std::string_view port = text;
  if (text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) throw InputError(name + ": give [ADDRESS]:PORT for IPv6");
    a.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    a.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (a.host.empty() || (text.front() != '[' && a.host.find(':') != std::string::npos))
    throw InputError(name + ": \"" + std::string(text) + "\" is not [HOST:]PORT");
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    throw InputError(name + ": \"" + std::string(port) + "\" is not a port number");
  a.port = static_cast<std::uint16_t>(value);
  return a;
}

bool is_wildcard(std::string_view host) { return host == "0.0.0.0" || host == "::"; }

}  // namespace torval::tools
