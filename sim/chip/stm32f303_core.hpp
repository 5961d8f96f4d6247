// What the STM32F303RE gives its Cortex-M4F core: its address map and its 85 interrupt lines.
#pragma once

#include "core/core_config.hpp"

namespace torval::sim::chip {

inline constexpr CoreConfig kStm32f303Core{
    .memory =
        {
            .flash = {0x0800'0000u, 512u * 1024u},
            // Boot from main flash: it also answers at address 0.
            .flash_alias = {0x0000'0000u, 512u * 1024u},
            .sram = {0x2000'0000u, 64u * 1024u},
            .ccm_sram = {0x1000'0000u, 16u * 1024u},
            .peripherals = {0x4000'0000u, 0x2000'0000u},
            .system = {0xE000'0000u, 0x0010'0000u},
            .return_trap = {0x3FFF'F000u, 0x1000u},
        },
    .irq_count = 85,  // IRQ 0 to 84
};

}  // namespace torval::sim::chip
