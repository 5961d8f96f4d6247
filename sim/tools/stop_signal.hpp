// A polite stop: SIGINT, SIGTERM and SIGHUP ask the run to end at the next slice, so traces,
// summaries, the pty link and the terminal are all closed properly.
#pragma once

namespace torval::tools {

void install_stop_handlers();
bool stop_requested();
void request_stop();

}  // namespace torval::tools
