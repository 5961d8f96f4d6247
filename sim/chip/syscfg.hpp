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
}  // namespace syscfg

class Syscfg : public GatedRegisterBlock {
 public:
  explicit Syscfg(const ClockTree& clocks);

  // Port whose pin n drives EXTI line n (0 = port A, 1 = B, ...), for lines 0 to 15.
  unsigned exti_port(unsigned line) const;
  // Called after an EXTICR selection changed.
  void on_exti_select_changed(Signal<>::Slot cb) { exti_select_changed_.subscribe(std::move(cb)); }

 private:
  Signal<> exti_select_changed_;
};

}  // namespace torval::sim::chip
