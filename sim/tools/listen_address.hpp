// Where a server of ours listens, from the command line: loopback unless an address is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torval::tools {

struct ListenAddress {
  std::string host = "127.0.0.1";  // as given: "127.0.0.1", "0.0.0.0", "::1", "localhost", a name
  std::uint16_t port = 0;
};

// "PORT", "HOST:PORT" or "[V6]:PORT"; "" is 127.0.0.1 on `default_port`. `option` names the
// command-line option in messages. Throws InputError for anything else.
ListenAddress parse_listen_address(std::string_view option, std::string_view text, std::uint16_t default_port);

// An address that binds every interface ("0.0.0.0", "::"): only ever what the user typed.
bool is_wildcard(std::string_view host);

}  // namespace torval::tools
