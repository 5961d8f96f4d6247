// A polite stop: SIGINT, SIGTERM and SIGHUP ask the run to end at the next slice, so traces,
// summaries, the pty link and the terminal are all closed properly.
#pragma once

namespace torval::tools {

void install_stop_handlers();
bool stop_requested();
void request_stop();
// A stop that restarts the board from power-on (a reset from the web panel); take_restart()
// clears it, unless a signal asked for a real stop meanwhile.
void request_restart();
bool take_restart();

}  // namespace torval::tools
