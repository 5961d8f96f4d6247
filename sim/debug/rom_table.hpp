// The debug components' identification as the AHB-AP finds them: the ROM table at
// 0xE00FF000 lists the System Control Space, DWT, FPB, ITM and TPIU (no ETM on this chip),
// and each component's last 48 bytes hold its peripheral and component ID registers. The MCU
// debug block (DBGMCU) and the device's flash-size register sit beside them.
#pragma once

#include <cstdint>
#include <optional>

namespace torval::sim::debug {

constexpr std::uint32_t kDbgmcuBase = 0xE0042000;
constexpr std::uint32_t kDbgmcuIdcode = 0x10016446;  // REV_ID 0x1001 (revision Z), DEV_ID 0x446: STM32F303xD/E
constexpr std::uint32_t kFlashSizeRegister = 0x1FFFF7CC;
constexpr std::uint16_t kFlashSizeKib = 512;

// Identification words (ROM table, PIDR/CIDR of the components) and the read-as-zero space
// of the ITM and TPIU, by word address; nothing for addresses it does not cover.
std::optional<std::uint32_t> identification_word(std::uint32_t address);

// DBGMCU: IDCODE (read-only), CR and the two freeze registers.
class Dbgmcu {
 public:
  static bool owns(std::uint32_t address) { return address >= kDbgmcuBase && address < kDbgmcuBase + 0x10; }
  std::uint32_t read(std::uint32_t address) const;
  void write(std::uint32_t address, std::uint32_t value);
  void power_on_reset() { cr_ = apb1_freeze_ = apb2_freeze_ = 0; }

 private:
  std::uint32_t cr_ = 0, apb1_freeze_ = 0, apb2_freeze_ = 0;
};

}  // namespace torval::sim::debug
