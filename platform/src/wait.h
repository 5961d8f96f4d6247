// Time-outs on the millisecond tick, shared by the polled operations.
#pragma once

#include "stm32f3xx_hal.h"

namespace platform {

// True once more than `timeout` ms have passed since `start`; at once for a
// time-out of 0; never for HAL_MAX_DELAY.
bool expired(uint32_t start, uint32_t timeout);

// Polls until (reg & mask) == expected. False if the time-out expired and a
// last look still does not find the value.
bool wait_until(const stm32::reg32& reg, uint32_t mask, uint32_t expected, uint32_t start, uint32_t timeout);

// Frequency of SYSCLK as the clock registers set it now, in Hz.
uint32_t sysclk_hz();

}  // namespace platform
