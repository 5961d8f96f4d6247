// Per-peripheral clock and pin work, called by the platform from inside each
// peripheral's initialisation. Each callback acts only on its own instance.
#include "main.h"

namespace {

// Hands pins to a peripheral with a record of their own, zeroed first.
void hand_over(GPIO_TypeDef* port, uint32_t pins, uint32_t mode, uint32_t speed, uint32_t alternate)
{
    GPIO_InitTypeDef GPIO_InitStruct = {};
    GPIO_InitStruct.Pin = pins;
    GPIO_InitStruct.Mode = mode;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = speed;
    GPIO_InitStruct.Alternate = alternate;
    HAL_GPIO_Init(port, &GPIO_InitStruct);
}

}  // namespace

extern "C" {

void HAL_MspInit(void)
{
    __HAL_RCC_SYSCFG_CLK_ENABLE();
    __HAL_RCC_PWR_CLK_ENABLE();
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_0);  // SysTick alone: nothing to pre-empt
}

void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc)
{
    if (hadc->Instance == ADC2) {
        __HAL_RCC_ADC12_CLK_ENABLE();
        __HAL_RCC_GPIOC_CLK_ENABLE();
        hand_over(GPIOC, GPIO_PIN_4, GPIO_MODE_ANALOG, GPIO_SPEED_FREQ_LOW, 0);  // PC4: ADC2 channel 5
    } else if (hadc->Instance == ADC3) {
        __HAL_RCC_ADC34_CLK_ENABLE();
        __HAL_RCC_GPIOB_CLK_ENABLE();
        hand_over(GPIOB, GPIO_PIN_1, GPIO_MODE_ANALOG, GPIO_SPEED_FREQ_LOW, 0);  // PB1: ADC3 channel 1
    }
}

void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi)
{
    if (hspi->Instance == SPI1) {
        __HAL_RCC_SPI1_CLK_ENABLE();
        __HAL_RCC_GPIOA_CLK_ENABLE();
        // PA5 SCK, PA6 MISO, PA7 MOSI
        hand_over(GPIOA, GPIO_PIN_5 | GPIO_PIN_6 | GPIO_PIN_7, GPIO_MODE_AF_PP, GPIO_SPEED_FREQ_HIGH, GPIO_AF5_SPI1);
    }
}

void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim_base)
{
    if (htim_base->Instance == TIM1) {
        __HAL_RCC_TIM1_CLK_ENABLE();
    }
}

void HAL_TIM_MspPostInit(TIM_HandleTypeDef* htim)
{
    if (htim->Instance == TIM1) {
        __HAL_RCC_GPIOC_CLK_ENABLE();
        hand_over(GPIOC, GPIO_PIN_2, GPIO_MODE_AF_PP, GPIO_SPEED_FREQ_LOW, GPIO_AF2_TIM1);  // PC2: TIM1 channel 3
    }
}

void HAL_UART_MspInit(UART_HandleTypeDef* huart)
{
    if (huart->Instance == USART2) {
        __HAL_RCC_USART2_CLK_ENABLE();
        __HAL_RCC_GPIOA_CLK_ENABLE();
        hand_over(USART_TX_GPIO_Port, USART_TX_Pin | USART_RX_Pin, GPIO_MODE_AF_PP, GPIO_SPEED_FREQ_LOW,
                  GPIO_AF7_USART2);
    }
}

}  // extern "C"
