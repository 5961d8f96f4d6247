// Pin labels of the board and the declarations shared by the program's units.
#pragma once

#include "stm32f3xx_hal.h"

// Every labelled pin: <LABEL>_Pin is its one-bit mask, <LABEL>_GPIO_Port its port
// (a macro, like the port itself, so that tables of pins stay constant data).
inline constexpr uint16_t BTN1_Pin = GPIO_PIN_1;
#define BTN1_GPIO_Port GPIOA
inline constexpr uint16_t USART_TX_Pin = GPIO_PIN_2;
#define USART_TX_GPIO_Port GPIOA
inline constexpr uint16_t USART_RX_Pin = GPIO_PIN_3;
#define USART_RX_GPIO_Port GPIOA
inline constexpr uint16_t BTN2_Pin = GPIO_PIN_4;
#define BTN2_GPIO_Port GPIOA
inline constexpr uint16_t KEYPAD_COL1_Pin = GPIO_PIN_8;
#define KEYPAD_COL1_GPIO_Port GPIOA
inline constexpr uint16_t KEYPAD_COL2_Pin = GPIO_PIN_9;
#define KEYPAD_COL2_GPIO_Port GPIOA
inline constexpr uint16_t KEYPAD_COL3_Pin = GPIO_PIN_10;
#define KEYPAD_COL3_GPIO_Port GPIOA
inline constexpr uint16_t KEYPAD_COL4_Pin = GPIO_PIN_11;
#define KEYPAD_COL4_GPIO_Port GPIOA
inline constexpr uint16_t COIL_B_Pin = GPIO_PIN_12;
#define COIL_B_GPIO_Port GPIOA
inline constexpr uint16_t LCD_RS_Pin = GPIO_PIN_15;
#define LCD_RS_GPIO_Port GPIOA

inline constexpr uint16_t BTN3_Pin = GPIO_PIN_0;
#define BTN3_GPIO_Port GPIOB
inline constexpr uint16_t COIL_D_Pin = GPIO_PIN_2;
#define COIL_D_GPIO_Port GPIOB
inline constexpr uint16_t LED4_Pin = GPIO_PIN_3;
#define LED4_GPIO_Port GPIOB
inline constexpr uint16_t LED2_Pin = GPIO_PIN_4;
#define LED2_GPIO_Port GPIOB
inline constexpr uint16_t LED3_Pin = GPIO_PIN_5;
#define LED3_GPIO_Port GPIOB
inline constexpr uint16_t FLASH_CS_Pin = GPIO_PIN_6;
#define FLASH_CS_GPIO_Port GPIOB
inline constexpr uint16_t LEDS_BAR_LAT_Pin = GPIO_PIN_7;
#define LEDS_BAR_LAT_GPIO_Port GPIOB
inline constexpr uint16_t LED1_Pin = GPIO_PIN_10;
#define LED1_GPIO_Port GPIOB
inline constexpr uint16_t KEYPAD_ROW1_Pin = GPIO_PIN_11;
#define KEYPAD_ROW1_GPIO_Port GPIOB
inline constexpr uint16_t KEYPAD_ROW2_Pin = GPIO_PIN_12;
#define KEYPAD_ROW2_GPIO_Port GPIOB
inline constexpr uint16_t KEYPAD_ROW3_Pin = GPIO_PIN_13;
#define KEYPAD_ROW3_GPIO_Port GPIOB
inline constexpr uint16_t KEYPAD_ROW4_Pin = GPIO_PIN_14;
#define KEYPAD_ROW4_GPIO_Port GPIOB
inline constexpr uint16_t LEDS_BAR_SER_Pin = GPIO_PIN_15;
#define LEDS_BAR_SER_GPIO_Port GPIOB

inline constexpr uint16_t LEDS_BAR_SCK_Pin = GPIO_PIN_0;
#define LEDS_BAR_SCK_GPIO_Port GPIOC
inline constexpr uint16_t BTN4_Pin = GPIO_PIN_1;
#define BTN4_GPIO_Port GPIOC
inline constexpr uint16_t INFRA_Pin = GPIO_PIN_3;
#define INFRA_GPIO_Port GPIOC
inline constexpr uint16_t COIL_A_Pin = GPIO_PIN_5;
#define COIL_A_GPIO_Port GPIOC
inline constexpr uint16_t LCD_RW_Pin = GPIO_PIN_6;
#define LCD_RW_GPIO_Port GPIOC
inline constexpr uint16_t COIL_C_Pin = GPIO_PIN_7;
#define COIL_C_GPIO_Port GPIOC
inline constexpr uint16_t LCD_D4_Pin = GPIO_PIN_8;
#define LCD_D4_GPIO_Port GPIOC
inline constexpr uint16_t LCD_D5_Pin = GPIO_PIN_9;
#define LCD_D5_GPIO_Port GPIOC
inline constexpr uint16_t LCD_D6_Pin = GPIO_PIN_10;
#define LCD_D6_GPIO_Port GPIOC
inline constexpr uint16_t LCD_D7_Pin = GPIO_PIN_11;
#define LCD_D7_GPIO_Port GPIOC
inline constexpr uint16_t ACC_CS_Pin = GPIO_PIN_12;
#define ACC_CS_GPIO_Port GPIOC
inline constexpr uint16_t B1_Pin = GPIO_PIN_13;
#define B1_GPIO_Port GPIOC

inline constexpr uint16_t LCD_E_Pin = GPIO_PIN_2;
#define LCD_E_GPIO_Port GPIOD

extern "C" {
// Peripheral handles, zero at reset (the platform's reset state).
extern ADC_HandleTypeDef hadc2;
extern ADC_HandleTypeDef hadc3;
extern SPI_HandleTypeDef hspi1;
extern TIM_HandleTypeDef htim1;
extern UART_HandleTypeDef huart2;

// Masks interrupts and stops for good: the end of every detected failure.
[[noreturn]] void Error_Handler(void);

// Formats into the console buffer and sends it; returns when the last bit has left.
void myprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void SystemClock_Config(void);
void MX_GPIO_Init(void);
void MX_USART2_UART_Init(void);
void MX_TIM1_Init(void);
void MX_SPI1_Init(void);
void MX_ADC2_Init(void);
void MX_ADC3_Init(void);
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* htim);
}
