// Records that a long run keeps adding to (bytes a terminal decoded, bus frames, LED changes,
// violations), kept as a window of the most recent ones plus a count of all, so that memory
// stays flat over days of virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace torval::sim {

// The last `window` entries, oldest first.
template <class T>
class BoundedLog {
 public:
  static constexpr std::size_t kDefaultWindow = 8192;

  explicit BoundedLog(std::size_t window = kDefaultWindow) : window_(window ? window : 1) {}

  void push_back(T value) {
    if (items_.size() == window_) items_.pop_front();
    items_.push_back(std::move(value));
    ++total_;
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    push_back(T{std::forward<Args>(args)...});
    return items_.back();
  }
  void clear() {
    items_.clear();
    total_ = 0;
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T& at(std::size_t i) const { return items_.at(i); }
  const T& front() const { return items_.front(); }
  const T& back() const { return items_.back(); }
  T& back() { return items_.back(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Entries ever recorded, and how many of the oldest have left the window.
  std::uint64_t total() const { return total_; }
  std::uint64_t dropped() const { return total_ - items_.size(); }
  std::size_t window() const { return window_; }

 private:
  std::size_t window_;
  std::deque<T> items_;
  std::uint64_t total_ = 0;
};

// A growing text of which at least the last `window` bytes are kept. Trimmed in halves, so
// a byte costs O(1) on average: between `window` and twice that are held at any time.
class TextTail {
 public:
  static constexpr std::size_t kDefaultWindow = 64 * 1024;

  explicit TextTail(std::size_t window = kDefaultWindow) : window_(window ? window : 1) {}

  void push_back(char c) {
    if (text_.size() >= 2 * window_) text_.erase(0, text_.size() - window_ + 1);
    text_.push_back(c);
    ++total_;
  }
  void clear() {
    text_.clear();
    total_ = 0;
  }

  // What is held (at least the last `window` bytes, all of them while fewer were written).
  const std::string& held() const { return text_; }
  // The last `window` bytes, or all while fewer were written.
  std::string_view last() const {
    const std::string_view all = text_;
    return all.size() > window_ ? all.substr(all.size() - window_) : all;
  }
  // Bytes ever written, and the position of held()'s first byte among them.
  std::uint64_t total() const { return total_; }
  std::uint64_t start() const { return total_ - text_.size(); }
  std::size_t window() const { return window_; }

 private:
  std::size_t window_;
  std::string text_;
  std::uint64_t total_ = 0;
};

}  // namespace torval::sim
