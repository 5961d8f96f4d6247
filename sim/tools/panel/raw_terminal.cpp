/*
 * Switches a terminal into raw mode for the panel and puts it back on destruction, on suspend and
 * on the fatal signals listed in install_handlers. The constructor saves the original termios into
 * file-level globals before installing handlers and entering raw mode, so a signal handler can
 * restore the terminal without the object. Reads poll with a timeout and return whatever bytes
 * arrived. A SIGWINCH handler only sets a flag, which resized() reads and clears.
 */
#include "raw_terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace torval::tools {

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[2J";  // alternate screen, cursor hidden
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

// What a signal handler needs to put the terminal back: plain data, set before raw mode.
termios g_saved{};
int g_fd = -1;
int g_out = -1;
volatile std::sig_atomic_t g_resized = 0;

// A negative g_fd means no terminal is held, before construction or after destruction, so nothing
// is written or restored.
void restore_now() {
  if (g_fd < 0) return;
  (void)!::write(g_out, kLeaveScreen.data(), kLeaveScreen.size());
  tcsetattr(g_fd, TCSAFLUSH, &g_saved);
}

extern "C" void on_fatal_signal(int sig) {
  restore_now();
  // Going back to the default action and raising again lets the process end as the signal would
  // have, only after the terminal is put back.
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void on_resize(int) { g_resized = 1; }

void install_handlers() {
  struct sigaction fatal {};
  fatal.sa_handler = on_fatal_signal;
  sigemptyset(&fatal.sa_mask);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) sigaction(sig, &fatal, nullptr);
  struct sigaction winch {};
  winch.sa_handler = on_resize;
  sigemptyset(&winch.sa_mask);
  sigaction(SIGWINCH, &winch, nullptr);
}

}  // namespace

RawTerminal::RawTerminal(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {
  tcgetattr(in_, &g_saved);
  g_fd = in_;
  g_out = out_;
  install_handlers();
  enter();
}

RawTerminal::~RawTerminal() {
  restore_now();
  g_fd = -1;
}

void RawTerminal::enter() {
  termios raw = g_saved;
  cfmakeraw(&raw);
  raw.c_oflag |= OPOST | ONLCR;  // stray output still starts its lines at the left edge
  // With VMIN and VTIME at zero a read returns at once with what is there; the waiting is done by
  // poll in read().
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(in_, TCSAFLUSH, &raw);
  write(kEnterScreen);
}

void RawTerminal::suspend() {
  restore_now();
  raise(SIGTSTP);  // the default action stops us; we continue here after `fg`
  enter();
  // The window may have changed size while stopped, so the next resized() reports true and the
  // panel redraws.
  g_resized = 1;
}

std::string RawTerminal::read(int timeout_ms) {
  pollfd pfd{in_, POLLIN, 0};
  // A timeout and a poll error both give an empty string.
  if (poll(&pfd, 1, timeout_ms) <= 0) return {};
  char buffer[256];
  const ssize_t n = ::read(in_, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void RawTerminal::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(out_, text.data(), text.size());
    // A failed or zero-byte write ends the loop, and the rest of the text is dropped.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::pair<int, int> RawTerminal::size() const {
  winsize ws{};
  // A zero column count means the size is unknown, so the defaults are used.
  if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return {ws.ws_col, ws.ws_row};
  return {kDefaultColumns, kDefaultRows};
}

bool RawTerminal::resized() {
  const bool r = g_resized != 0;
  g_resized = 0;
  return r;
}

}  // namespace torval::tools
