// Looks for a text in the growing console output, scanning each byte about once: the
// console of a long run is megabytes, and it is checked after every byte that arrives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace torval::tools {

class TextWatch {
 public:
  // Looks at the console from `from` on (a scenario's waits consume the console in order).
  explicit TextWatch(std::string text, std::size_t from = 0) : text_(std::move(text)), from_(from) {}

  // True once the text has appeared; call again as the console grows.
  bool scan(const std::string& console);
  bool found() const { return end_.has_value(); }
  // Index just past the match.
  std::optional<std::size_t> end() const { return end_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::size_t from_;
  std::size_t scanned_ = 0;
  std::optional<std::size_t> end_;
};

}  // namespace torval::tools
