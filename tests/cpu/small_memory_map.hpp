// A small memory map of the chip's shape, for tests of the core's memory and exceptions that
// need no image.
#pragma once

#include "core/core_config.hpp"

namespace torval::sim::cpu::testing {

inline constexpr MemoryMap kSmallMap{
    .flash = {0x0800'0000u, 0x1000},
    .flash_alias = {0x0000'0000u, 0x1000},
    .sram = {0x2000'0000u, 0x1000},
    .ccm_sram = {0x1000'0000u, 0x400},
    .peripherals = {0x4000'0000u, 0x1000},
    .system = {0xE000'0000u, 0x0010'0000u},
    .return_trap = {0x3FFF'F000u, 0x1000},
};

}  // namespace torval::sim::cpu::testing
