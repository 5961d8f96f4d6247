// TIM1's register map, field by field as the reference manual lists it.
#include <string>

#include "chip/timer.hpp"
#include "core/text.hpp"

namespace torval::sim::chip {

namespace {
using namespace tim1;

constexpr std::uint32_t kSixteenBits = 0xFFFFu;
constexpr std::uint32_t kDcrDba = 0x1Fu;
constexpr unsigned kLockLevel2 = 2;
constexpr unsigned kLockLevel3 = 3;

constexpr unsigned kUifCopyShift = 31;

}  // namespace

void AdvancedTimer::declare_locks() {
  auto level = [this](unsigned at_least, const char* reg) {
    // Each Lock pairs a condition with a message. Here the condition holds at or above the given
    // LOCK level, and the message names the refused bits and the current level.
    return Lock{[this, at_least] { return lock_level() >= at_least; }, {}, [this, reg](std::uint32_t refused) {
                  return std::string(reg) + " bits " + hex(refused) + " are write-protected at LOCK level " +
                         std::to_string(lock_level()) + "; ignored";
                }};
  };
  cr2_lock_ = level(1, "CR2");
  ccer_lock_ = level(kLockLevel2, "CCER");
  bdtr_level1_ = level(1, "BDTR");
  bdtr_level2_ = level(kLockLevel2, "BDTR");
  // bdtr_written_ is set by every BDTR write, so LOCK takes a value only in the first BDTR write
  // after reset.
  lock_once_ = {[this] { return bdtr_written_; }, "BDTR.LOCK written a second time after reset; ignored"};
  // Holds only while the counter is enabled and CMS still reads as edge-aligned, so CMS can change
  // freely while CEN is clear.
  edge_aligned_ = {[this] { return (peek(CR1) & cr1::CEN) && !(peek(CR1) & cr1::CMS); },
                   "CR1.CMS switched from edge-aligned to center-aligned while the counter is enabled; ignored"};
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const std::string n = std::to_string(ch + 1);
    const std::string reg = ch < 2 ? "CCMR1" : ch < 4 ? "CCMR2" : "CCMR3";
    // Only CH1..CH4 have a CCxS field; channels 5 and 6 get no direction lock.
    if (ch < 4)
      direction_locks_[ch] = {[this, ch] { return (peek(CCER) >> (ccer::CHANNEL_BITS * ch)) & ccer::CCE; },
                              reg + ".CC" + n + "S changed while CC" + n + "E = 1; ignored"};
    // Mode and preload are frozen at LOCK level 3 only while the channel is in output mode;
    // input-configured channels stay writable.
    mode_locks_[ch] = {[this, ch] { return output_compare(ch) && lock_level() >= kLockLevel3; },
                       reg + " OC" + n + "M/OC" + n + "PE are write-protected at LOCK level 3; ignored"};
  }
}

void AdvancedTimer::declare_registers() {
  declare_locks();
  add(CR1, "CR1", 0,
      {field("CEN", cr1::CEN), field("UDIS", cr1::UDIS), field("URS", cr1::URS), field("OPM", cr1::OPM),
       field("DIR", cr1::DIR), field("CMS", cr1::CMS, {.locked_while = &edge_aligned_}), field("ARPE", cr1::ARPE),
       field("CKD", cr1::CKD), field("UIFREMAP", cr1::UIFREMAP)})
      .after_write = [this](Reg&, std::uint32_t before) { after_cr1_write(before); };
  // The OISx idle levels freeze from LOCK level 1. The other CR2 fields stay writable.
  const Field idle{.locked_while = &cr2_lock_};
  add(CR2, "CR2", 0,
      {field("CCPC", 1u << 0), field("CCUS", 1u << 2), field("CCDS", 1u << 3), field("MMS", 7u << 4),
       field("TI1S", 1u << 7), field("OIS1", 1u << 8, idle), field("OIS1N", 1u << 9, idle),
       field("OIS2", 1u << 10, idle), field("OIS2N", 1u << 11, idle), field("OIS3", 1u << 12, idle),
       field("OIS3N", 1u << 13, idle), field("OIS4", 1u << 14, idle), field("OIS5", 1u << 16, idle),
       field("OIS6", 1u << 18, idle), field("MMS2", 0xFu << 20)})
      .after_write = [this](Reg&, std::uint32_t) { update_outputs(); };
  add(SMCR, "SMCR", 0,
      {field("SMS", 7u << 0), field("OCCS", 1u << 3), field("TS", 7u << 4), field("MSM", 1u << 7),
       field("ETF", 0xFu << 8), field("ETPS", 3u << 12), field("ECE", 1u << 14), field("ETP", 1u << 15),
       field("SMS3", 1u << 16)});
  add(DIER, "DIER", 0,
      {field("UIE", 1u << 0), field("CC1IE", 1u << 1), field("CC2IE", 1u << 2), field("CC3IE", 1u << 3),
       field("CC4IE", 1u << 4), field("COMIE", 1u << 5), field("TIE", 1u << 6), field("BIE", 1u << 7),
       field("UDE", 1u << 8), field("CC1DE", 1u << 9), field("CC2DE", 1u << 10), field("CC3DE", 1u << 11),
       field("CC4DE", 1u << 12), field("COMDE", 1u << 13), field("TDE", 1u << 14)})
      .after_write = [this](Reg&, std::uint32_t) { update_irqs(); };
  // Writing 0 clears a flag, while writing 1 leaves it unchanged, so software can clear one flag
  // without racing the others.
  const Field flag{.access = Access::WriteZeroToClear};
  add(SR, "SR", 0,
      {field("UIF", sr::UIF, flag), field("CC1IF", 1u << 1, flag), field("CC2IF", 1u << 2, flag),
       field("CC3IF", 1u << 3, flag), field("CC4IF", 1u << 4, flag), field("COMIF", sr::COMIF, flag),
       field("TIF", sr::TIF, flag), field("BIF", sr::BIF, flag), field("B2IF", sr::B2IF, flag),
       field("CC1OF", 1u << 9, flag), field("CC2OF", 1u << 10, flag), field("CC3OF", 1u << 11, flag),
       field("CC4OF", 1u << 12, flag), field("C5IF", sr::C5IF, flag), field("C6IF", sr::C6IF, flag)})
      .after_write = [this](Reg&, std::uint32_t) { update_irqs(); };
  // EGR stores nothing; only the bits in the written byte lanes generate events.
  add(EGR, "EGR", 0, 0).on_write = [this](Reg&, std::uint32_t w, std::uint32_t lanes) { on_egr_write(w & lanes); };
  declare_ccmr(CCMR1, "CCMR1", 0);
  declare_ccmr(CCMR2, "CCMR2", 2);
  // Polarity bits freeze from LOCK level 2, while the enable bits CCxE and CCxNE stay writable.
  const Field polarity{.locked_while = &ccer_lock_};
  add(CCER, "CCER", 0,
      {field("CC1E", 1u << 0), field("CC1P", 1u << 1, polarity), field("CC1NE", 1u << 2),
       field("CC1NP", 1u << 3, polarity), field("CC2E", 1u << 4), field("CC2P", 1u << 5, polarity),
       field("CC2NE", 1u << 6), field("CC2NP", 1u << 7, polarity), field("CC3E", 1u << 8),
       field("CC3P", 1u << 9, polarity), field("CC3NE", 1u << 10), field("CC3NP", 1u << 11, polarity),
       field("CC4E", 1u << 12), field("CC4P", 1u << 13, polarity), field("CC4NP", 1u << 15, polarity),
       field("CC5E", 1u << 16), field("CC5P", 1u << 17, polarity), field("CC6E", 1u << 20),
       field("CC6P", 1u << 21, polarity)})
      .after_write = [this](Reg&, std::uint32_t) { update_outputs(); };
  declare_counter();
  // PSC has no callback, so a new prescaler takes effect only through update_event.
  add(PSC, "PSC", 0, {field("PSC", kSixteenBits)});  // always buffered: taken at the next update event
  // With ARPE set, ARR waits for the next update event; otherwise it becomes the active period at
  // once, after rebasing at the old period.
  add(ARR, "ARR", kSixteenBits, {field("ARR", kSixteenBits)}).after_write = [this](Reg& r, std::uint32_t) {
    if (peek(CR1) & cr1::ARPE) return;
    rebase();
    arr_ = r.value;
    reschedule();
  };
  // Like PSC, RCR is read only when update_event reloads the repetition count.
  add(RCR, "RCR", 0, {field("REP", kSixteenBits)});
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    // The callback is shared by all six compare registers, each capturing its own channel index.
    auto taken = [this, ch](Reg& r, std::uint32_t) {
      if (preload(ch)) return;  // buffered: taken at the next update event
      // The mask drops CCR5's GC5Cx bits (29..31), so they never enter the compare value.
      ccr_[ch] = r.value & kSixteenBits;
      evaluate_references();
      update_outputs();
      reschedule();
    };
    const std::string name = "CCR" + std::to_string(ch + 1);
    if (ch == 4)
      add(ccr_offset(ch), name, 0,
          {field("CCR5", kSixteenBits), field("GC5C1", 1u << 29), field("GC5C2", 1u << 30), field("GC5C3", 1u << 31)})
          .after_write = taken;
    else
      add(ccr_offset(ch), name, 0, {field(name.c_str(), kSixteenBits)}).after_write = taken;
  }
  const Field level1{.locked_while = &bdtr_level1_};
  const Field level2{.locked_while = &bdtr_level2_};
  // MOE has no lock, so the outputs can always be switched on or off. OSSI and OSSR freeze from
  // level 2, and the other fields from level 1.
  add(BDTR, "BDTR", 0,
      {field("DTG", bdtr::DTG, level1), field("LOCK", bdtr::LOCK, {.locked_while = &lock_once_}),
       field("OSSI", bdtr::OSSI, level2), field("OSSR", bdtr::OSSR, level2), field("BKE", bdtr::BKE, level1),
       field("BKP", bdtr::BKP, level1), field("AOE", bdtr::AOE, level1), field("MOE", bdtr::MOE),
       field("BKF", bdtr::BKF, level1), field("BK2F", bdtr::BK2F, level1), field("BK2E", bdtr::BK2E, level1),
       field("BK2P", bdtr::BK2P, level1)})
      .after_write = [this](Reg&, std::uint32_t) {
    bdtr_written_ = true;
    update_outputs();
  };
  add(DCR, "DCR", 0, {field("DBA", kDcrDba), field("DBL", 0x1Fu << 8)});
  // DMAR reaches the register that DCR.DBA points at (the burst index stays 0 without a DMA).
  Reg& dmar = add(DMAR, "DMAR", 0, 0);
  // Peeking DMAR yields 0 rather than following DCR.
  peek_with(DMAR, [] { return 0u; });  // reading it reads another register
  dmar.on_read = [this](Reg&) {
    // DBA counts 32-bit words from the base. For example, DBA = 0x0D targets offset 0x34, which is
    // CCR1.
    const std::uint32_t target = (peek(DCR) & kDcrDba) * 4;
    std::uint32_t v = 0;
    // A DBA pointing at DMAR itself is skipped, which would otherwise recurse into this callback;
    // the read then returns 0.
    if (target != DMAR) RegisterBlock::read(target, 4, v);
    return v;
  };
  dmar.on_write = [this](Reg&, std::uint32_t w, std::uint32_t) {
    const std::uint32_t target = (peek(DCR) & kDcrDba) * 4;
    // The burst target is written as a whole word through the normal write path, so its fields,
    // locks and callbacks all apply.
    if (target != DMAR) RegisterBlock::write(target, 4, w);
  };
  declare_ccmr(CCMR3, "CCMR3", 4);
  add(OR, "OR", 0, {field("TIM1_ETR_ADC1_RMP", 3u << 0), field("TIM1_ETR_ADC4_RMP", 3u << 2)});
}

// Two channels per CCMR, the second 8 bits up; CCMR3's channels 5 and 6 are compare-only.
void AdvancedTimer::declare_ccmr(std::uint32_t offset, const char* name, unsigned first) {
  // a and b are the two 0-based channels of this CCMR, the second field set sitting
  // SECOND_CHANNEL_SHIFT bits higher.
  const unsigned a = first, b = first + 1;
  const unsigned s = ccmr::SECOND_CHANNEL_SHIFT;
  const std::string x = std::to_string(a + 1), y = std::to_string(b + 1);
  // Mode and preload fields share the channel's LOCK-level-3 lock.
  const Field mode_a{.locked_while = &mode_locks_[a]};
  const Field mode_b{.locked_while = &mode_locks_[b]};
  const Field compare_fields[] = {
      field("OC" + x + "FE", 1u << 2), field("OC" + x + "PE", ccmr::OCPE, mode_a),
      field("OC" + x + "M", ccmr::OCM, mode_a), field("OC" + x + "CE", 1u << 7),
      field("OC" + y + "FE", 1u << (2 + s)), field("OC" + y + "PE", ccmr::OCPE << s, mode_b),
      field("OC" + y + "M", ccmr::OCM << s, mode_b), field("OC" + y + "CE", 1u << (7 + s)),
      field("OC" + x + "M3", ccmr::OCM3, mode_a), field("OC" + y + "M3", ccmr::OCM3 << s, mode_b)};
  // Only CCMR1 and CCMR2 get CCxS fields, each locked while its channel's CCxE is set.
  Reg& r = first < 4 ? add(offset, name, 0,
                           {compare_fields[0], compare_fields[1], compare_fields[2], compare_fields[3],
                            compare_fields[4], compare_fields[5], compare_fields[6], compare_fields[7],
                            compare_fields[8], compare_fields[9],
                            field("CC" + x + "S", ccmr::CCS, {.locked_while = &direction_locks_[a]}),
                            field("CC" + y + "S", ccmr::CCS << s, {.locked_while = &direction_locks_[b]})})
                     : add(offset, name, 0,
                           {compare_fields[0], compare_fields[1], compare_fields[2], compare_fields[3],
                            compare_fields[4], compare_fields[5], compare_fields[6], compare_fields[7],
                            compare_fields[8], compare_fields[9]});
  r.after_write = [this, a, b](Reg&, std::uint32_t) {
    for (const unsigned ch : {a, b})
      if (!preload(ch)) ccr_[ch] = peek(tim1::ccr_offset(ch)) & kSixteenBits;  // unbuffered: active at once
    // A mode change can switch a channel into or out of forced or PWM mode, so references, pins
    // and the next event are all recomputed.
    evaluate_references();
    update_outputs();
    reschedule();
  };
}

void AdvancedTimer::declare_counter() {
  Reg& cnt = add(CNT, "CNT", 0, kSixteenBits);
  cnt.on_read = [this](Reg&) {
    // A running counter changes between events: a loop reading it is not a pure wait.
    if (running_ && bus_) bus_->note_unstable_read();
    std::uint32_t v = position().count;
    // With UIFREMAP, UIF (bit 0) is copied into bit 31 of the value read.
    if (peek(CR1) & cr1::UIFREMAP) v |= (peek(SR) & sr::UIF) << kUifCopyShift;
    return v;
  };
  cnt.on_write = [this](Reg&, std::uint32_t w, std::uint32_t lanes) {
    const std::uint32_t m = kSixteenBits & lanes;
    // Bytes outside the written lanes keep the current count. For example, count 0x1234 with only
    // the low lane written as 0x56 becomes 0x1256.
    on_cnt_write((position().count & ~m) | (w & m));
  };
}

}  // namespace torval::sim::chip
