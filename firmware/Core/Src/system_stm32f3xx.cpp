// Early system set-up, run by the reset path before static data exists, and
// the core clock the platform reads.
#include "stm32f3xx_hal.h"

extern "C" {

uint32_t SystemCoreClock = 8000000U;  // HSI at reset; HAL_RCC_ClockConfig updates it
// Right-shift of SYSCLK per AHB prescaler code, of HCLK per APB prescaler code.
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

// Full access to the FPU (CP10, CP11). Touches no static data: .data and .bss
// are not set up yet. The clock tree is left to SystemClock_Config.
void SystemInit(void)
{
    stm32::SCB->CPACR |= stm32::scb::CPACR_CP10_CP11_FULL;
}

}  // extern "C"
