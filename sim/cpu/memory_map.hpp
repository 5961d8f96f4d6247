// The STM32F303RE address map as the core sees it: the memories the CPU owns, and the
// windows that it forwards to the peripheral bus.
#pragma once

#include <cstdint>

namespace torval::sim::cpu {

struct Region {
  std::uint32_t base;
  std::uint32_t size;

  // True when [address, address + length) lies inside the region.
  constexpr bool contains(std::uint32_t address, std::uint32_t length = 1) const {
    return address >= base && length <= size && address - base <= size - length;
  }
  constexpr std::uint64_t end() const { return std::uint64_t{base} + size; }
};

inline constexpr Region kFlash{0x0800'0000u, 512u * 1024u};
// Boot from main flash: the flash also answers at address 0, where the core fetches its vectors.
inline constexpr Region kFlashAlias{0x0000'0000u, kFlash.size};
inline constexpr Region kSram{0x2000'0000u, 64u * 1024u};
inline constexpr Region kCcmSram{0x1000'0000u, 16u * 1024u};
inline constexpr Region kPeripherals{0x4000'0000u, 0x2000'0000u};
// The private peripheral bus: SysTick, NVIC, SCB, FPU control, debug units.
inline constexpr Region kSystem{0xE000'0000u, 0x0010'0000u};

// A page of nothing, reserved on this chip, where a host-made call returns to.
inline constexpr Region kReturnTrap{0x3FFF'F000u, 0x1000u};

// Erased flash reads as all ones.
inline constexpr std::uint8_t kErasedFlashByte = 0xFF;

}  // namespace torval::sim::cpu
