/*
 * Runs a stop callback while a helper thread opens and closes a TCP connection to the listening
 * address every 5 ms, so a listener blocked in poll() wakes and checks its stop flag. Knocking
 * ends once the callback returns or after 1000 rounds. If the port is not positive or the address
 * does not resolve, the callback runs alone.
 */
#include "listener_wake.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/listen_address.hpp"

namespace torval::web {

namespace {

constexpr auto kKnockEvery = std::chrono::milliseconds(5);
constexpr int kMostKnocks = 1000;  // well past the two seconds a stop takes unwoken

void knock(const addrinfo* addresses) {
  for (const addrinfo* ai = addresses; ai; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    (void)connect(fd, ai->ai_addr, ai->ai_addrlen);
    close(fd);
  }
}

}  // namespace

void stop_with_knocks(const std::string& host, int port, const std::function<void()>& stop) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // A wildcard bind is reached through loopback: a host containing a colon is taken as IPv6 and
  // knocked at ::1.
  const std::string target = tools::is_wildcard(host) ? (host.find(':') != std::string::npos ? "::1" : "127.0.0.1") : host;
  addrinfo* addresses = nullptr;
  if (port <= 0 || getaddrinfo(target.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) {
    stop();
    return;
  }
  std::atomic<bool> stopped = false;
  std::thread knocker([&] {
    for (int i = 0; i < kMostKnocks && !stopped; ++i) {
      knock(addresses);
      std::this_thread::sleep_for(kKnockEvery);
    }
  });
  stop();
  stopped = true;
  knocker.join();
  freeaddrinfo(addresses);
}

}  // namespace torval::web
