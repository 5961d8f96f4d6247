// The page's files, built into the program so the panel needs no network and no files at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace torval::web {

struct Asset {
  std::string_view path;  // "/index.html", "/panel.js", ...
  std::string_view content_type;
  std::string_view bytes;
};

// Nothing when no asset has that path.
const Asset* find_asset(std::string_view path);

}  // namespace torval::web
