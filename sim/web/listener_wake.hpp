// Ending civetweb at once: its listening thread looks at the stop flag only between waits of
// up to two seconds (its poll quantum), so a stop would keep the program for that long.
#pragma once

#include <functional>
#include <string>

namespace torval::web {

// Runs `stop` while knocking on host:port (a connection opened and closed now and then), so
// that a listener waiting in poll() wakes and sees it is to stop. A wildcard host is knocked
// on at loopback.
void stop_with_knocks(const std::string& host, int port, const std::function<void()>& stop);

}  // namespace torval::web
