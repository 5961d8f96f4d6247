#include "tools/tcp_listener.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/input_error.hpp"

namespace torval::tools {

namespace {

std::string numeric_name(const sockaddr_storage& address, socklen_t size, bool bracket_v6) {
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  const bool v6 = bracket_v6 && address.ss_family == AF_INET6;
  return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + serv;
}

}  // namespace

TcpListener listen_tcp(const ListenAddress& where, std::string_view option) {
  const std::string name(option);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(where.port);
  if (const int rc = getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw InputError(name + ": cannot listen on " + where.host + ": " + gai_strerror(rc));
  TcpListener listener;
  std::string error = "no address";
  for (addrinfo* ai = found; ai && listener.fd < 0; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 1) == 0) {
      listener.fd = fd;
    } else {
      error = std::strerror(errno);
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listener.fd < 0) throw InputError(name + ": cannot listen on " + where.host + ":" + port + ": " + error);
  fcntl(listener.fd, F_SETFL, fcntl(listener.fd, F_GETFL) | O_NONBLOCK);
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &size);
  listener.address = numeric_name(bound, size, true);
  return listener;
}

int accept_client(int listener, bool busy, std::string_view who, std::string_view why) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  if (busy) {
    std::fprintf(stderr, "torval-sim: %.*s from %s refused: %.*s\n", static_cast<int>(who.size()), who.data(),
                 describe_peer(fd).c_str(), static_cast<int>(why.size()), why.data());
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string describe_peer(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
  return numeric_name(peer, size, false);
}

}  // namespace torval::tools
