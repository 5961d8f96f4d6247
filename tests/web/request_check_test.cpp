// Who may reach the web panel: Host must name the address we listen on (or a localhost form
// of it) and a browser's Origin must be that same host, so another site, even through a DNS
// name rebound to 127.0.0.1, cannot drive the board.
#include <gtest/gtest.h>

#include "web/request_check.hpp"
#include "web/web_server.hpp"

using namespace torval::web;

TEST(RequestCheck, HostMustNameUsOnOurPort) {
  const Listen loopback{"127.0.0.1", 8064};
  const Listen any{"0.0.0.0", 8064};
  const Listen named{"bench.lan", 9000};
  struct Case {
    const Listen* listen;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {&loopback, "127.0.0.1:8064", true},
      {&loopback, "localhost:8064", true},
      {&loopback, "LOCALHOST:8064", true},
      {&loopback, "[::1]:8064", true},
      {&loopback, "app.localhost:8064", true},
      {&loopback, "127.0.0.1:8065", false},       // another port
      {&loopback, "127.0.0.1", false},            // no port means 80
      {&loopback, "", false},
      {&loopback, "evil.example:8064", false},    // a rebound DNS name
      {&loopback, "127.0.0.1.evil.example:8064", false},
      {&loopback, "localhost.evil.example:8064", false},
      {&loopback, "192.168.1.5:8064", false},     // we only listen on loopback
      {&loopback, "127.0.0.1:8064x", false},
      {&loopback, "127.0.0.1:99999", false},
      {&loopback, "::1:8064", false},             // a v6 address must be in brackets
      {&loopback, "[::1:8064", false},
      {&loopback, "exa mple:8064", false},
      {&any, "192.168.1.5:8064", true},           // every address of ours
      {&any, "localhost:8064", true},
      {&any, "evil.example:8064", false},         // but never a name
      {&named, "bench.lan:9000", true},
      {&named, "BENCH.lan:9000", true},
      {&named, "localhost:9000", false},          // not listening on loopback
      {&named, "other.lan:9000", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_allowed(*c.listen, c.host), c.allowed) << c.listen->host << " Host: \"" << c.host << "\"";
}

TEST(RequestCheck, OriginMustBeTheHostItself) {
  const Listen loopback{"127.0.0.1", 8064};
  struct Case {
    const char* host;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:8064", "http://127.0.0.1:8064", true},
      {"localhost:8064", "http://localhost:8064", true},
      {"127.0.0.1:8064", "", true},                        // not a browser: no Origin to check
      {"127.0.0.1:8064", "http://evil.example", false},
      {"127.0.0.1:8064", "http://evil.example:8064", false},
      {"127.0.0.1:8064", "http://localhost:8064", false},  // a different origin, though also us
      {"127.0.0.1:8064", "http://127.0.0.1:8065", false},
      {"127.0.0.1:8064", "https://127.0.0.1:8064", false},
      {"127.0.0.1:8064", "null", false},                   // a sandboxed or file page
      {"127.0.0.1:8064", "http://127.0.0.1:8064/path", false},
      {"evil.example:8064", "http://evil.example:8064", false},  // DNS rebinding: same origin, wrong host
  };
  for (const Case& c : cases)
    EXPECT_EQ(origin_allowed(loopback, c.host, c.origin), c.allowed) << "Host \"" << c.host << "\" Origin \"" << c.origin << "\"";
}

TEST(RequestCheck, ListenAddressFromTheCommandLine) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  for (const Case& c : {Case{"", "127.0.0.1", kDefaultPort}, Case{"9000", "127.0.0.1", 9000},
                        Case{"0", "127.0.0.1", 0}, Case{"0.0.0.0:8080", "0.0.0.0", 8080},
                        Case{"[::1]:8064", "::1", 8064}, Case{"localhost:1", "localhost", 1}}) {
    const Listen l = torval::tools::parse_listen_address("--web", c.text, kDefaultPort);
    EXPECT_EQ(l.host, c.host) << c.text;
    EXPECT_EQ(l.port, c.port) << c.text;
  }
  for (const char* bad : {"x", ":80", "80:", "127.0.0.1:65536", "127.0.0.1:-1", "1.2.3.4:80a"})
    EXPECT_THROW(torval::tools::parse_listen_address("--web", bad, kDefaultPort), std::exception) << bad;
}
