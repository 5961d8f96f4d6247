// A `void()` callable that keeps its target inline, so scheduling an event costs no heap
// allocation. Every lambda the models schedule captures a few pointers and values; a larger
// target still works, boxed on the heap. Copying copies the target (a board snapshot copies
// its pending events); copying one whose target cannot be copied throws.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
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
    take(o);
  }
  InlineAction& operator=(InlineAction&& o) noexcept {
    if (this != &o) {
      reset();
      ops_ = o.ops_;
      take(o);
    }
    return *this;
  }
  InlineAction& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  InlineAction(const InlineAction& o) : ops_(o.ops_) {
    if (ops_) ops_->copy(buf_, o.buf_);
  }
  InlineAction& operator=(const InlineAction& o) {
    if (this != &o) {
      reset();
      if (o.ops_) o.ops_->copy(buf_, o.buf_);
      ops_ = o.ops_;
    }
    return *this;
  }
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
    // A target of plain bytes (pointers and values, as nearly every event has) is moved as
    // bytes and needs no destroying: no call through the table but the event's own.
    bool plain;
    void (*call)(void* self);
    // Move-constructs into `to` from `from` and destroys `from`.
    void (*move)(void* to, void* from);
    void (*destroy)(void* self);
    // Copy-constructs into `to` from `from`; throws for a target that cannot be copied.
    void (*copy)(void* to, const void* from);
  };

  template <class F>
  static void copy_inline(void* to, const void* from) {
    if constexpr (std::is_copy_constructible_v<F>) ::new (to) F(*static_cast<const F*>(from));
    else not_copyable();
  }
  template <class F>
  static void copy_boxed(void* to, const void* from) {
    if constexpr (std::is_copy_constructible_v<F>) ::new (to) F*(new F(**static_cast<F* const*>(from)));
    else not_copyable();
  }
  [[noreturn]] static void not_copyable() {
    throw std::logic_error("a scheduled action holds a target that cannot be copied");
  }

  template <class F>
  static constexpr Ops inline_ops = {
      std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
      [](void* s) { (*static_cast<F*>(s))(); },
      [](void* to, void* from) {
        ::new (to) F(std::move(*static_cast<F*>(from)));
        static_cast<F*>(from)->~F();
      },
      [](void* s) { static_cast<F*>(s)->~F(); },
      &copy_inline<F>,
  };
  template <class F>
  static constexpr Ops boxed_ops = {
      false,
      [](void* s) { (**static_cast<F**>(s))(); },
      [](void* to, void* from) { ::new (to) F*(*static_cast<F**>(from)); },
      [](void* s) { delete *static_cast<F**>(s); },
      &copy_boxed<F>,
  };

  void reset() {
    if (ops_ && !ops_->plain) ops_->destroy(buf_);
    ops_ = nullptr;
  }
  // Takes the target of `o` (ops_ already set to o's).
  void take(InlineAction& o) noexcept {
    if (!ops_) return;
    if (ops_->plain)
      std::memcpy(buf_, o.buf_, kCapacity);
    else
      ops_->move(buf_, o.buf_);
    o.ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buf_[kCapacity];
  const Ops* ops_ = nullptr;
};

}  // namespace torval::sim
