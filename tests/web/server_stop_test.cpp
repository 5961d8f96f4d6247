// A server that stops tells each open page it goes away (a WebSocket close, code 1001) rather
// than leaving the page's connection to time out: the page's answer is what lets the server's
// thread for that page end at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "web/web_server.hpp"

namespace {

// Reads from `fd` until `part` has come, the peer closes, or ten seconds pass.
std::string read_until(int fd, const std::string& part, std::string got = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(part) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(ServerStop, EachOpenPageIsToldTheServerGoesAway) {
  auto server = std::make_unique<torval::web::WebServer>(torval::web::Listen{"127.0.0.1", 0}, 3.3);
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(server->port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  ASSERT_EQ(send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
  std::string got = read_until(fd, "\"hello\"");
  ASSERT_TRUE(got.starts_with("HTTP/1.1 101")) << got.substr(0, 200);
  ASSERT_NE(got.find("\"hello\""), std::string::npos);

  std::thread stopping([&server] { server.reset(); });
  // An unmasked final close frame: two bytes of payload, 1001 ("going away").
  const std::string close_frame("\x88\x02\x03\xE9", 4);
  got = read_until(fd, close_frame, got);
  close(fd);
  stopping.join();
  EXPECT_NE(got.find(close_frame), std::string::npos) << "no close frame before the connection ended";
}

}  // namespace
