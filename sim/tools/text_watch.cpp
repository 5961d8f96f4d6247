#include "text_watch.hpp"

#include <algorithm>

namespace torval::tools {

bool TextWatch::scan(const std::string& console) {
  if (end_) return true;
  // A match can straddle what was scanned before: step back by the text's length less one.
  const std::size_t overlap = text_.empty() ? 0 : text_.size() - 1;
  const std::size_t start = std::max(from_, scanned_ > overlap ? scanned_ - overlap : 0);
  const std::size_t at = console.find(text_, start);
  scanned_ = console.size();
  if (at != std::string::npos) end_ = at + text_.size();
  return end_.has_value();
}

}  // namespace torval::tools
