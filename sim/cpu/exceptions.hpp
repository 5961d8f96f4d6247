// The exception model of the Cortex-M4 as the NVIC and the SCB hold it: what is pending,
// enabled and active, the priorities, the priority grouping, and which exception would be
// taken next. Plain state and rules, no timing and no registers.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

namespace torval::sim::cpu {

namespace exception {
inline constexpr unsigned kReset = 1;
inline constexpr unsigned kNmi = 2;
inline constexpr unsigned kHardFault = 3;
inline constexpr unsigned kMemManage = 4;
inline constexpr unsigned kBusFault = 5;
inline constexpr unsigned kUsageFault = 6;
inline constexpr unsigned kSvCall = 11;
inline constexpr unsigned kDebugMonitor = 12;
inline constexpr unsigned kPendSv = 14;
inline constexpr unsigned kSysTick = 15;
inline constexpr unsigned kFirstIrq = 16;
// The most exceptions any chip may give the model (its interrupt lines come from the chip).
inline constexpr unsigned kMaxCount = 128;
inline constexpr unsigned kMaxIrqCount = kMaxCount - kFirstIrq;
}  // namespace exception

// The STM32F3 implements the top four bits of each priority byte.
inline constexpr std::uint8_t kPriorityImplementedMask = 0xF0;
// Execution priority of thread mode with nothing active: below every real priority.
inline constexpr int kThreadPriority = 256;

// A set of exception numbers, iterated in increasing order.
class ExceptionSet {
 public:
  void set(unsigned n, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (n % 64);
    words_[n / 64] = on ? words_[n / 64] | bit : words_[n / 64] & ~bit;
  }
  bool test(unsigned n) const { return (words_[n / 64] >> (n % 64)) & 1; }
  bool any() const { return (words_[0] | words_[1]) != 0; }
  void clear() { words_ = {}; }
  ExceptionSet operator&(const ExceptionSet& o) const {
    ExceptionSet r;
    r.words_ = {words_[0] & o.words_[0], words_[1] & o.words_[1]};
    return r;
  }
  template <class F>
  void for_each(F&& f) const {
    for (unsigned w = 0; w < words_.size(); ++w)
      for (std::uint64_t bits = words_[w]; bits; bits &= bits - 1) f(64 * w + std::countr_zero(bits));
  }

 private:
  std::array<std::uint64_t, 2> words_{};
};
static_assert(exception::kMaxCount <= 128);

class ExceptionState {
 public:
  // `irq_count` device interrupt lines, as the chip has them.
  explicit ExceptionState(unsigned irq_count);
  void reset();

  unsigned irq_count() const { return count_ - exception::kFirstIrq; }

  void set_pending(unsigned n, bool pending);
  bool pending(unsigned n) const { return pending_.test(n); }
  // IRQs are enabled in the NVIC, the three configurable faults in SHCSR; the other system
  // exceptions cannot be disabled.
  void set_enabled(unsigned n, bool enabled);
  bool enabled(unsigned n) const { return enabled_.test(n); }
  bool active(unsigned n) const { return active_.test(n); }

  // Stores the implemented bits; fixed-priority exceptions ignore it.
  void set_priority(unsigned n, std::uint8_t priority);
  std::uint8_t priority_byte(unsigned n) const { return priority_[n]; }
  // -3 reset, -2 NMI, -1 hard fault, else the priority byte.
  int priority(unsigned n) const;
  // The priority with its sub-priority bits cleared: only this decides pre-emption.
  int group_priority(unsigned n) const;
  int group_of(std::uint8_t priority) const;

  void set_prigroup(unsigned group) {
    prigroup_ = group & 7u;
    best_known_ = false;
  }
  unsigned prigroup() const { return prigroup_; }

  // Current execution priority from the active exceptions and the mask registers.
  int execution_priority(bool primask, bool faultmask, std::uint8_t basepri) const;

  // Cheap test: is any enabled exception pending at all?
  bool any_ready() const { return ready_; }
  // The most urgent pending, enabled exception (ties go to the lower number). Asked between
  // blocks while one waits to be let in, so kept until what decides it changes.
  std::optional<unsigned> highest_pending() const {
    if (!ready_) return std::nullopt;
    if (!best_known_) find_best();
    return best_;
  }
  // The exception that would pre-empt code running at `level`, if any.
  std::optional<unsigned> preempting(int level) const;

  // Entry makes the exception active and no longer pending; return undoes the activation.
  void activate(unsigned n);
  void deactivate(unsigned n);
  // Active exceptions, innermost last.
  const std::vector<unsigned>& nesting() const { return nesting_; }
  unsigned current() const { return nesting_.empty() ? 0 : nesting_.back(); }
  void restore_nesting(const std::vector<unsigned>& nesting);

  bool any_irq_pending() const;

 private:
  void update_ready();
  void find_best() const;

  ExceptionSet pending_;
  ExceptionSet enabled_;
  ExceptionSet active_;
  unsigned count_;  // exceptions that exist: system ones and the chip's interrupts
  std::uint8_t priority_[exception::kMaxCount] = {};
  std::vector<unsigned> nesting_;
  unsigned prigroup_ = 0;
  bool ready_ = false;
  // highest_pending()'s answer while best_known_; a change of what is pending, enabled or
  // prioritised forgets it.
  mutable bool best_known_ = false;
  mutable unsigned best_ = 0;
};

}  // namespace torval::sim::cpu
