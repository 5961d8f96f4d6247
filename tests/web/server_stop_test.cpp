// A server that stops tells each open page it goes away (a WebSocket close, code 1001) rather
// than leaving the page's connection to time out: the page's answer is what lets the server's
// thread for that page end at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/raw_client.hpp"
#include "web/web_server.hpp"

namespace {

using torval::test::RawClient;

TEST(ServerStop, EachOpenPageIsToldTheServerGoesAway) {
  auto server = std::make_unique<torval::web::WebServer>(torval::web::Listen{"127.0.0.1", 0}, 3.3);
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  // An unmasked final close frame: two bytes of payload, 1001 ("going away").
  const std::string close_frame("\x88\x02\x03\xE9", 4);
  std::thread stopping;
  std::string got;
  {
    RawClient page(server->port());
    ASSERT_TRUE(page.connected());
    page.send("GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    const std::string greeting = page.read_until("\"hello\"");
    ASSERT_TRUE(greeting.starts_with("HTTP/1.1 101")) << greeting.substr(0, 200);
    ASSERT_NE(greeting.find("\"hello\""), std::string::npos);

    stopping = std::thread([&server] { server.reset(); });
    got = page.read_until(close_frame);
  }  // the page hangs up
  stopping.join();
  EXPECT_NE(got.find(close_frame), std::string::npos) << "no close frame before the connection ended";
}

}  // namespace
