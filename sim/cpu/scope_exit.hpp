// Runs a function when the scope ends, however it ends.
#pragma once

namespace torval::sim::cpu {

template <class F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

}  // namespace torval::sim::cpu
