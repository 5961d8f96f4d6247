#include "cpu/exceptions.hpp"

#include <algorithm>
#include <stdexcept>

namespace torval::sim::cpu {

using namespace exception;

namespace {
constexpr int kResetPriority = -3;
constexpr int kNmiPriority = -2;
constexpr int kHardFaultPriority = -1;

bool fixed_priority(unsigned n) { return n == kReset || n == kNmi || n == kHardFault; }
bool always_enabled(unsigned n) {
  return n == kReset || n == kNmi || n == kHardFault || n == kSvCall || n == kDebugMonitor || n == kPendSv ||
         n == kSysTick;
}
}  // namespace

ExceptionState::ExceptionState(unsigned irq_count) : count_(kFirstIrq + irq_count) {
  if (irq_count > kMaxIrqCount) throw std::invalid_argument("more interrupt lines than the NVIC model holds");
  reset();
}

void ExceptionState::reset() {
  pending_.clear();
  enabled_.clear();
  active_.clear();
  std::fill(std::begin(priority_), std::end(priority_), 0);
  for (unsigned n = 1; n < kFirstIrq; ++n)
    if (always_enabled(n)) enabled_.set(n, true);
  nesting_.clear();
  prigroup_ = 0;
  ready_ = false;
  best_known_ = false;
}

void ExceptionState::update_ready() {
  ready_ = (pending_ & enabled_).any();
  best_known_ = false;
}

void ExceptionState::set_pending(unsigned n, bool pending) {
  if (n == 0 || n >= count_) return;
  pending_.set(n, pending);
  update_ready();
}

void ExceptionState::set_enabled(unsigned n, bool enabled) {
  if (n == 0 || n >= count_ || always_enabled(n)) return;
  enabled_.set(n, enabled);
  update_ready();
}

void ExceptionState::set_priority(unsigned n, std::uint8_t priority) {
  if (n >= count_ || fixed_priority(n)) return;
  priority_[n] = priority & kPriorityImplementedMask;
  best_known_ = false;
}

int ExceptionState::priority(unsigned n) const {
  switch (n) {
    case kReset:
      return kResetPriority;
    case kNmi:
      return kNmiPriority;
    case kHardFault:
      return kHardFaultPriority;
    default:
      return priority_[n];
  }
}

int ExceptionState::group_of(std::uint8_t priority) const {
  // PRIGROUP g splits the byte into group bits [7:g+1] and sub-priority bits [g:0].
  const unsigned sub_bits = prigroup_ + 1;
  return (priority >> sub_bits) << sub_bits;
}

int ExceptionState::group_priority(unsigned n) const {
  return fixed_priority(n) ? priority(n) : group_of(priority_[n]);
}

int ExceptionState::execution_priority(bool primask, bool faultmask, std::uint8_t basepri) const {
  int level = kThreadPriority;
  for (unsigned n : nesting_) level = std::min(level, group_priority(n));
  const std::uint8_t base = basepri & kPriorityImplementedMask;
  if (base != 0) level = std::min(level, group_of(base));
  if (primask) level = std::min(level, 0);
  if (faultmask) level = std::min(level, kHardFaultPriority);
  return level;
}

void ExceptionState::find_best() const {
  std::optional<unsigned> best;
  (pending_ & enabled_).for_each([&](unsigned n) {
    if (!best) {
      best = n;
      return;
    }
    const int g = group_priority(n), bg = group_priority(*best);
    // Same group: the full priority (sub-priority) decides, then the lower number.
    if (g < bg || (g == bg && priority(n) < priority(*best))) best = n;
  });
  best_ = best.value_or(0);  // ready_ says there is one
  best_known_ = true;
}

std::optional<unsigned> ExceptionState::preempting(int level) const {
  const auto best = highest_pending();
  if (best && group_priority(*best) < level) return best;
  return std::nullopt;
}

void ExceptionState::activate(unsigned n) {
  pending_.set(n, false);
  active_.set(n, true);
  nesting_.push_back(n);
  update_ready();
}

void ExceptionState::deactivate(unsigned n) {
  active_.set(n, false);
  auto it = std::find(nesting_.rbegin(), nesting_.rend(), n);
  if (it != nesting_.rend()) nesting_.erase(std::next(it).base());
}

void ExceptionState::restore_nesting(const std::vector<unsigned>& nesting) {
  for (unsigned n : nesting_) active_.set(n, false);
  nesting_ = nesting;
  for (unsigned n : nesting_) active_.set(n, true);
}

bool ExceptionState::any_irq_pending() const {
  bool any = false;
  pending_.for_each([&](unsigned n) { any = any || n >= kFirstIrq; });
  return any;
}

}  // namespace torval::sim::cpu
