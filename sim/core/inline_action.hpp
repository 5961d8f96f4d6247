// A move-only `void()` callable that keeps its target inline, so scheduling an event costs
// no heap allocation. Every lambda the models schedule captures a few pointers and values;
// a larger target still works, boxed on the heap.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace torval::sim {

class InlineAction {
 public:
  static constexpr std::size_t kCapacity = 48;

  InlineAction() = default;
  InlineAction(std::nullptr_t) {}

  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, InlineAction> && std::is_invocable_r_v<void, D&>>>
  InlineAction(F&& f) {  // NOLINT: converts like std::function
    if constexpr (fits<D>()) {
      ::new (static_cast<void*>(buf_)) D(std::forward<F>(f));
      ops_ = &inline_ops<D>;
    } else {
      ::new (static_cast<void*>(buf_)) D*(new D(std::forward<F>(f)));
      ops_ = &boxed_ops<D>;
    }
  }

  InlineAction(InlineAction&& o) noexcept : ops_(o.ops_) {
    if (ops_) ops_->move(buf_, o.buf_);
    o.ops_ = nullptr;
  }
  InlineAction& operator=(InlineAction&& o) noexcept {
    if (this != &o) {
      reset();
      ops_ = o.ops_;
      if (ops_) ops_->move(buf_, o.buf_);
      o.ops_ = nullptr;
    }
    return *this;
  }
  InlineAction& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  InlineAction(const InlineAction&) = delete;
  InlineAction& operator=(const InlineAction&) = delete;
  ~InlineAction() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(buf_); }

  // Whether a target of type F is kept inline (no allocation).
  template <class F>
  static constexpr bool fits() {
    return sizeof(F) <= kCapacity && alignof(F) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<F>;
  }

 private:
  struct Ops {
    void (*call)(void* self);
    // Move-constructs into `to` from `from` and destroys `from`.
    void (*move)(void* to, void* from);
    void (*destroy)(void* self);
  };

  template <class F>
  static constexpr Ops inline_ops = {
      [](void* s) { (*static_cast<F*>(s))(); },
      [](void* to, void* from) {
        ::new (to) F(std::move(*static_cast<F*>(from)));
        static_cast<F*>(from)->~F();
      },
      [](void* s) { static_cast<F*>(s)->~F(); },
  };
  template <class F>
  static constexpr Ops boxed_ops = {
      [](void* s) { (**static_cast<F**>(s))(); },
      [](void* to, void* from) { ::new (to) F*(*static_cast<F**>(from)); },
      [](void* s) { delete *static_cast<F**>(s); },
  };

  void reset() {
    if (ops_) ops_->destroy(buf_);
    ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buf_[kCapacity];
  const Ops* ops_ = nullptr;
};

}  // namespace torval::sim
