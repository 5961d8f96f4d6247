// The board's serial console as a pseudo terminal, so picocom, minicom or pyserial can read
// it like a USB serial adapter. We keep the slave side open ourselves: then a client may come
// and go without the line hanging up, and the line stays raw (no echo, no line editing)
// whatever the client does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torval::tools {

class PtyPort {
 public:
  // Throws InputError when the pseudo terminal or the link cannot be made. A `link` that
  // exists is replaced only when it is a symbolic link.
  explicit PtyPort(std::optional<std::string> link = std::nullopt);
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Path of the slave side, e.g. /dev/pts/5.
  const std::string& path() const { return path_; }
  const std::optional<std::string>& link() const { return link_; }

  // Sends console bytes. When no one reads and the line's buffer is full, the unread backlog
  // is thrown away, as a real UART's bytes are lost with nothing listening.
  void write(std::string_view bytes);
  // What a client typed since the last call (goes to the board's console input).
  std::string read_input();
  // How often a backlog was thrown away.
  std::uint64_t overflows() const { return overflows_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::optional<std::string> link_;
  std::uint64_t overflows_ = 0;
};

}  // namespace torval::tools
