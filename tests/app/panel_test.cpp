// The live panel in a pseudo terminal of our own: it shows the greeting, echoes a key typed
// at it, and gives the terminal back as it found it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "command.hpp"

namespace {

class PanelHarness {
 public:
  PanelHarness() {
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 50;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    tcgetattr(slave_, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      login_tty(dup(slave_));
      setenv("NO_COLOR", "1", 1);
      execl(TORVAL_SIM_EXE, TORVAL_SIM_EXE, TORVAL_FIRMWARE_ELF, "--speed", "4", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PanelHarness() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  // Reads the panel's output until it contains `text` (after what was already seen).
  // The time limit guards against a hang only.
  bool wait_for(const std::string& text) {
    constexpr auto kHangGuard = std::chrono::seconds(20);
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (screen_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  int wait_exit() {
    int status = 0;
    // Drain what the panel writes while it leaves, so it never blocks on a full terminal.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    // What it wrote just before it exited may still be unread.
    for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, 100) > 0;) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool terminal_as_before() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag;
  }
  bool raw_while_running() const {
    termios now{};
    tcgetattr(slave_, &now);
    return !(now.c_lflag & (ECHO | ICANON));
  }
  const std::string& screen() const { return screen_; }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios before_{};
  std::string screen_;
  std::size_t seen_ = 0;
};

}  // namespace

TEST(Panel, ShowsTheGreetingEchoesAKeyAndRestoresTheTerminal) {
  PanelHarness panel;
  ASSERT_TRUE(panel.wait_for("|TORVAL64        |")) << panel.screen().substr(0, 3000);
  EXPECT_TRUE(panel.raw_while_running());
  EXPECT_TRUE(panel.wait_for("ACC WHO_AM_I: 33"));  // the console's recent lines

  panel.type("7");
  EXPECT_TRUE(panel.wait_for("|7               |"));
  panel.type("q");  // BTN1 toggles down: shown as pressed
  EXPECT_TRUE(panel.wait_for("BTN1 pressed"));

  panel.type("x");
  EXPECT_EQ(panel.wait_exit(), 0);
  EXPECT_TRUE(panel.screen().ends_with("\x1b[?1049l")) << "leaves the alternate screen last";
  EXPECT_TRUE(panel.terminal_as_before());
}
