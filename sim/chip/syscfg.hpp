// System configuration controller (SYSCFG at 0x40010000): memory remap and I/O options,
// CCM SRAM write protection, the EXTI line multiplexer and the safety locks.
//
// The comparator and operational-amplifier control registers that share this block are
// not modelled; an access to them is logged as unimplemented.
#pragma once

#include <cstdint>

#include "chip/gated_register_block.hpp"

namespace torval::sim::chip {

namespace syscfg {
constexpr std::uint32_t kBase = 0x40010000;
constexpr std::uint32_t kSize = 0x400;

constexpr std::uint32_t CFGR1 = 0x00;
constexpr std::uint32_t RCR = 0x04;
constexpr std::uint32_t EXTICR1 = 0x08;
constexpr std::uint32_t EXTICR2 = 0x0C;
constexpr std::uint32_t EXTICR3 = 0x10;
constexpr std::uint32_t EXTICR4 = 0x14;
constexpr std::uint32_t CFGR2 = 0x18;
constexpr std::uint32_t CFGR4 = 0x48;

namespace cfgr2 {
constexpr std::uint32_t LOCKUP_LOCK = 1u << 0;
constexpr std::uint32_t SRAM_PARITY_LOCK = 1u << 1;
constexpr std::uint32_t PVD_LOCK = 1u << 2;
constexpr std::uint32_t BYP_ADDR_PAR = 1u << 4;
constexpr std::uint32_t SRAM_PEF = 1u << 8;
}  // namespace cfgr2

constexpr unsigned kExtiLinesPerRegister = 4;
constexpr unsigned kExtiFieldBits = 4;
constexpr unsigned kExtiLines = 16;  // the lines EXTICR selects a port for
}  // namespace syscfg

class Syscfg : public GatedRegisterBlock {
 public:
  explicit Syscfg(const ClockTree& clocks);

  // Port whose pin n drives EXTI line n (0 = port A, 1 = B, ...), for lines 0 to 15. Asked at
  // every input edge of every port.
  unsigned exti_port(unsigned line) const {
    if (line >= syscfg::kExtiLines) no_selector(line);
    return static_cast<unsigned>(selection_ >> (syscfg::kExtiFieldBits * line)) & ((1u << syscfg::kExtiFieldBits) - 1);
  }
  // Back to reset values.
  void reset();
  // Called after an EXTICR selection changed.
  void on_exti_select_changed(Signal<>::Slot cb) { exti_select_changed_.subscribe(std::move(cb)); }

 private:
  [[noreturn]] static void no_selector(unsigned line);
  // Copies the four EXTICR registers into selection_; called whenever they change.
  void refresh_selection();

  Signal<> exti_select_changed_;
  std::uint64_t selection_ = 0;  // EXTICR1 to EXTICR4, four bits per line from line 0 up
};

}  // namespace torval::sim::chip
