#include "output_failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/runs/stop_signal.hpp"

namespace torval::tools {

namespace {
std::optional<std::string> g_failure;
}  // namespace

void report_output_failure(const std::string& message) {
  if (!g_failure) g_failure = message;
  request_stop();
}

std::optional<std::string> output_failure() { return g_failure; }

bool write_all(std::FILE* stream, std::string_view bytes, const std::string& what) {
  errno = 0;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fflush(stream) == 0;
  if (ok) return true;
  report_output_failure("cannot write " + what + ": " + (errno ? std::strerror(errno) : "write failed"));
  return false;
}

void guard_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace torval::tools
