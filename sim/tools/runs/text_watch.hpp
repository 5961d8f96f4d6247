// Looks for a text in the growing console output, scanning each byte about once: the
// console of a long run is megabytes, and it is checked after every byte that arrives.
// Positions count bytes since the start of the run; the board keeps only a window of the
// latest console bytes, so the watch keeps the few bytes a match could straddle itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torval::tools {

class TextWatch {
 public:
  // Looks at the console from position `from` on (a scenario's waits consume the console in order).
  explicit TextWatch(std::string text, std::uint64_t from = 0) : text_(std::move(text)), from_(from) {}

  // True once the text has appeared; call again as the console grows. `window` holds the
  // console's bytes from position `window_start` on; bytes that left it before they were
  // scanned cannot be matched (the board's window is far larger than one slice's output).
  bool scan(std::string_view window, std::uint64_t window_start = 0);
  bool found() const { return end_.has_value(); }
  // Position just past the match.
  std::optional<std::uint64_t> end() const { return end_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::uint64_t from_;
  std::uint64_t scanned_ = 0;  // position up to which the console has been looked at
  std::string carry_;          // the last bytes before `scanned_` that a match could start in
  std::optional<std::uint64_t> end_;
};

}  // namespace torval::tools
