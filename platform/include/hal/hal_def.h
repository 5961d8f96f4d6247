// Common HAL types, the millisecond tick and the core services.
#pragma once

#include <cstdint>

#include "stm32f303_regs.h"

enum HAL_StatusTypeDef : uint32_t {
    HAL_OK = 0x00U,
    HAL_ERROR = 0x01U,
    HAL_BUSY = 0x02U,
    HAL_TIMEOUT = 0x03U,
};

enum HAL_LockTypeDef : uint8_t {
    HAL_UNLOCKED = 0x00U,
    HAL_LOCKED = 0x01U,
};

enum FunctionalState : uint32_t {
    DISABLE = 0U,
    ENABLE = 1U,
};

// Tick period in milliseconds, also the amount added per tick.
enum HAL_TickFreqTypeDef : uint8_t {
    HAL_TICK_FREQ_10HZ = 100U,
    HAL_TICK_FREQ_100HZ = 10U,
    HAL_TICK_FREQ_1KHZ = 1U,
    HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ,
};

// A time-out of this value waits without limit.
inline constexpr uint32_t HAL_MAX_DELAY = 0xFFFFFFFFU;

// Priority grouping: the value is the PRIGROUP field of AIRCR.
inline constexpr uint32_t NVIC_PRIORITYGROUP_0 = 0x7U;  // 0 pre-emption bits, 4 sub-priority bits
inline constexpr uint32_t NVIC_PRIORITYGROUP_1 = 0x6U;
inline constexpr uint32_t NVIC_PRIORITYGROUP_2 = 0x5U;
inline constexpr uint32_t NVIC_PRIORITYGROUP_3 = 0x4U;
inline constexpr uint32_t NVIC_PRIORITYGROUP_4 = 0x3U;  // 4 pre-emption bits, 0 sub-priority bits

// Masks every interrupt of configurable priority (sets PRIMASK).
inline void __disable_irq() { __asm volatile("cpsid i" ::: "memory"); }

extern "C" {
// Provided by the program's early system set-up unit (system_stm32f3xx).
extern uint32_t SystemCoreClock;  // HCLK in Hz
extern const uint8_t AHBPrescTable[16];
extern const uint8_t APBPrescTable[8];
void SystemInit(void);

// Tick state: uwTick is written by the SysTick handler only and read whole.
extern volatile uint32_t uwTick;
extern uint32_t uwTickPrio;
extern HAL_TickFreqTypeDef uwTickFreq;

HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_Delay(uint32_t Delay);
void HAL_MspInit(void);
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
}
