#include "version.hpp"

#include <unicorn/unicorn.h>

namespace torval::app {

extern const char* const kGitRevision;  // written by the build (cmake/git_revision.cmake)

std::string version_text() {
  unsigned major = 0, minor = 0;
  const unsigned packed = uc_version(&major, &minor);
  // uc_version packs major, minor, patch and extra into one byte each.
  const unsigned patch = (packed >> 8) & 0xFF;
  return std::string("torval-sim ") + TORVAL_VERSION + "\ngit revision " + kGitRevision + "\nunicorn " +
         std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace torval::app
