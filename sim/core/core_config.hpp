// What a chip tells its Cortex-M core about itself: where its memories and bus windows lie,
// and how many device interrupt lines its NVIC has. The core holds no chip's numbers.
#pragma once

#include <cstdint>

namespace torval::sim {

struct Region {
  std::uint32_t base;
  std::uint32_t size;

  // True when [address, address + length) lies inside the region.
  constexpr bool contains(std::uint32_t address, std::uint32_t length = 1) const {
    return address >= base && length <= size && address - base <= size - length;
  }
  constexpr std::uint64_t end() const { return std::uint64_t{base} + size; }
};

// The address map as the core sees it: the memories it owns, and the windows it forwards to
// the peripheral bus.
struct MemoryMap {
  Region flash;
  // The flash as it also answers at the boot address, where the core fetches its vectors.
  Region flash_alias;
  Region sram;
  Region ccm_sram;
  Region peripherals;
  // The private peripheral bus: SysTick, NVIC, SCB, FPU control, debug units.
  Region system;
  // A page of nothing, reserved on the chip, where a host-made call returns to.
  Region return_trap;
};

struct CoreConfig {
  MemoryMap memory;
  unsigned irq_count;  // device interrupt lines, IRQ 0 to irq_count - 1
};

// Erased flash reads as all ones.
inline constexpr std::uint8_t kErasedFlashByte = 0xFF;

}  // namespace torval::sim
