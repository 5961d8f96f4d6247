// Default per-peripheral callbacks: nothing to do unless the program defines its own.
#include "stm32f3xx_hal.h"

extern "C" {
__attribute__((weak)) void HAL_MspInit(void) {}
__attribute__((weak)) void HAL_ADC_MspInit(ADC_HandleTypeDef*) {}
__attribute__((weak)) void HAL_SPI_MspInit(SPI_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_Base_MspInit(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef*) {}
}
