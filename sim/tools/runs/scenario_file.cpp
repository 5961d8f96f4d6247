/*
 * Reads a scenario file's whole text, or throws an InputError naming the path. Status checks come
 * first and catch a missing path or a directory. A bounded read then enforces the size limit even
 * when the filesystem reports no size, as with a pipe.
 */
#include "scenario_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/input_error.hpp"

namespace torval::tools {

std::string read_scenario_text(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // This overload of status reports failure through `ec` instead of throwing, and a failed lookup
  // gives a status that does not count as existing, so it is reported as no such file.
  if (!fs::exists(status)) throw InputError("cannot read scenario " + path + ": no such file");
  if (fs::is_directory(status)) throw InputError("cannot read scenario " + path + ": it is a directory");
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    // An error from file_size is ignored on purpose, because the bounded read below enforces the
    // same limit anyway.
    if (!ec && size > kMaxScenarioBytes)
      throw InputError("scenario " + path + " is " + std::to_string(size) + " bytes; a scenario may have at most " +
                       std::to_string(kMaxScenarioBytes) + " (1 MiB)");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read scenario " + path + ": " + std::strerror(errno));
  // Read at most one byte past the limit, so a pipe or device cannot make us read forever.
  std::string text(kMaxScenarioBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw InputError("cannot read scenario " + path);
  // gcount is the number of bytes actually read. A file of exactly kMaxScenarioBytes ends at the
  // limit and passes, while one byte more trips the check below.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxScenarioBytes)
    throw InputError("scenario " + path + " is more than " + std::to_string(kMaxScenarioBytes) +
                     " bytes (1 MiB), the most a scenario may have");
  return text;
}

}  // namespace torval::tools
