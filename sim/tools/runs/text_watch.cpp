#include "text_watch.hpp"

#include <algorithm>

namespace torval::tools {

bool TextWatch::scan(std::string_view window, std::uint64_t window_start) {
  if (end_) return true;
  if (scanned_ < from_) {
    scanned_ = from_;
    carry_.clear();
  }
  if (scanned_ < window_start) {  // unscanned bytes already gone
    scanned_ = window_start;
    carry_.clear();
  }
  const std::uint64_t window_end = window_start + window.size();
  if (text_.empty()) {
    if (scanned_ > window_end) return false;
    end_ = scanned_;
    return true;
  }
  if (scanned_ >= window_end) return false;
  // The carry ends where the fresh bytes begin, so a match can straddle the two.
  const std::string_view fresh = window.substr(static_cast<std::size_t>(scanned_ - window_start));
  std::string seen = carry_;
  seen.append(fresh);
  const std::uint64_t seen_start = scanned_ - carry_.size();
  scanned_ = window_end;
  const std::size_t at = seen.find(text_);
  if (at != std::string::npos) {
    end_ = seen_start + at + text_.size();
    return true;
  }
  const std::size_t keep = std::min(seen.size(), text_.size() - 1);
  carry_.assign(seen, seen.size() - keep, keep);
  return false;
}

}  // namespace torval::tools
