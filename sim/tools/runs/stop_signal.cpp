/*
 * Keeps process-wide stop flags that signals, request_stop() and request_restart() set and run
 * loops poll. g_signalled marks a real signal, so take_restart() never turns one into a restart.
 */
#include "stop_signal.hpp"

#include <csignal>
#include <initializer_list>

namespace torval::tools {

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_signalled = 0;
// Written only outside the handler, so a plain bool suffices.
bool g_restart = false;
extern "C" void on_stop_signal(int) {
  g_signalled = 1;
  g_stop = 1;
}
}  // namespace

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool stop_requested() { return g_stop != 0; }
void request_stop() { g_stop = 1; }

void request_restart() {
  g_restart = true;
  g_stop = 1;
}

bool take_restart() {
  if (!g_restart) return false;
  g_restart = false;
  // A signal that arrived meanwhile leaves g_stop set.
  if (g_signalled) return false;
  g_stop = 0;
  return true;
}

}  // namespace torval::tools
