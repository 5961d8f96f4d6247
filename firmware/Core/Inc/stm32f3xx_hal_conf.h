// Platform configuration of this board: oscillator frequencies, tick
// priority and flash prefetch.
#pragma once

#include <cstdint>

inline constexpr uint32_t HSE_VALUE = 8000000U;  // Hz; no crystal is fitted, HSE is never started
inline constexpr uint32_t HSE_STARTUP_TIMEOUT = 100U;  // ms
inline constexpr uint32_t HSI_VALUE = 8000000U;  // Hz; source of every clock on the board
inline constexpr uint32_t HSI_STARTUP_TIMEOUT = 5000U;  // ms
inline constexpr uint32_t LSI_VALUE = 40000U;  // Hz
inline constexpr uint32_t LSE_VALUE = 32768U;  // Hz
inline constexpr uint32_t LSE_STARTUP_TIMEOUT = 5000U;  // ms
inline constexpr uint32_t EXTERNAL_CLOCK_VALUE = 8000000U;  // Hz
inline constexpr uint32_t VDD_VALUE = 3300U;  // mV
inline constexpr uint32_t TICK_INT_PRIORITY = 0U;  // SysTick is the only interrupt
inline constexpr uint32_t USE_RTOS = 0U;
inline constexpr uint32_t PREFETCH_ENABLE = 1U;  // 2 wait states at 64 MHz
inline constexpr uint32_t INSTRUCTION_CACHE_ENABLE = 0U;
inline constexpr uint32_t DATA_CACHE_ENABLE = 0U;
