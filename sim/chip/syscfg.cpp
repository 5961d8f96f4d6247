#include "chip/syscfg.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace torval::sim::chip {

namespace {
using namespace syscfg;

// FPU_IE[4:0] are set out of reset (FPU exceptions other than inexact reach the interrupt
// controller); MEM_MODE reads 0 because the board boots from main flash.
constexpr std::uint32_t kCfgr1Reset = 0x7C000000;
// MEM_MODE, the DMA/trigger remaps, the fast-mode-plus drives, ENCODER_MODE, I2C3_FMP, FPU_IE.
constexpr std::uint32_t kCfgr1Writable = 0xFDFFF9E7;
constexpr std::uint32_t kCcmPages = 0xFFFF;      // one write-protect bit per 1 KB page of CCM SRAM
constexpr std::uint32_t kCfgr4Writable = 0x00003FFF;  // ADC regular and injected trigger remaps
}  // namespace

Syscfg::Syscfg(const ClockTree& clocks) : GatedRegisterBlock("SYSCFG", clocks, ClockTree::Gate::SYSCFG) {
  add(CFGR1, "CFGR1", kCfgr1Reset, kCfgr1Writable);
  // Write protection of a CCM page is set by software and cleared only by a system reset.
  add(RCR, "RCR", 0, {field("PAGE_WP", kCcmPages, {.access = Access::SetOnly})});
  // EXTICRn selects the port of lines 4(n-1) to 4(n-1)+3, four bits each.
  constexpr std::uint32_t kPortSelector = (1u << kExtiFieldBits) - 1;
  for (unsigned n = 0; n < kExtiLines / kExtiLinesPerRegister; ++n) {
    std::vector<Field> lines;
    for (unsigned i = 0; i < kExtiLinesPerRegister; ++i)
      lines.push_back(field("EXTI" + std::to_string(kExtiLinesPerRegister * n + i), kPortSelector << (kExtiFieldBits * i)));
    add(EXTICR1 + 4 * n, "EXTICR" + std::to_string(n + 1), 0, lines).after_write = [this](Reg&, std::uint32_t) {
      refresh_selection();
      exti_select_changed_.emit();
    };
  }
  // The locks hold until reset.
  const Field until_reset{.access = Access::SetOnly};
  add(CFGR2, "CFGR2", 0,
      {field("LOCKUP_LOCK", cfgr2::LOCKUP_LOCK, until_reset), field("SRAM_PARITY_LOCK", cfgr2::SRAM_PARITY_LOCK, until_reset),
       field("PVD_LOCK", cfgr2::PVD_LOCK, until_reset), field("BYP_ADDR_PAR", cfgr2::BYP_ADDR_PAR),
       field("SRAM_PEF", cfgr2::SRAM_PEF, {.access = Access::WriteOneToClear})});
  add(CFGR4, "CFGR4", 0, kCfgr4Writable);
}

void Syscfg::no_selector(unsigned line) {
  throw std::out_of_range("EXTI line " + std::to_string(line) + " has no port selector");
}

void Syscfg::refresh_selection() {
  constexpr unsigned kRegisterBits = kExtiFieldBits * kExtiLinesPerRegister;
  std::uint64_t selection = 0;
  for (unsigned n = 0; n < kExtiLines / kExtiLinesPerRegister; ++n)
    selection |= std::uint64_t{peek(EXTICR1 + 4 * n) & ((1u << kRegisterBits) - 1)} << (kRegisterBits * n);
  selection_ = selection;
}

void Syscfg::reset() {
  GatedRegisterBlock::reset();
  refresh_selection();
}

}  // namespace torval::sim::chip
