// What `torval-sim --version` says: the project's version, the git revision it was built
// from, and the unicorn it runs on.
#pragma once

#include <string>

namespace torval::app {

std::string version_text();

}  // namespace torval::app
