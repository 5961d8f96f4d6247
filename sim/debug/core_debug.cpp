/*
 * Models the Cortex-M debug registers on the bus: the halt and control register, register transfer
 * and data, exception and monitor control, the fault status register, the flash patch unit and the
 * data watchpoint unit. Writes to FPB and DWT comparators are turned into breakpoints and
 * watchpoints on the core. The breakpoints_ and watches_ lists record what was last handed to the
 * core, so each sync adds and removes only the differences. The core reports its stops and resets
 * through core_stopped and system_reset, and those calls set the halt state and the sticky DFSR
 * reasons that the adapter reads back.
 */
#include "debug/core_debug.hpp"

#include <algorithm>
#include <utility>

namespace torval::sim::debug {

namespace {
using cpu::Reg;

// Only these DHCSR bits are kept from a keyed write; everything else read back from DHCSR comes
// from status.
constexpr std::uint32_t kControlBits = dhcsr::C_DEBUGEN | dhcsr::C_HALT | dhcsr::C_STEP | dhcsr::C_MASKINTS |
                                       dhcsr::C_SNAPSTALL;
// Only the bits in this mask are stored; all other DEMCR bits read as 0.
constexpr std::uint32_t kDemcrWritable = 0x010F07F1;
// DFSR's reason bits are write-one-to-clear.
constexpr std::uint32_t kDfsrBits = 0x1F;

// DCRSR.
constexpr std::uint32_t kRegWnR = 1u << 16;
constexpr std::uint32_t kRegSel = 0x7F;
// Selector 20 packs four registers one byte each, PRIMASK lowest and CONTROL highest.
constexpr std::uint32_t kSelSpecial = 20;  // CONTROL, FAULTMASK, BASEPRI, PRIMASK in one word
constexpr std::uint32_t kSelFpscr = 33;
// Selectors 64 to 95 select S0 to S31.
constexpr std::uint32_t kSelFirstS = 64;
constexpr unsigned kSingles = 32;

// FPB (revision 1): FP_CTRL, FP_REMAP, then the comparators.
constexpr std::uint32_t kFpCtrl = 0x0;
constexpr std::uint32_t kFpRemap = 0x4;
constexpr std::uint32_t kFpComp0 = 0x8;
constexpr std::uint32_t kFpEnable = 1u << 0;
constexpr std::uint32_t kFpKey = 1u << 1;
// The comparator's address field; clearing bits 0 and 1 gives the word that REPLACE chooses
// half-words of.
constexpr std::uint32_t kFpCompAddress = 0x1FFFFFFC;
constexpr unsigned kFpReplaceShift = 30;
constexpr std::uint32_t kFpReplaceUpper = 2;

// DWT: CTRL, CYCCNT, and comparators of four words from 0x20.
constexpr std::uint32_t kDwtCtrl = 0x0;
constexpr std::uint32_t kDwtCyccnt = 0x4;
constexpr std::uint32_t kDwtComp0 = 0x20;
constexpr std::uint32_t kDwtStride = 0x10;
constexpr std::uint32_t kDwtCycCntEna = 1u << 0;
constexpr unsigned kDwtNumCompShift = 28;
constexpr std::uint32_t kDwtMatched = 1u << 24;
constexpr std::uint32_t kDwtFunction = 0xF;
constexpr std::uint32_t kDwtMaskBits = 0x1F;
constexpr std::uint32_t kDwtFunctionRead = 5, kDwtFunctionWrite = 6, kDwtFunctionAccess = 7;

// Any address in the first 4 KB after the FPB base goes to the FPB, and every other address not
// matched by the switch goes to the DWT. Callers are expected to check owns() first.
constexpr std::uint32_t kBlock = 0x1000;
}  // namespace

// The FPB range ends after its last comparator word, and the DWT range ends after the last
// comparator's 16-byte group.
bool CoreDebug::owns(std::uint32_t address) {
  return address == kDhcsr || address == kDcrsr || address == kDcrdr || address == kDemcr || address == kDfsr ||
         (address >= kFpbBase && address < kFpbBase + kFpComp0 + 4 * (kCodeComparators + kLiteralComparators)) ||
         (address >= kDwtBase && address < kDwtBase + kDwtComp0 + kDwtStride * kDwtComparators);
}

void CoreDebug::power_on_reset() {
  // The core's breakpoints and watchpoints are removed before the lists that record them are
  // cleared, so nothing stays installed without being recorded.
  release_points();
  // The core is released before bkpt_halt_ is cleared; otherwise it would stay stopped with
  // nothing left to release it.
  if (bkpt_halt_) core_.release_breakpoint_halt();
  control_ = 0;
  halted_ = bkpt_halt_ = reset_seen_ = retired_ = false;
  dcrdr_ = demcr_ = dfsr_ = 0;
  fpb_enabled_ = false;
  fp_comp_.fill(0);
  cyccnt_enabled_ = false;
  dwt_.fill({});
}

std::uint32_t CoreDebug::read(std::uint32_t address) {
  switch (address) {
    case kDhcsr: {
      const auto state = core_.state();
      // S_REGRDY is always set because transfer() completes at once.
      std::uint32_t v = control_ | dhcsr::S_REGRDY;
      if (halted_) v |= dhcsr::S_HALT;
      if (state == cpu::CoreState::Sleeping) v |= dhcsr::S_SLEEP;
      if (state == cpu::CoreState::Lockup) v |= dhcsr::S_LOCKUP;
      // A core that is not halted retires instructions all the time, even when the board's
      // time stands still while the adapter is served.
      if (std::exchange(retired_, false) || !halted_) v |= dhcsr::S_RETIRE_ST;
      // The reset and retire flags are sticky until DHCSR is read, and reading clears them.
      if (std::exchange(reset_seen_, false)) v |= dhcsr::S_RESET_ST;
      return v;
    }
    // DCRSR is write-only here, and reading it has no effect.
    case kDcrsr: return 0;
    case kDcrdr: return dcrdr_;
    case kDemcr: return demcr_;
    case kDfsr: return dfsr_;
    default: break;
  }
  if (address >= kFpbBase && address < kFpbBase + kBlock) return read_fpb(address - kFpbBase);
  return read_dwt(address - kDwtBase);
}

void CoreDebug::write(std::uint32_t address, std::uint32_t value) {
  switch (address) {
    case kDhcsr: write_dhcsr(value); return;
    case kDcrsr: transfer(value); return;
    case kDcrdr: dcrdr_ = value; return;
    case kDemcr: demcr_ = value & kDemcrWritable; return;
    // A set bit in the value clears that reason; for example, DFSR 0x3 written with 0x1 leaves
    // 0x2.
    case kDfsr: dfsr_ &= ~(value & kDfsrBits); return;
    default: break;
  }
  if (address >= kFpbBase && address < kFpbBase + kBlock)
    write_fpb(address - kFpbBase, value);
  else
    write_dwt(address - kDwtBase, value);
}

void CoreDebug::write_dhcsr(std::uint32_t value) {
  // The upper half-word must carry the key, or the whole write is ignored.
  if ((value & 0xFFFF0000u) != dhcsr::KEY) return;  // writes without the key are ignored
  control_ = value & kControlBits;
  // Turning debug off drops every control bit and lets a halted core run.
  if (!debug_enabled()) {
    control_ = 0;
    if (halted_) resume();
    return;
  }
  if (control_ & dhcsr::C_HALT) {
    if (!halted_) enter_halt(dfsr::HALTED);
    return;
  }
  // A write that neither halts nor touches a halted core changes nothing beyond control_.
  if (!halted_) return;
  if (control_ & dhcsr::C_STEP) {
    // The core is released from a breakpoint stop first, so the step can execute the instruction
    // it is stopped at.
    if (bkpt_halt_) {
      core_.release_breakpoint_halt();
      bkpt_halt_ = false;
    }
    // The event is cleared before stepping, so the event read afterwards comes only from this
    // step. The core stays halted and DFSR records why.
    core_.clear_debug_event();
    core_.step();
    retired_ = true;
    const auto& e = core_.debug_event();
    std::uint32_t why = dfsr::HALTED;
    if (e && e->kind == cpu::DebugEvent::Kind::Watchpoint) why |= dfsr::DWTTRAP;
    // If the stepped instruction stops the core at a breakpoint, the next step or resume must
    // release that stop.
    if (core_.state() == cpu::CoreState::Breakpoint) {
      bkpt_halt_ = true;
      why |= dfsr::BKPT;
    }
    core_.clear_debug_event();
    dfsr_ |= why;
    return;
  }
  // A comparator on the instruction the core would resume at matches before it runs.
  const std::uint32_t at = core_.pc() & ~1u;
  // Resuming onto an enabled FPB address halts again with BKPT, and no instruction runs.
  if (std::find(breakpoints_.begin(), breakpoints_.end(), at) != breakpoints_.end()) {
    control_ |= dhcsr::C_HALT;
    dfsr_ |= dfsr::BKPT;
    return;
  }
  resume();
}

void CoreDebug::enter_halt(std::uint32_t reason) {
  halted_ = true;
  control_ |= dhcsr::C_HALT;
  // DFSR reasons accumulate until they are written back as ones.
  dfsr_ |= reason;
}

void CoreDebug::resume() {
  halted_ = false;
  control_ &= ~dhcsr::C_HALT;
  if (bkpt_halt_) core_.release_breakpoint_halt();
  bkpt_halt_ = false;
}

void CoreDebug::core_stopped(bool bkpt, bool firmware_halt) {
  // With debug disabled, core stops leave the debug state unchanged.
  if (!debug_enabled()) return;
  if (bkpt) {
    bkpt_halt_ = true;
    enter_halt(dfsr::BKPT);
    return;
  }
  if (firmware_halt) {
    enter_halt(dfsr::HALTED);
    return;
  }
  const auto& e = core_.debug_event();
  if (!e) return;
  switch (e->kind) {
    case cpu::DebugEvent::Kind::Breakpoint:
      enter_halt(dfsr::BKPT);
      break;
    case cpu::DebugEvent::Kind::Watchpoint:
      for (const Watch& w : watches_)
        if (e->data_address >= w.address && e->data_address - w.address < w.length) dwt_[w.comparator].matched = true;
      enter_halt(dfsr::DWTTRAP);
      break;
    case cpu::DebugEvent::Kind::Step:
      enter_halt(dfsr::HALTED);
      break;
    case cpu::DebugEvent::Kind::Halt:
      break;  // the debug port's own pause, to serve the adapter
  }
}

void CoreDebug::system_reset() {
  reset_seen_ = true;
  bkpt_halt_ = false;
  halted_ = false;
  control_ &= ~dhcsr::C_HALT;
  // A vector catch on core reset halts again right away, recorded as VCATCH.
  if (debug_enabled() && (demcr_ & demcr::VC_CORERESET)) enter_halt(dfsr::VCATCH);
}

void CoreDebug::transfer(std::uint32_t dcrsr) {
  // Transfers are ignored while the core runs; DCRDR keeps its value.
  if (!halted_) return;  // unpredictable outside debug state: ignored
  const std::uint32_t sel = dcrsr & kRegSel;
  const bool write = dcrsr & kRegWnR;
  auto access = [&](Reg r) {
    if (write)
      core_.set_reg(r, dcrdr_);
    else
      dcrdr_ = core_.reg(r);
  };
  // Selectors 0 to 15 map directly onto Reg's first sixteen entries, r0 to pc.
  if (sel <= 15) {
    access(static_cast<Reg>(sel));
  } else if (sel == 16) {
    access(Reg::Xpsr);
  } else if (sel == 17) {
    access(Reg::Msp);
  } else if (sel == 18) {
    access(Reg::Psp);
  } else if (sel == kSelSpecial) {
    if (write) {
      core_.set_reg(Reg::Primask, dcrdr_ & 0xFF);
      core_.set_reg(Reg::Basepri, (dcrdr_ >> 8) & 0xFF);
      core_.set_reg(Reg::Faultmask, (dcrdr_ >> 16) & 0xFF);
      core_.set_reg(Reg::Control, (dcrdr_ >> 24) & 0xFF);
    } else {
      // For example, PRIMASK 1 and BASEPRI 0x20 pack to 0x00002001.
      dcrdr_ = (core_.reg(Reg::Primask) & 0xFF) | (core_.reg(Reg::Basepri) & 0xFF) << 8 |
               (core_.reg(Reg::Faultmask) & 0xFF) << 16 | (core_.reg(Reg::Control) & 0xFF) << 24;
    }
  } else if (sel == kSelFpscr) {
    access(Reg::Fpscr);
  } else if (sel >= kSelFirstS && sel < kSelFirstS + kSingles) {
    if (write)
      core_.set_fp_reg(sel - kSelFirstS, dcrdr_);
    else
      dcrdr_ = core_.fp_reg(sel - kSelFirstS);
  }
}

std::uint32_t CoreDebug::read_fpb(std::uint32_t offset) const {
  if (offset == kFpCtrl)
    return (kCodeComparators << 4) | (kLiteralComparators << 8) | (fpb_enabled_ ? kFpEnable : 0);
  if (offset == kFpRemap) return 0;  // no remapping to SRAM
  // Offset 0x8 is comparator 0, so offset 0x10, for example, is comparator 2.
  return fp_comp_[(offset - kFpComp0) / 4];
}

void CoreDebug::write_fpb(std::uint32_t offset, std::uint32_t value) {
  if (offset == kFpCtrl) {
    // ENABLE changes only when KEY is written as 1 in the same write.
    if (value & kFpKey) fpb_enabled_ = value & kFpEnable;
  } else if (offset >= kFpComp0) {
    fp_comp_[(offset - kFpComp0) / 4] = value;
  }
  // Every FPB write resyncs, including one to FP_REMAP, which stores nothing.
  sync_breakpoints();
}

void CoreDebug::sync_breakpoints() {
  std::vector<std::uint32_t> wanted;
  if (fpb_enabled_) {
    for (unsigned n = 0; n < kCodeComparators; ++n) {
      const std::uint32_t c = fp_comp_[n];
      const std::uint32_t replace = c >> kFpReplaceShift;
      // Disabled comparators and REPLACE 0 make no breakpoint. Literal comparators past the code
      // ones are never read here.
      if (!(c & kFpEnable) || replace == 0) continue;
      const std::uint32_t base = c & kFpCompAddress;
      // REPLACE picks the lower half-word, the upper one, or both.
      if (replace != kFpReplaceUpper) wanted.push_back(base);
      // For example, comparator 0xC0000101 has REPLACE 3 and base 0x100, so it gives breakpoints
      // at 0x100 and 0x102.
      if (replace != 1) wanted.push_back(base + 2);
    }
  }
  // Only addresses that changed are removed from or added to the core, and the new list replaces
  // the old one.
  for (const std::uint32_t b : breakpoints_)
    if (std::find(wanted.begin(), wanted.end(), b) == wanted.end()) core_.remove_breakpoint(b);
  for (const std::uint32_t b : wanted)
    if (std::find(breakpoints_.begin(), breakpoints_.end(), b) == breakpoints_.end()) core_.add_breakpoint(b);
  breakpoints_ = std::move(wanted);
}

std::uint32_t CoreDebug::read_dwt(std::uint32_t offset) {
  if (offset == kDwtCtrl) return (kDwtComparators << kDwtNumCompShift) | (cyccnt_enabled_ ? kDwtCycCntEna : 0);
  // The count is cycles since the base, truncated to 32 bits, so it wraps; it reads 0 while the
  // counter is off.
  if (offset == kDwtCyccnt) return cyccnt_enabled_ ? static_cast<std::uint32_t>(core_.cycles() - cyccnt_base_) : 0;
  // Offsets between CYCCNT and the first comparator read 0.
  if (offset < kDwtComp0) return 0;
  Comparator& c = dwt_[(offset - kDwtComp0) / kDwtStride];
  // Within each 16-byte group, COMP is at +0, MASK at +4 and FUNCTION at +8.
  switch ((offset - kDwtComp0) % kDwtStride) {
    case 0x0: return c.comp;
    case 0x4: return c.mask;
    case 0x8: return c.function | (std::exchange(c.matched, false) ? kDwtMatched : 0);  // MATCHED clears on read
    default: return 0;
  }
}

void CoreDebug::write_dwt(std::uint32_t offset, std::uint32_t value) {
  if (offset == kDwtCtrl) {
    const bool on = value & kDwtCycCntEna;
    // Turning the counter on restarts it from 0; turning it off keeps the base, but the next
    // enable resets it anyway.
    if (on && !cyccnt_enabled_) cyccnt_base_ = core_.cycles();
    cyccnt_enabled_ = on;
    return;
  }
  if (offset == kDwtCyccnt) {
    // The next read returns the written value plus the cycles since; for example, a write of 50 at
    // cycle 1000 reads 60 at cycle 1010.
    cyccnt_base_ = core_.cycles() - value;
    return;
  }
  if (offset < kDwtComp0) return;
  Comparator& c = dwt_[(offset - kDwtComp0) / kDwtStride];
  switch ((offset - kDwtComp0) % kDwtStride) {
    case 0x0: c.comp = value; break;
    case 0x4: c.mask = value & kDwtMaskBits; break;
    case 0x8: c.function = value & kDwtFunction; break;
    // A write to an unused offset in the group returns before resyncing.
    default: return;
  }
  sync_watchpoints();
}

void CoreDebug::sync_watchpoints() {
  std::vector<Watch> wanted;
  for (unsigned n = 0; n < kDwtComparators; ++n) {
    const Comparator& c = dwt_[n];
    // Only FUNCTION 5, 6 and 7 (read, write, access) make a watchpoint; any other value leaves the
    // comparator inactive.
    if (c.function < kDwtFunctionRead || c.function > kDwtFunctionAccess) continue;
    // MASK is the range size as a power of two, capped at 2^31, and COMP is aligned down to it;
    // for example, COMP 0x20000013 with MASK 3 watches 8 bytes from 0x20000010.
    const std::uint32_t length = 1u << std::min<std::uint32_t>(c.mask, 31);
    const auto kind = c.function == kDwtFunctionRead    ? cpu::WatchKind::Read
                      : c.function == kDwtFunctionWrite ? cpu::WatchKind::Write
                                                        : cpu::WatchKind::Access;
    wanted.push_back({c.comp & ~(length - 1), length, kind, n});
  }
  // Watches are matched by address, length and kind, not by comparator, so two comparators with
  // the same range count as one for the core.
  const auto same = [](const Watch& a, const Watch& b) {
    return a.address == b.address && a.length == b.length && a.kind == b.kind;
  };
  for (const Watch& w : watches_)
    if (std::none_of(wanted.begin(), wanted.end(), [&](const Watch& x) { return same(x, w); }))
      core_.remove_watchpoint(w.address, w.length, w.kind);
  for (const Watch& w : wanted)
    if (std::none_of(watches_.begin(), watches_.end(), [&](const Watch& x) { return same(x, w); }))
      core_.add_watchpoint(w.address, w.length, w.kind);
  watches_ = std::move(wanted);
}

void CoreDebug::release_points() {
  // Every recorded point is removed from the core and then forgotten, leaving both sides empty.
  for (const std::uint32_t b : breakpoints_) core_.remove_breakpoint(b);
  breakpoints_.clear();
  for (const Watch& w : watches_) core_.remove_watchpoint(w.address, w.length, w.kind);
  watches_.clear();
}

}  // namespace torval::sim::debug
