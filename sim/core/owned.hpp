// A part of a model that it keeps on the heap (a port's pins, a chip's peripherals), owned as
// by std::unique_ptr but copied by value: a copy is a new object with the same state, and
// assigning a copy back puts that state into the object already there, which stays where
// the wiring points at it. This is how a board snapshot takes and restores nested models.
#pragma once

#include <memory>
#include <utility>

namespace torval::sim {

template <class T>
class Owned {
 public:
  Owned() = default;
  Owned(std::unique_ptr<T> p) : p_(std::move(p)) {}  // NOLINT: converts like unique_ptr
  Owned(const Owned& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Owned& operator=(const Owned& o) {
    if (this == &o) return *this;
    if (!o.p_) p_.reset();
    else if (p_) *p_ = *o.p_;
    else p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Owned(Owned&&) noexcept = default;
  Owned& operator=(Owned&&) noexcept = default;

  void reset() { p_.reset(); }
  T* get() const { return p_.get(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace torval::sim
