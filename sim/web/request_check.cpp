/*
 * Checks the Host and Origin headers of a request against the listening address. split_host parses
 * a header value into a lowercased host and a port, which is 80 when absent. host_allowed accepts
 * an exact match, a loopback name when bound to loopback or a wildcard, or an IP literal when
 * bound to a wildcard. origin_allowed also requires an http Origin that names the same host and
 * port as Host.
 */
#include "request_check.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>

namespace torval::web {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool is_loopback_name(const std::string& host) {
  // Any subdomain of localhost counts; the size check keeps ".localhost" alone (10 characters)
  // out.
  return host == "localhost" || host == "127.0.0.1" || host == "::1" ||
         (host.size() > 10 && host.ends_with(".localhost"));
}

// Splits "name:port" or "[v6]:port"; false when the form is wrong.
bool split_host(std::string_view value, std::string& host, int& port) {
  std::string_view port_text;
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = lower(value.substr(1, close - 1));
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port_text = rest.empty() ? rest : rest.substr(1);
  } else {
    const auto colon = value.rfind(':');
    // Two or more colons without brackets, as in "::1:8064", cannot be split into host and port,
    // so the value is refused.
    if (colon != std::string_view::npos && value.find(':') != colon) return false;  // a bare v6 address
    host = lower(value.substr(0, colon));
    port_text = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
  }
  if (host.empty()) return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) return false;
  if (port_text.empty()) {
    port = 80;
    return true;
  }
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // For example, "8064x" stops parsing at "x", so end falls short and the value is refused; "0"
  // and "70000" fail the range check.
  return ec == std::errc{} && end == port_text.data() + port_text.size() && port > 0 && port < 65536;
}

}  // namespace

bool host_allowed(const Listen& listen, std::string_view host_header) {
  std::string host;
  int port = 0;
  if (!split_host(host_header, host, port) || port != listen.port) return false;
  const std::string bound = lower(listen.host);
  if (host == bound) return true;
  if (is_loopback_name(host)) return is_loopback_name(bound) || tools::is_wildcard(bound);
  // Listening on every address: any address of ours is fine, a name is not (that is what a
  // rebound DNS name looks like).
  return tools::is_wildcard(bound) && is_ip_literal(host);
}

bool origin_allowed(const Listen& listen, std::string_view host_header, std::string_view origin) {
  if (!host_allowed(listen, host_header)) return false;
  if (origin.empty()) return true;
  constexpr std::string_view kScheme = "http://";
  if (!lower(origin).starts_with(kScheme)) return false;
  std::string origin_host, header_host;
  int origin_port = 0, header_port = 0;
  if (!split_host(origin.substr(kScheme.size()), origin_host, origin_port)) return false;
  // Its result is not checked because host_allowed has already parsed the same value successfully.
  split_host(host_header, header_host, header_port);
  return origin_host == header_host && origin_port == header_port;
}

}  // namespace torval::web
