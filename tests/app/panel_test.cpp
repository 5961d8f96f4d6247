// The live panel in a pseudo terminal of our own: it shows the greeting, echoes a key typed
// at it, and gives the terminal back as it found it.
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

#include <chrono>
#include <string>
#include <vector>

#include "command.hpp"

namespace {

class PanelHarness {
 public:
  explicit PanelHarness(std::vector<std::string> extra = {}) {
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 50;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    tcgetattr(slave_, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      login_tty(dup(slave_));
      setenv("NO_COLOR", "1", 1);
      std::vector<std::string> args{TORVAL_SIM_EXE, TORVAL_FIRMWARE_ELF, "--speed", "4"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TORVAL_SIM_EXE, argv.data());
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
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) return -1;  // the destructor kills it
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    // What it wrote just before exiting may still be in the pty: read it too.
    for (int i = 0; i < 1000; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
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

namespace {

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

TEST(Panel, WebPanelServesTheSameBoardWhileTheTerminalPanelRuns) {
  PanelHarness panel({"--web", "127.0.0.1:0"});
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
