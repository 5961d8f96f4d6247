// Reset and clock control: oscillators, PLL, bus dividers, kernel clock
// selectors and the peripheral clock enables.
#pragma once

#include "hal/hal_def.h"

struct RCC_PLLInitTypeDef {
    uint32_t PLLState;   // RCC_PLL_NONE / _OFF / _ON
    uint32_t PLLSource;  // RCC_PLLSOURCE_*
    uint32_t PLLMUL;     // RCC_PLL_MULn
    uint32_t PREDIV;     // RCC_PREDIV_DIVn
};

struct RCC_OscInitTypeDef {
    uint32_t OscillatorType;  // RCC_OSCILLATORTYPE_* ORed
    uint32_t HSEState;
    uint32_t LSEState;
    uint32_t HSIState;
    uint32_t HSICalibrationValue;  // 0..31
    uint32_t LSIState;
    RCC_PLLInitTypeDef PLL;
};

struct RCC_ClkInitTypeDef {
    uint32_t ClockType;  // RCC_CLOCKTYPE_* ORed
    uint32_t SYSCLKSource;
    uint32_t AHBCLKDivider;
    uint32_t APB1CLKDivider;
    uint32_t APB2CLKDivider;
};

struct RCC_PeriphCLKInitTypeDef {
    uint32_t PeriphClockSelection;  // RCC_PERIPHCLK_* ORed: the selectors applied
    uint32_t RTCClockSelection;
    uint32_t Usart1ClockSelection;
    uint32_t Usart2ClockSelection;
    uint32_t Usart3ClockSelection;
    uint32_t Uart4ClockSelection;
    uint32_t Uart5ClockSelection;
    uint32_t I2c1ClockSelection;
    uint32_t I2c2ClockSelection;
    uint32_t I2c3ClockSelection;
    uint32_t I2sClockSelection;
    uint32_t Adc12ClockSelection;
    uint32_t Adc34ClockSelection;
    uint32_t USBClockSelection;
    uint32_t Tim1ClockSelection;
    uint32_t Tim2ClockSelection;
    uint32_t Tim34ClockSelection;
    uint32_t Tim8ClockSelection;
    uint32_t Tim15ClockSelection;
    uint32_t Tim16ClockSelection;
    uint32_t Tim17ClockSelection;
    uint32_t Tim20ClockSelection;
};

inline constexpr uint32_t RCC_OSCILLATORTYPE_NONE = 0x0U;
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSE = 0x1U;
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSI = 0x2U;
inline constexpr uint32_t RCC_OSCILLATORTYPE_LSE = 0x4U;
inline constexpr uint32_t RCC_OSCILLATORTYPE_LSI = 0x8U;

inline constexpr uint32_t RCC_HSE_OFF = 0x0U;
inline constexpr uint32_t RCC_LSE_OFF = 0x0U;
inline constexpr uint32_t RCC_LSI_OFF = 0x0U;
inline constexpr uint32_t RCC_HSI_OFF = 0x0U;
inline constexpr uint32_t RCC_HSI_ON = 0x1U;
inline constexpr uint32_t RCC_HSICALIBRATION_DEFAULT = 0x10U;

inline constexpr uint32_t RCC_PLL_NONE = 0x0U;
inline constexpr uint32_t RCC_PLL_OFF = 0x1U;
inline constexpr uint32_t RCC_PLL_ON = 0x2U;
inline constexpr uint32_t RCC_PLLSOURCE_HSI = stm32::rcc::CFGR_PLLSRC(0x1);  // HSI through PREDIV
inline constexpr uint32_t RCC_PLLSOURCE_HSE = stm32::rcc::CFGR_PLLSRC(0x2);  // HSE through PREDIV

constexpr uint32_t rcc_pll_mul(uint32_t n) { return stm32::rcc::CFGR_PLLMUL(n - 2U); }
inline constexpr uint32_t RCC_PLL_MUL2 = rcc_pll_mul(2);
inline constexpr uint32_t RCC_PLL_MUL3 = rcc_pll_mul(3);
inline constexpr uint32_t RCC_PLL_MUL4 = rcc_pll_mul(4);
inline constexpr uint32_t RCC_PLL_MUL5 = rcc_pll_mul(5);
inline constexpr uint32_t RCC_PLL_MUL6 = rcc_pll_mul(6);
inline constexpr uint32_t RCC_PLL_MUL7 = rcc_pll_mul(7);
inline constexpr uint32_t RCC_PLL_MUL8 = rcc_pll_mul(8);
inline constexpr uint32_t RCC_PLL_MUL9 = rcc_pll_mul(9);
inline constexpr uint32_t RCC_PLL_MUL16 = rcc_pll_mul(16);
inline constexpr uint32_t RCC_PREDIV_DIV1 = 0x0U;
inline constexpr uint32_t RCC_PREDIV_DIV2 = 0x1U;

inline constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1U;
inline constexpr uint32_t RCC_CLOCKTYPE_HCLK = 0x2U;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4U;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK2 = 0x8U;

inline constexpr uint32_t RCC_SYSCLKSOURCE_HSI = 0x0U;  // values of CFGR.SW
inline constexpr uint32_t RCC_SYSCLKSOURCE_HSE = 0x1U;
inline constexpr uint32_t RCC_SYSCLKSOURCE_PLLCLK = 0x2U;

// AHB divider: the HPRE field, already in place.
inline constexpr uint32_t RCC_SYSCLK_DIV1 = stm32::rcc::CFGR_HPRE(0x0);
inline constexpr uint32_t RCC_SYSCLK_DIV2 = stm32::rcc::CFGR_HPRE(0x8);
inline constexpr uint32_t RCC_SYSCLK_DIV4 = stm32::rcc::CFGR_HPRE(0x9);
// APB dividers: the PPRE1 field, already in place (shifted by 3 more for PPRE2).
inline constexpr uint32_t RCC_HCLK_DIV1 = stm32::rcc::CFGR_PPRE1(0x0);
inline constexpr uint32_t RCC_HCLK_DIV2 = stm32::rcc::CFGR_PPRE1(0x4);
inline constexpr uint32_t RCC_HCLK_DIV4 = stm32::rcc::CFGR_PPRE1(0x5);
inline constexpr uint32_t RCC_HCLK_DIV8 = stm32::rcc::CFGR_PPRE1(0x6);
inline constexpr uint32_t RCC_HCLK_DIV16 = stm32::rcc::CFGR_PPRE1(0x7);

inline constexpr uint32_t FLASH_LATENCY_0 = 0x0U;  // SYSCLK up to 24 MHz
inline constexpr uint32_t FLASH_LATENCY_1 = 0x1U;  // up to 48 MHz
inline constexpr uint32_t FLASH_LATENCY_2 = 0x2U;  // up to 72 MHz

inline constexpr uint32_t RCC_PERIPHCLK_USART2 = 0x00000002U;
inline constexpr uint32_t RCC_PERIPHCLK_ADC12 = 0x00000080U;
inline constexpr uint32_t RCC_PERIPHCLK_ADC34 = 0x00000100U;
inline constexpr uint32_t RCC_PERIPHCLK_TIM1 = 0x00001000U;

// Kernel clock selections: each value is its register field, already in place.
inline constexpr uint32_t RCC_USART2CLKSOURCE_PCLK1 = stm32::rcc::CFGR3_USART2SW(0x0);
inline constexpr uint32_t RCC_USART2CLKSOURCE_SYSCLK = stm32::rcc::CFGR3_USART2SW(0x1);
inline constexpr uint32_t RCC_USART2CLKSOURCE_LSE = stm32::rcc::CFGR3_USART2SW(0x2);
inline constexpr uint32_t RCC_USART2CLKSOURCE_HSI = stm32::rcc::CFGR3_USART2SW(0x3);
inline constexpr uint32_t RCC_ADC12PLLCLK_OFF = stm32::rcc::CFGR2_ADC12PRES(0x00);
inline constexpr uint32_t RCC_ADC12PLLCLK_DIV1 = stm32::rcc::CFGR2_ADC12PRES(0x10);
inline constexpr uint32_t RCC_ADC12PLLCLK_DIV2 = stm32::rcc::CFGR2_ADC12PRES(0x11);
inline constexpr uint32_t RCC_ADC34PLLCLK_OFF = stm32::rcc::CFGR2_ADC34PRES(0x00);
inline constexpr uint32_t RCC_ADC34PLLCLK_DIV1 = stm32::rcc::CFGR2_ADC34PRES(0x10);
inline constexpr uint32_t RCC_ADC34PLLCLK_DIV2 = stm32::rcc::CFGR2_ADC34PRES(0x11);
inline constexpr uint32_t RCC_TIM1CLK_HCLK = 0x0U;
inline constexpr uint32_t RCC_TIM1CLK_PLLCLK = stm32::rcc::CFGR3_TIM1SW;

// Time-outs of the clock operations, in ms.
inline constexpr uint32_t HSI_TIMEOUT_VALUE = 2U;
inline constexpr uint32_t PLL_TIMEOUT_VALUE = 2U;
inline constexpr uint32_t CLOCKSWITCH_TIMEOUT_VALUE = 5000U;

// Enable bits under the names the board code uses.
inline constexpr uint32_t RCC_AHBENR_GPIOAEN = stm32::rcc::AHBENR_IOPAEN;
inline constexpr uint32_t RCC_AHBENR_GPIOBEN = stm32::rcc::AHBENR_IOPBEN;
inline constexpr uint32_t RCC_AHBENR_GPIOCEN = stm32::rcc::AHBENR_IOPCEN;
inline constexpr uint32_t RCC_AHBENR_GPIODEN = stm32::rcc::AHBENR_IOPDEN;
inline constexpr uint32_t RCC_AHBENR_GPIOEEN = stm32::rcc::AHBENR_IOPEEN;
inline constexpr uint32_t RCC_AHBENR_GPIOFEN = stm32::rcc::AHBENR_IOPFEN;
inline constexpr uint32_t RCC_AHBENR_ADC12EN = stm32::rcc::AHBENR_ADC12EN;
inline constexpr uint32_t RCC_AHBENR_ADC34EN = stm32::rcc::AHBENR_ADC34EN;
inline constexpr uint32_t RCC_APB2ENR_SYSCFGEN = stm32::rcc::APB2ENR_SYSCFGEN;
inline constexpr uint32_t RCC_APB2ENR_TIM1EN = stm32::rcc::APB2ENR_TIM1EN;
inline constexpr uint32_t RCC_APB2ENR_SPI1EN = stm32::rcc::APB2ENR_SPI1EN;
inline constexpr uint32_t RCC_APB1ENR_USART2EN = stm32::rcc::APB1ENR_USART2EN;
inline constexpr uint32_t RCC_APB1ENR_PWREN = stm32::rcc::APB1ENR_PWREN;

namespace platform {
// Read-back form of a clock enable: set the bit, then read the register back
// into a volatile temporary so the clock runs before the block is touched.
void clock_enable(stm32::reg32& enable_register, uint32_t enable_bit);
}  // namespace platform

#define __HAL_RCC_GPIOA_CLK_ENABLE() platform::clock_enable(stm32::RCC->AHBENR, RCC_AHBENR_GPIOAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() platform::clock_enable(stm32::RCC->AHBENR, RCC_AHBENR_GPIOBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() platform::clock_enable(stm32::RCC->AHBENR, RCC_AHBENR_GPIOCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() platform::clock_enable(stm32::RCC->AHBENR, RCC_AHBENR_GPIODEN)
#define __HAL_RCC_GPIOE_CLK_ENABLE() platform::clock_enable(stm32::RCC->AHBENR, RCC_AHBENR_GPIOEEN)
#define __HAL_RCC_GPIOF_CLK_ENABLE() platform::clock_enable(stm32::RCC->AHBENR, RCC_AHBENR_GPIOFEN)
#define __HAL_RCC_ADC12_CLK_ENABLE() platform::clock_enable(stm32::RCC->AHBENR, RCC_AHBENR_ADC12EN)
#define __HAL_RCC_ADC34_CLK_ENABLE() platform::clock_enable(stm32::RCC->AHBENR, RCC_AHBENR_ADC34EN)
#define __HAL_RCC_SYSCFG_CLK_ENABLE() platform::clock_enable(stm32::RCC->APB2ENR, RCC_APB2ENR_SYSCFGEN)
#define __HAL_RCC_TIM1_CLK_ENABLE() platform::clock_enable(stm32::RCC->APB2ENR, RCC_APB2ENR_TIM1EN)
#define __HAL_RCC_SPI1_CLK_ENABLE() platform::clock_enable(stm32::RCC->APB2ENR, RCC_APB2ENR_SPI1EN)
#define __HAL_RCC_USART2_CLK_ENABLE() platform::clock_enable(stm32::RCC->APB1ENR, RCC_APB1ENR_USART2EN)
#define __HAL_RCC_PWR_CLK_ENABLE() platform::clock_enable(stm32::RCC->APB1ENR, RCC_APB1ENR_PWREN)

extern "C" {
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);
}
