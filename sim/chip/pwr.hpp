// The power controller (PWR at 0x40007000): control and status registers.
//
// The board never sleeps, so low-power modes and the voltage detector are registers only;
// what other models need from it is the backup-domain write enable (DBP) that guards
// the RCC's BDCR.
#pragma once

#include <cstdint>

#include "chip/gated_register_block.hpp"

namespace torval::sim::chip {

namespace pwr {
constexpr std::uint32_t kBase = 0x40007000;
constexpr std::uint32_t kSize = 0x400;

constexpr std::uint32_t CR = 0x00;
constexpr std::uint32_t CSR = 0x04;

namespace cr {
constexpr std::uint32_t LPDS = 1u << 0;
constexpr std::uint32_t PDDS = 1u << 1;
constexpr std::uint32_t CWUF = 1u << 2;
constexpr std::uint32_t CSBF = 1u << 3;
constexpr std::uint32_t PVDE = 1u << 4;
constexpr std::uint32_t PLS = 0x7u << 5;
constexpr std::uint32_t DBP = 1u << 8;
}  // namespace cr

namespace csr {
constexpr std::uint32_t WUF = 1u << 0;
constexpr std::uint32_t SBF = 1u << 1;
constexpr std::uint32_t PVDO = 1u << 2;
constexpr std::uint32_t VREFINTRDYF = 1u << 3;
constexpr std::uint32_t EWUP1 = 1u << 8;
constexpr std::uint32_t EWUP2 = 1u << 9;
constexpr std::uint32_t EWUP3 = 1u << 10;
}  // namespace csr
}  // namespace pwr

class Pwr : public GatedRegisterBlock {
 public:
  explicit Pwr(const ClockTree& clocks);

  // PWR_CR.DBP: the RTC and backup registers (and RCC_BDCR) accept writes.
  bool backup_domain_writable() const { return (peek(pwr::CR) & pwr::cr::DBP) != 0; }
};

}  // namespace torval::sim::chip
