#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "output_failure.hpp"
#include "tools/input_error.hpp"

namespace torval::tools {

namespace {
constexpr mode_t kFileMode = 0666;  // less the umask, as a shell redirection makes it
}  // namespace

void check_writable(const std::string& path, const std::string& what) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw InputError("cannot write " + what + " " + path + ": it is a directory");
    if (access(path.c_str(), W_OK) != 0)
      throw InputError("cannot write " + what + " " + path + ": " + std::strerror(errno));
    return;
  }
  if (errno != ENOENT) throw InputError("cannot write " + what + " " + path + ": " + std::strerror(errno));
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    throw InputError("cannot write " + what + " " + path + ": " + std::strerror(errno));
}

OutputFile::OutputFile(const std::string& path, std::string what, std::size_t buffer_bytes)
    : path_(path), what_(std::move(what)), buffer_(buffer_bytes), stream_(this) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd_ < 0) throw InputError("cannot write " + what_ + " " + path + ": " + std::strerror(errno));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::drain() {
  const char* at = pbase();
  while (at < pptr() && !failed_) {
    const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
    if (n > 0) {
      at += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed_ = true;
      report_output_failure("cannot write " + what_ + " " + path_ + ": " +
                            (n < 0 ? std::strerror(errno) : "nothing written"));
    }
  }
  // After a failure the rest is dropped: the run is stopping anyway.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return !failed_;
}

int OutputFile::overflow(int c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int OutputFile::sync() { return drain() ? 0 : -1; }

bool OutputFile::close() {
  if (fd_ < 0) return !failed_;
  drain();
  if (::close(fd_) != 0 && !failed_) {
    failed_ = true;
    report_output_failure("cannot write " + what_ + " " + path_ + ": " + std::strerror(errno));
  }
  fd_ = -1;
  return !failed_;
}

}  // namespace torval::tools
