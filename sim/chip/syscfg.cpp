#include "chip/syscfg.hpp"

#include <stdexcept>

namespace torval::sim::chip {

namespace {
using namespace syscfg;

// FPU_IE[4:0] are set out of reset (FPU exceptions other than inexact reach the interrupt
// controller); MEM_MODE reads 0 because the board boots from main flash.
constexpr std::uint32_t kCfgr1Reset = 0x7C000000;
// MEM_MODE, the DMA/trigger remaps, the fast-mode-plus drives, ENCODER_MODE, I2C3_FMP, FPU_IE.
constexpr std::uint32_t kCfgr1Writable = 0xFDFFF9E7;
constexpr std::uint32_t kCcmPages = 0xFFFF;      // one write-protect bit per 1 KB page of CCM SRAM
constexpr std::uint32_t kExticrFields = 0xFFFF;  // four 4-bit port selectors
constexpr std::uint32_t kCfgr2Locks = cfgr2::LOCKUP_LOCK | cfgr2::SRAM_PARITY_LOCK | cfgr2::PVD_LOCK;
constexpr std::uint32_t kCfgr4Writable = 0x00003FFF;  // ADC regular and injected trigger remaps
constexpr unsigned kExtiGpioLines = 16;
}  // namespace

Syscfg::Syscfg(const ClockTree& clocks) : GatedRegisterBlock("SYSCFG", clocks, ClockTree::Gate::SYSCFG) {
  add(CFGR1, "CFGR1", kCfgr1Reset, kCfgr1Writable);
  // Write protection of a CCM page is set by software and cleared only by a system reset.
  add(RCR, "RCR").on_write = [](Reg& r, std::uint32_t written, std::uint32_t lanes) {
    r.value |= written & lanes & kCcmPages;
  };
  add(EXTICR1, "EXTICR1", 0, kExticrFields);
  add(EXTICR2, "EXTICR2", 0, kExticrFields);
  add(EXTICR3, "EXTICR3", 0, kExticrFields);
  add(EXTICR4, "EXTICR4", 0, kExticrFields);
  // The locks are set-only until reset, the parity error flag is write-1-to-clear.
  add(CFGR2, "CFGR2").on_write = [](Reg& r, std::uint32_t written, std::uint32_t lanes) {
    const std::uint32_t w = written & lanes;
    r.value |= w & kCfgr2Locks;
    r.value = (r.value & ~(cfgr2::BYP_ADDR_PAR & lanes)) | (w & cfgr2::BYP_ADDR_PAR);
    r.value &= ~(w & cfgr2::SRAM_PEF);
  };
  add(CFGR4, "CFGR4", 0, kCfgr4Writable);
}

unsigned Syscfg::exti_port(unsigned line) const {
  if (line >= kExtiGpioLines) throw std::out_of_range("EXTI line " + std::to_string(line) + " has no port selector");
  const std::uint32_t word = peek(EXTICR1 + 4 * (line / kExtiLinesPerRegister));
  const unsigned shift = kExtiFieldBits * (line % kExtiLinesPerRegister);
  return (word >> shift) & ((1u << kExtiFieldBits) - 1);
}

}  // namespace torval::sim::chip
