// Who may talk to the web panel. A page in the user's browser from another site must not
// drive a board on localhost, not even through a DNS name rebound to 127.0.0.1: the Host
// header must name the address we listen on (or a localhost form of it) and an Origin, when
// the client sends one, must be that same host.
#pragma once

#include <string>
#include <string_view>

#include "tools/listen_address.hpp"

namespace torval::web {

using Listen = tools::ListenAddress;

// `host_header`: the Host header's value ("127.0.0.1:8064"); empty when there was none.
bool host_allowed(const Listen& listen, std::string_view host_header);
// `origin`: the Origin header ("http://127.0.0.1:8064"); empty when there was none (not a browser).
bool origin_allowed(const Listen& listen, std::string_view host_header, std::string_view origin);

}  // namespace torval::web
