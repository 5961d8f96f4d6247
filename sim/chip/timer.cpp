/*
 * Models the timer's counter without ticking it: a position (count and prescaler phase) stored at
 * an anchor time is projected forward from the scheduler's clock whenever it is read. One pending
 * event is kept for the next compare match or overflow, and reschedule recomputes it after any
 * change to the counter, period, compare values or clock. Matches and overflows update the
 * reference levels, the status flags and the shadow registers, and then update_outputs and
 * update_irqs push the results to the AfOutputs and IRQ lines. Before anything that depends on the
 * anchor changes, rebase folds the elapsed time into the stored position.
 */
#include "chip/timer.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace torval::sim::chip {

namespace {
using namespace tim1;

constexpr std::uint32_t kSixteenBits = 0xFFFFu;
// DIER, SR and EGR place these four channel bits at the same positions, so one mask serves all
// three.
constexpr std::uint32_t kCcFlags = 0x1Eu;  // CC1IF..CC4IF, also CC1G..CC4G and CC1IE..CC4IE
constexpr std::uint32_t kDierUie = 1u << 0;
constexpr std::uint32_t kDierComie = 1u << 5;
constexpr std::uint32_t kDierTie = 1u << 6;
constexpr std::uint32_t kDierBie = 1u << 7;
constexpr unsigned kOcmHighBit = 3;

// Tick k of a clock of `hz` counted from an anchor falls at ceil(k / hz); counting the ticks
// up to a time rounds down, so the two agree to the picosecond.
Picos ticks_time(std::uint64_t ticks, std::uint64_t hz) {
  // The product is widened to 128 bits because a 64-bit tick count times picoseconds per second
  // can overflow 64 bits. For example, 3 ticks at 7 Hz is 3e12/7 = 428571428571.43 ps, which
  // rounds up to 428571428572.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(ticks) * kPicosPerSecond;
  return static_cast<Picos>((scaled + hz - 1) / hz);
}

// Rounds down, so ticks_in(428571428572, 7) = 3, while one picosecond earlier it gives 2. The tick
// therefore lands exactly on the instant ticks_time returns.
std::uint64_t ticks_in(Picos span, std::uint64_t hz) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(span) * hz / kPicosPerSecond);
}

// Channels are counted from 0 inside the model (0..5 for CH1..CH6).
std::uint32_t ccmr_of(unsigned channel0) { return channel0 < 4 ? CCMR1 + 4 * (channel0 / 2) : CCMR3; }
// Even channels sit at bit 0 of their CCMR and odd channels at bit 8. Channels 0 and 1 use CCMR1,
// 2 and 3 use CCMR2, and 4 and 5 use CCMR3.
unsigned ccmr_shift(unsigned channel0) { return (channel0 % 2) * ccmr::SECOND_CHANNEL_SHIFT; }
}  // namespace

AdvancedTimer::AdvancedTimer(Scheduler& scheduler, ClockTree& clocks, const AdvancedTimerSignals& signals)
    : GatedRegisterBlock("TIM1", clocks, ClockTree::Gate::TIM1), Unassigned<AdvancedTimerLinks>({scheduler}), signals_(signals) {
  for (AfOutput* o : signals_.channels) o->set_enabled(false);
  // Gating or rescaling the clock must rebase the counter at the old rate before the new rate
  // applies.
  clocks.on_change([this] { refresh_clock(); });

  declare_registers();
  // Picks up whatever clock is already running when the timer is built.
  refresh_clock();
}

void AdvancedTimer::reset() {
  // Cancelled before the registers reset so that a stale match cannot fire against the reset
  // state.
  event_.cancel();
  RegisterBlock::reset();
  running_ = false;
  count_ = phase_ = 0;
  anchor_ = scheduler_.now();
  psc_ = 0;
  // Read after RegisterBlock::reset, so the active period starts at ARR's reset value.
  arr_ = peek(ARR);
  repetition_ = 0;
  ccr_.fill(0);
  ref_.fill(false);
  bdtr_written_ = false;
  update_outputs();
  update_irqs();
}

bool AdvancedTimer::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  // Brings hz_ up to date before the access, so a CNT read or a CEN write sees the current clock.
  refresh_clock();
  return GatedRegisterBlock::read(offset, size, value);
}

bool AdvancedTimer::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  refresh_clock();
  return GatedRegisterBlock::write(offset, size, value);
}

void AdvancedTimer::report(const std::string& what) {
  if (bus_) bus_->violation(name(), what);
}

// --- counter position ---------------------------------------------------------------------

std::uint32_t AdvancedTimer::limit() const { return count_ > arr_ ? kSixteenBits : arr_; }

AdvancedTimer::Position AdvancedTimer::position() const {
  if (!running_) return {count_, phase_};
  const std::uint64_t divider = std::uint64_t{psc_} + 1;
  // Prescaler ticks since the anchor, counted from the stored phase. For example, with PSC = 2
  // (divider 3), phase 1 and 7 elapsed ticks, prescaled is 8. With count_ = 10 the result is count
  // 12, phase 2.
  const std::uint64_t prescaled = phase_ + ticks_in(scheduler_.now() - anchor_, hz_);
  const std::uint64_t count = (count_ + prescaled / divider) % (std::uint64_t{limit()} + 1);
  return {static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(prescaled % divider)};
}

Picos AdvancedTimer::time_of_count(std::uint64_t count) const {
  // Counts prescaler ticks from the anchored position to the start of `count`. For example, from
  // count_ = 10 at phase 1 with divider 3, count 12 is (2 × 3) − 1 = 5 ticks away.
  const std::uint64_t ticks = (count - count_) * (std::uint64_t{psc_} + 1) - phase_;
  return anchor_ + ticks_time(ticks, hz_);
}

void AdvancedTimer::rebase() {
  if (!running_) return;
  const std::uint64_t ticks = ticks_in(scheduler_.now() - anchor_, hz_);
  const Position p = position();
  // The anchor moves only by the time of whole ticks, not to now, so the fraction of the tick in
  // progress is kept.
  anchor_ += ticks_time(ticks, hz_);
  count_ = p.count;
  phase_ = p.phase;
}

void AdvancedTimer::refresh_clock() {
  const std::uint64_t hz = clocks().enabled(ClockTree::Gate::TIM1) ? clocks().tim1_hz() : 0;
  if (hz == hz_) return;
  // The time elapsed so far is counted at the old rate before hz_ changes.
  rebase();
  hz_ = hz;
  const bool enabled = (peek(CR1) & cr1::CEN) != 0;
  // Recomputed from CEN here because losing the clock pauses the counter, and regaining it resumes
  // it without another CEN write.
  running_ = enabled && hz_ != 0;
  // The part of a tick under way when the clock changed is dropped.
  anchor_ = scheduler_.now();
  reschedule();
}

void AdvancedTimer::start() {
  if (running_ || hz_ == 0) return;  // without a clock it starts when one comes
  running_ = true;
  anchor_ = scheduler_.now();
  reschedule();
}

void AdvancedTimer::stop() {
  rebase();
  running_ = false;
  event_.cancel();
}

void AdvancedTimer::reschedule() {
  event_.cancel();
  if (!running_) return;
  const std::uint32_t now_count = position().count;
  // Only matches strictly after the current count and within the period are scheduled. For
  // example, with ARR = 99, the count at 40 and compare values 50 and 30, the next event is count
  // 50. A value of 0 is reached only through the overflow at top + 1.
  const std::uint64_t top = limit();
  std::uint64_t next = top + 1;  // the overflow back to 0
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (!output_compare(ch)) continue;
    const std::uint32_t c = ccr_[ch];
    if (c > now_count && c <= top) next = std::min<std::uint64_t>(next, c);
  }
  event_.schedule_at(time_of_count(next), [this] { on_event(); });
}

void AdvancedTimer::on_event() {
  const std::uint64_t divider = std::uint64_t{psc_} + 1;
  const std::uint64_t prescaled = phase_ + ticks_in(scheduler_.now() - anchor_, hz_);
  const std::uint64_t raw = count_ + prescaled / divider;
  bool wrapped = false;
  if (raw > limit()) {
    wrapped = true;
    // Leaving the counter above ARR gives limit() = 0xFFFF, so that wrap produces no update event.
    const bool update = limit() == arr_;  // a counter left above ARR rolls over at 0xFFFF silently
    anchor_ = scheduler_.now();
    count_ = 0;
    phase_ = 0;
    if (update) overflow();
  }
  const std::uint32_t now_count = wrapped ? 0 : static_cast<std::uint32_t>(raw);
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (output_compare(ch) && ccr_[ch] == now_count && (now_count != 0 || wrapped)) match(ch);
  evaluate_references();
  update_outputs();
  reschedule();
}

void AdvancedTimer::on_cnt_write(std::uint32_t value) {
  rebase();
  count_ = value;
  evaluate_references();
  update_outputs();
  reschedule();
}

// --- events -------------------------------------------------------------------------------

void AdvancedTimer::overflow() {
  if (peek(CR1) & cr1::UDIS) return;
  // RCR counts overflows to skip: with a repetition of 2, the third overflow produces the update.
  if (repetition_ > 0) {
    --repetition_;
    return;
  }
  update_event(false);
}

void AdvancedTimer::update_event(bool software) {
  ++updates_;
  psc_ = peek(PSC);
  arr_ = peek(ARR);
  repetition_ = peek(RCR);
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (preload(ch)) ccr_[ch] = peek(tim1::ccr_offset(ch)) & kSixteenBits;
  // A software update with URS set reloads the shadows but raises no UIF.
  if (!(software && (peek(CR1) & cr1::URS))) set_flags(sr::UIF);
  if (peek(BDTR) & bdtr::AOE) reg(BDTR).value |= bdtr::MOE;
  // One-pulse mode stops the counter only on a counter overflow, not on a UG write.
  if (!software && (peek(CR1) & cr1::OPM)) {
    reg(CR1).value &= ~cr1::CEN;
    stop();
  }
}

void AdvancedTimer::on_egr_write(std::uint32_t w) {
  if (w & egr::UG) {
    // The counter and the prescaler restart; the shadows load unless updates are disabled.
    rebase();
    anchor_ = scheduler_.now();
    count_ = 0;
    phase_ = 0;
    if (!(peek(CR1) & cr1::UDIS)) update_event(true);
  }
  std::uint32_t flags = w & kCcFlags;  // CCxG sets CCxIF
  if (w & egr::COMG) flags |= sr::COMIF;
  if (w & egr::TG) flags |= sr::TIF;
  if (w & egr::BG) flags |= sr::BIF;
  if (w & egr::B2G) flags |= sr::B2IF;
  if (w & (egr::BG | egr::B2G)) reg(BDTR).value &= ~bdtr::MOE;  // a break switches the outputs off
  if (flags) set_flags(flags);
  evaluate_references();
  update_outputs();
  reschedule();
}

void AdvancedTimer::match(unsigned channel) {
  // Channels 5 and 6 use flags at bits 16 and 17, not the contiguous CC1IF..CC4IF run.
  set_flags(channel < 4 ? sr::CC1IF << channel : (channel == 4 ? sr::C5IF : sr::C6IF));
  switch (mode(channel)) {
    case ocm::kActiveOnMatch: ref_[channel] = true; break;
    case ocm::kInactiveOnMatch: ref_[channel] = false; break;
    case ocm::kToggle: ref_[channel] = !ref_[channel]; break;
    default: break;
  }
}

void AdvancedTimer::evaluate_references() {
  const std::uint32_t count = position().count;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (!output_compare(ch)) continue;
    switch (mode(ch)) {
      case ocm::kForceInactive: ref_[ch] = false; break;
      case ocm::kForceActive: ref_[ch] = true; break;
      // For example, with CCR = 25, the reference is high for counts 0..24 and low from 25 until
      // the wrap.
      case ocm::kPwm1: ref_[ch] = count < ccr_[ch]; break;
      case ocm::kPwm2: ref_[ch] = !(count < ccr_[ch]); break;
      default: break;  // frozen, or changed only at matches
    }
  }
}

void AdvancedTimer::update_outputs() {
  const std::uint32_t enables = peek(CCER);
  const std::uint32_t brk = peek(BDTR);
  const std::uint32_t idle = peek(CR2);
  for (unsigned ch = 0; ch < kOutputs; ++ch) {
    bool driven = false;
    bool level = false;
    if (output_compare(ch)) {
      const std::uint32_t bits = enables >> (ccer::CHANNEL_BITS * ch);
      const bool cce = bits & ccer::CCE;
      const bool ccp = bits & ccer::CCP;
      if (brk & bdtr::MOE) {
        if (cce) {
          driven = true;
          // CCxP inverts the reference: with CCP set, an active reference drives the pin low.
          level = ref_[ch] != ccp;
        } else if (brk & bdtr::OSSR) {
          driven = true;  // off-state in run mode: the inactive level
          level = ccp;
        }
      } else if ((brk & bdtr::OSSI) && cce) {
        driven = true;  // off-state in idle mode: the idle level
        // OISx for output x sits at bit 8 + 2(x − 1), so OIS3 is bit 12.
        level = (idle >> (cr2::OIS1_SHIFT + 2 * ch)) & 1u;
      }
    }
    AfOutput& out = *signals_.channels[ch];
    if (!driven) {
      out.set_enabled(false);
      continue;
    }
    // Only changes on an output that is already driven count as edges; enabling or releasing an
    // output counts none.
    if (out.enabled() && out.level() != level) ++edges_[ch];
    out.set(level);
    out.set_enabled(true);
  }
}

void AdvancedTimer::set_flags(std::uint32_t bits) {
  reg(SR).value |= bits;
  update_irqs();
}

void AdvancedTimer::update_irqs() {
  const std::uint32_t flags = peek(SR);
  const std::uint32_t enables = peek(DIER);
  signals_.brk->set((enables & kDierBie) && (flags & (sr::BIF | sr::B2IF)));
  signals_.update->set((enables & kDierUie) && (flags & sr::UIF));
  signals_.trigger_commutation->set(((enables & kDierComie) && (flags & sr::COMIF)) ||
                                    ((enables & kDierTie) && (flags & sr::TIF)));
  // C5IF and C6IF (bits 16, 17) fall outside this mask, so they never raise this line.
  signals_.capture_compare->set((flags & enables & kCcFlags) != 0);
}

// --- channel configuration ----------------------------------------------------------------

unsigned AdvancedTimer::mode(unsigned channel) const {
  const std::uint32_t v = peek(ccmr_of(channel));
  const unsigned shift = ccmr_shift(channel);
  const unsigned low = (v >> (ccmr::OCM_SHIFT + shift)) & 7u;
  const unsigned high = (v >> (ccmr::OCM3_SHIFT + shift)) & 1u;
  // The fourth mode bit is stored apart at bit 16 (plus 8 for the second channel). Values above 7
  // match no ocm case, so the switches leave the reference alone.
  return low | (high << kOcmHighBit);
}

bool AdvancedTimer::output_compare(unsigned channel) const {
  if (channel >= 4) return true;  // channels 5 and 6 are compare-only
  // CCxS = 0 selects output compare; any other value makes the channel an input.
  return ((peek(ccmr_of(channel)) >> ccmr_shift(channel)) & ccmr::CCS) == 0;
}

bool AdvancedTimer::preload(unsigned channel) const {
  return (peek(ccmr_of(channel)) >> ccmr_shift(channel)) & ccmr::OCPE;
}

unsigned AdvancedTimer::lock_level() const { return (peek(BDTR) & bdtr::LOCK) >> bdtr::LOCK_SHIFT; }

void AdvancedTimer::after_cr1_write(std::uint32_t old) {
  const std::uint32_t now = peek(CR1);
  // Clearing ARPE while ARR differs from the active period makes ARR take effect at once. Rebasing
  // first counts the time so far against the old period.
  if (!(now & cr1::ARPE) && arr_ != peek(ARR)) {
    // Unbuffered again: the period register is the active one.
    rebase();
    arr_ = peek(ARR);
  }
  // Only a change in CEN starts or stops the counter. The reschedule below covers every other CR1
  // change.
  if (!(old & cr1::CEN) && (now & cr1::CEN)) start();
  if ((old & cr1::CEN) && !(now & cr1::CEN)) stop();
  reschedule();
}

// --- test-visible figures -----------------------------------------------------------------

double AdvancedTimer::frequency_hz() const {
  if (!running_) return 0.0;
  // For example, 1 MHz with PSC = 9 and ARR = 999 gives 1e6 / (10 × 1000) = 100 Hz.
  return static_cast<double>(hz_) / ((static_cast<double>(psc_) + 1) * (static_cast<double>(arr_) + 1));
}

Picos AdvancedTimer::high_time(unsigned channel) const {
  // The channel number is 1-based here, unlike the internal 0-based channels.
  const unsigned ch = channel - 1;
  const unsigned m = mode(ch);
  const std::uint32_t bits = peek(CCER) >> (ccer::CHANNEL_BITS * ch);
  const bool driving = output_compare(ch) && (peek(BDTR) & bdtr::MOE) && (bits & ccer::CCE);
  if (!running_ || !driving || (m != ocm::kPwm1 && m != ocm::kPwm2)) return 0;
  const std::uint64_t period = std::uint64_t{arr_} + 1;
  std::uint64_t active = std::min<std::uint64_t>(ccr_[ch], period);
  if (m == ocm::kPwm2) active = period - active;
  const std::uint64_t high = (bits & ccer::CCP) ? period - active : active;
  // For example, ARR = 99, CCR = 25, PWM1 and CCP clear at 1 MHz with PSC = 0: 25 ticks give
  // 25,000,000 ps.
  return ticks_time(high * (std::uint64_t{psc_} + 1), hz_);
}

}  // namespace torval::sim::chip
