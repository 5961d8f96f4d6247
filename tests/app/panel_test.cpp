// The live panel in a pseudo terminal of our own: it shows the greeting, echoes a key typed
// at it, and gives the terminal back as it found it, also when a signal stops it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.hpp"

namespace {

struct Terminal {
  unsigned short columns = 120;
  unsigned short rows = 50;
  std::vector<std::pair<std::string, std::string>> environment{{"NO_COLOR", "1"}};
  // Sixteen times real time: the boot and the key scans pass quickly, and nothing these tests
  // show depends on the pace.
  std::vector<std::string> arguments{"--speed", "16"};
};

class PanelHarness {
 public:
  explicit PanelHarness(const Terminal& t = {}) {
    winsize size{};
    size.ws_col = t.columns;
    size.ws_row = t.rows;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    // Only this panel holds its terminal: another panel started beside it must not keep it open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave_, &before_);
    std::vector<const char*> argv{TORVAL_SIM_EXE, TORVAL_FIRMWARE_ELF};
    for (const auto& a : t.arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      login_tty(dup(slave_));
      setenv("TERM", "xterm", 1);
      unsetenv("NO_COLOR");
      for (const auto& [name, value] : t.environment) setenv(name.c_str(), value.c_str(), 1);
      execv(TORVAL_SIM_EXE, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
  }
  void resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the panel
  }
  ~PanelHarness() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    if (slave_ >= 0) close(slave_);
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
  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  int wait_exit() {
    int status = 0;
    // Drain what the panel writes while it leaves, so it never blocks on a full terminal.
    const auto drain = [&](int timeout_ms) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
      return n > 0;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) return -1;  // the destructor kills it
      drain(100);
    }
    exited_ = true;
    tcgetattr(slave_, &after_);
    // Ours is now the terminal's last open end: closed, the line hangs up once what the panel
    // wrote last has been read (the time limit guards against a hang only).
    close(slave_);
    slave_ = -1;
    for (int reads = 0; reads < 10000 && drain(2000); ++reads) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool terminal_as_before() const {
    termios now = after_;
    if (!exited_) tcgetattr(slave_, &now);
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
  termios before_{}, after_{};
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
  EXPECT_TRUE(panel.screen().ends_with("\x1b[?1049l"))
      << "leaves the alternate screen last: " << testing::PrintToString(panel.screen().substr(panel.screen().size() - 80));
  EXPECT_TRUE(panel.terminal_as_before());
}

TEST(Panel, AStopSignalExits130WithTheTerminalRestored) {
  // One panel per signal, side by side.
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  std::vector<std::unique_ptr<PanelHarness>> panels;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) panels.push_back(std::make_unique<PanelHarness>());
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    const int sig = kSignals[i];
    PanelHarness& panel = *panels[i];
    ASSERT_TRUE(panel.wait_for("|TORVAL64        |")) << strsignal(sig);
    panel.signal(sig);
    EXPECT_EQ(panel.wait_exit(), 130) << strsignal(sig);
    // The alternate screen is left, then the one line saying why.
    const std::string& screen = panel.screen();
    const auto left = screen.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << strsignal(sig);
    EXPECT_EQ(screen.substr(left + 8, 27), "torval-sim: interrupted at ") << strsignal(sig);
    EXPECT_TRUE(panel.terminal_as_before()) << strsignal(sig);
  }
}

namespace {

// The last whole frame the panel drew: from its last "cursor home" to its "clear below".
std::vector<std::string> last_frame(const std::string& screen) {
  const auto end = screen.rfind("\x1b[J");
  const auto start = screen.rfind("\x1b[H", end);
  std::vector<std::string> lines;
  if (start == std::string::npos || end == std::string::npos) return lines;
  const std::string frame = screen.substr(start + 3, end - start - 3);
  for (std::size_t from = 0; from < frame.size();) {
    const auto nl = frame.find("\r\n", from);
    lines.push_back(frame.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    from = nl == std::string::npos ? frame.size() : nl + 2;
  }
  return lines;
}

// One HTTP exchange with the web panel on 127.0.0.1; what came back until the server was done
// or a first WebSocket frame arrived.
std::string ask(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    for (int i = 0; i < 100; ++i) {  // bounded: 100 reads of at most 100 ms
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        if (reply.find("\"t\":\"hello\"") != std::string::npos) break;
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return reply;
}

}  // namespace

TEST(Panel, FitsAnEightyByTwentyFourTerminalAndSaysWhenOneIsTooSmall) {
  PanelHarness panel(Terminal{60, 15});
  ASSERT_TRUE(panel.wait_for("terminal too small: need 80x24")) << panel.screen().substr(0, 2000);

  panel.resize(80, 24);
  ASSERT_TRUE(panel.wait_for("ACC WHO_AM_I: 33")) << panel.screen().substr(panel.screen().size() - 2000);
  ASSERT_TRUE(panel.wait_for("\x1b[J"));
  const auto frame = last_frame(panel.screen());
  EXPECT_LE(frame.size(), 24u);
  ASSERT_FALSE(frame.empty());
  EXPECT_NE(frame[1].find("|TORVAL64        |"), std::string::npos) << frame[1];
  EXPECT_NE(frame[1].find("cursor line 2"), std::string::npos) << frame[1];
  panel.type("x");
  EXPECT_EQ(panel.wait_exit(), 0);
}

TEST(Panel, SpeedChangesReadAsPlainFactors) {
  PanelHarness panel(Terminal{.arguments = {"--speed", "4"}});
  ASSERT_TRUE(panel.wait_for("|TORVAL64        |"));
  panel.type("+");
  EXPECT_TRUE(panel.wait_for("speed x8\x1b[K")) << "x8, not x8.000000";
  panel.type("---------");  // 8 to 1/64
  EXPECT_TRUE(panel.wait_for("speed x0.016\x1b[K"));
  panel.type("x");
  EXPECT_EQ(panel.wait_exit(), 0);
}

TEST(Panel, ColourAndEscapesFollowTheEnvironment) {
  struct EnvironmentCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    bool colour;
    bool escapes;
  };
  const EnvironmentCase kCases[] = {
      {"no NO_COLOR", {}, true, true},
      {"NO_COLOR set but empty", {{"NO_COLOR", ""}}, true, true},
      {"NO_COLOR=1", {{"NO_COLOR", "1"}}, false, true},
      {"TERM=dumb", {{"TERM", "dumb"}}, false, false},
  };
  // The four panels run side by side.
  std::vector<std::unique_ptr<PanelHarness>> panels;
  for (const auto& c : kCases)
    panels.push_back(std::make_unique<PanelHarness>(Terminal{120, 50, c.environment, {"--duration", "1200ms", "--speed", "8"}}));
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const auto& c = kCases[i];
    PanelHarness& panel = *panels[i];
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(panel.wait_for("~ TORVAL64 demo by brelt ~"));
    EXPECT_EQ(panel.wait_exit(), 0);
    // The LCD's colours are the panel's first.
    EXPECT_EQ(panel.screen().find("\x1b[38;5;236;48;5;149m") != std::string::npos, c.colour);
    EXPECT_EQ(panel.screen().find('\x1b') != std::string::npos, c.escapes);
  }
}

TEST(Panel, WebPanelServesTheSameBoardWhileTheTerminalPanelRuns) {
  PanelHarness panel(Terminal{.arguments = {"--speed", "16", "--web", "127.0.0.1:0"}});
  ASSERT_TRUE(panel.wait_for("web panel on http://127.0.0.1:")) << panel.screen().substr(0, 500);
  const std::string& screen = panel.screen();
  const int port = std::atoi(screen.c_str() + screen.find("http://127.0.0.1:") + 17);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(panel.wait_for("|TORVAL64        |"));

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string page = ask(port, "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 200);
  EXPECT_NE(page.find("<title>TORVAL64 virtual board</title>"), std::string::npos);

  const std::string upgrade = "GET /ws HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  const std::string hello = ask(port, upgrade);
  EXPECT_TRUE(hello.starts_with("HTTP/1.1 101")) << hello.substr(0, 200);
  EXPECT_NE(hello.find("TORVAL64        "), std::string::npos) << "the page gets the display the panel shows";

  panel.type("x");  // quitting the terminal panel ends the program, web panel and all
  EXPECT_EQ(panel.wait_exit(), 0);
  EXPECT_TRUE(panel.terminal_as_before());
}
