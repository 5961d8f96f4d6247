#include "pty_port.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "output_failure.hpp"
#include "tools/input_error.hpp"

namespace torval::tools {

namespace {

constexpr speed_t kConsoleBaud = B38400;  // what the firmware sends at; clients may ask

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void make_link(const std::string& target, const std::string& link) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) throw InputError("--pty-link " + link + " exists and is not a symbolic link");
    if (unlink(link.c_str()) != 0) throw InputError(errno_text(("cannot replace " + link).c_str()));
  }
  if (symlink(target.c_str(), link.c_str()) != 0) throw InputError(errno_text(("cannot create " + link).c_str()));
}

std::optional<std::string> link_target(const std::string& link) {
  struct stat st {};
  if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target.string();
}

}  // namespace

PtyPort::PtyPort(std::optional<std::string> link) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) throw InputError(errno_text("cannot open a pseudo terminal"));
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    throw InputError(errno_text("cannot unlock the pseudo terminal"));
  }
  path_ = ptsname(master_);
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) {
    close(master_);
    throw InputError(errno_text(("cannot open " + path_).c_str()));
  }
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, kConsoleBaud);
  cfsetospeed(&tio, kConsoleBaud);
  tcsetattr(slave_, TCSANOW, &tio);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (link) {
    try {
      make_link(path_, *link);
    } catch (...) {
      close(slave_);
      close(master_);
      throw;
    }
    link_ = std::move(link);
  }
}

PtyPort::~PtyPort() {
  // Only our own link: another run may have taken the path since, or someone put a file there.
  if (link_ && link_target(*link_) == path_) unlink(link_->c_str());
  close(slave_);
  close(master_);
}

void PtyPort::write(std::string_view bytes) {
  bool flushed = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      report_output_failure("cannot write the console to " + path_ + ": " + std::strerror(errno));
      return;
    }
    if (flushed) return;  // still full: these bytes are lost
    // Nobody reads: throw away the stale bytes, so a client that opens the port later
    // starts near the present, as it would on a real line.
    tcflush(slave_, TCIFLUSH);
    ++overflows_;
    flushed = true;
  }
}

std::string PtyPort::read_input() {
  std::string input;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(master_, buffer, sizeof buffer)) > 0) input.append(buffer, static_cast<std::size_t>(n));
  return input;
}

}  // namespace torval::tools
