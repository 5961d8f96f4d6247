// General-purpose I/O ports.
#pragma once

#include "hal/hal_def.h"

using GPIO_TypeDef = stm32::GpioRegs;

#define GPIOA (reinterpret_cast<GPIO_TypeDef*>(stm32::GPIOA_BASE))
#define GPIOB (reinterpret_cast<GPIO_TypeDef*>(stm32::GPIOB_BASE))
#define GPIOC (reinterpret_cast<GPIO_TypeDef*>(stm32::GPIOC_BASE))
#define GPIOD (reinterpret_cast<GPIO_TypeDef*>(stm32::GPIOD_BASE))
#define GPIOE (reinterpret_cast<GPIO_TypeDef*>(stm32::GPIOE_BASE))
#define GPIOF (reinterpret_cast<GPIO_TypeDef*>(stm32::GPIOF_BASE))

struct GPIO_InitTypeDef {
    uint32_t Pin;        // GPIO_PIN_* ORed, one port
    uint32_t Mode;       // GPIO_MODE_*
    uint32_t Pull;       // GPIO_NOPULL / _PULLUP / _PULLDOWN
    uint32_t Speed;      // GPIO_SPEED_FREQ_*: output and alternate-function modes only
    uint32_t Alternate;  // 0..15: alternate-function modes only
};

enum GPIO_PinState : uint32_t {
    GPIO_PIN_RESET = 0U,
    GPIO_PIN_SET = 1U,
};

inline constexpr uint16_t GPIO_PIN_0 = 0x0001U;
inline constexpr uint16_t GPIO_PIN_1 = 0x0002U;
inline constexpr uint16_t GPIO_PIN_2 = 0x0004U;
inline constexpr uint16_t GPIO_PIN_3 = 0x0008U;
inline constexpr uint16_t GPIO_PIN_4 = 0x0010U;
inline constexpr uint16_t GPIO_PIN_5 = 0x0020U;
inline constexpr uint16_t GPIO_PIN_6 = 0x0040U;
inline constexpr uint16_t GPIO_PIN_7 = 0x0080U;
inline constexpr uint16_t GPIO_PIN_8 = 0x0100U;
inline constexpr uint16_t GPIO_PIN_9 = 0x0200U;
inline constexpr uint16_t GPIO_PIN_10 = 0x0400U;
inline constexpr uint16_t GPIO_PIN_11 = 0x0800U;
inline constexpr uint16_t GPIO_PIN_12 = 0x1000U;
inline constexpr uint16_t GPIO_PIN_13 = 0x2000U;
inline constexpr uint16_t GPIO_PIN_14 = 0x4000U;
inline constexpr uint16_t GPIO_PIN_15 = 0x8000U;
inline constexpr uint16_t GPIO_PIN_All = 0xFFFFU;

// Mode encoding: bits 1:0 the MODER value, bit 4 open-drain output type,
// bit 16 interrupt line, bit 17 event line, bit 20 rising and bit 21 falling trigger.
inline constexpr uint32_t GPIO_MODE_MODER_MASK = 0x00000003U;
inline constexpr uint32_t GPIO_MODE_OPEN_DRAIN = 0x00000010U;
inline constexpr uint32_t GPIO_MODE_EXTI_IT = 0x00010000U;
inline constexpr uint32_t GPIO_MODE_EXTI_EVT = 0x00020000U;
inline constexpr uint32_t GPIO_MODE_TRIGGER_RISING = 0x00100000U;
inline constexpr uint32_t GPIO_MODE_TRIGGER_FALLING = 0x00200000U;

inline constexpr uint32_t GPIO_MODE_INPUT = 0x00000000U;
inline constexpr uint32_t GPIO_MODE_OUTPUT_PP = 0x00000001U;
inline constexpr uint32_t GPIO_MODE_OUTPUT_OD = 0x00000011U;
inline constexpr uint32_t GPIO_MODE_AF_PP = 0x00000002U;
inline constexpr uint32_t GPIO_MODE_AF_OD = 0x00000012U;
inline constexpr uint32_t GPIO_MODE_ANALOG = 0x00000003U;
inline constexpr uint32_t GPIO_MODE_IT_RISING = 0x00110000U;
inline constexpr uint32_t GPIO_MODE_IT_FALLING = 0x00210000U;
inline constexpr uint32_t GPIO_MODE_IT_RISING_FALLING = 0x00310000U;
inline constexpr uint32_t GPIO_MODE_EVT_RISING = 0x00120000U;
inline constexpr uint32_t GPIO_MODE_EVT_FALLING = 0x00220000U;
inline constexpr uint32_t GPIO_MODE_EVT_RISING_FALLING = 0x00320000U;

inline constexpr uint32_t GPIO_NOPULL = 0x0U;
inline constexpr uint32_t GPIO_PULLUP = 0x1U;
inline constexpr uint32_t GPIO_PULLDOWN = 0x2U;

inline constexpr uint32_t GPIO_SPEED_FREQ_LOW = 0x0U;
inline constexpr uint32_t GPIO_SPEED_FREQ_MEDIUM = 0x1U;
inline constexpr uint32_t GPIO_SPEED_FREQ_HIGH = 0x3U;

// Alternate functions used on this board.
inline constexpr uint32_t GPIO_AF2_TIM1 = 2U;
inline constexpr uint32_t GPIO_AF4_I2C1 = 4U;
inline constexpr uint32_t GPIO_AF5_SPI1 = 5U;
inline constexpr uint32_t GPIO_AF7_USART2 = 7U;

extern "C" {
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
}
