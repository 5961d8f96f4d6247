// USART in asynchronous mode, polled transmission.
#pragma once

#include "hal/hal_def.h"

using USART_TypeDef = stm32::UsartRegs;

#define USART2 (reinterpret_cast<USART_TypeDef*>(stm32::USART2_BASE))

struct UART_InitTypeDef {
    uint32_t BaudRate;
    uint32_t WordLength;  // UART_WORDLENGTH_*: M1/M0 in place
    uint32_t StopBits;    // UART_STOPBITS_*: CR2.STOP in place
    uint32_t Parity;      // UART_PARITY_*: PCE/PS in place
    uint32_t Mode;        // UART_MODE_*: TE/RE in place
    uint32_t HwFlowCtl;   // UART_HWCONTROL_*: RTSE/CTSE in place
    uint32_t OverSampling;
    uint32_t OneBitSampling;
};

struct UART_AdvFeatureInitTypeDef {
    uint32_t AdvFeatureInit;  // UART_ADVFEATURE_NO_INIT: none of the fields below applies
    uint32_t TxPinLevelInvert;
    uint32_t RxPinLevelInvert;
    uint32_t DataInvert;
    uint32_t Swap;
    uint32_t OverrunDisable;
    uint32_t DMADisableonRxError;
    uint32_t AutoBaudRateEnable;
    uint32_t AutoBaudRateMode;
    uint32_t MSBFirst;
};

enum HAL_UART_StateTypeDef : uint32_t {
    HAL_UART_STATE_RESET = 0x00U,
    HAL_UART_STATE_READY = 0x20U,
    HAL_UART_STATE_BUSY = 0x24U,
    HAL_UART_STATE_BUSY_TX = 0x21U,
    HAL_UART_STATE_BUSY_RX = 0x22U,
    HAL_UART_STATE_BUSY_TX_RX = 0x23U,
    HAL_UART_STATE_TIMEOUT = 0xA0U,
    HAL_UART_STATE_ERROR = 0xE0U,
};

struct UART_HandleTypeDef {
    USART_TypeDef* Instance;
    UART_InitTypeDef Init;
    UART_AdvFeatureInitTypeDef AdvancedInit;
    const uint8_t* pTxBuffPtr;
    uint16_t TxXferSize;
    volatile uint16_t TxXferCount;
    HAL_LockTypeDef Lock;
    volatile HAL_UART_StateTypeDef gState;   // transmit side and handle management
    volatile HAL_UART_StateTypeDef RxState;  // receive side
    volatile uint32_t ErrorCode;             // HAL_UART_ERROR_*
};

inline constexpr uint32_t UART_WORDLENGTH_7B = stm32::usart::CR1_M1;
inline constexpr uint32_t UART_WORDLENGTH_8B = 0x0U;
inline constexpr uint32_t UART_WORDLENGTH_9B = stm32::usart::CR1_M0;
inline constexpr uint32_t UART_STOPBITS_1 = stm32::usart::CR2_STOP(0);
inline constexpr uint32_t UART_STOPBITS_2 = stm32::usart::CR2_STOP(2);
inline constexpr uint32_t UART_PARITY_NONE = 0x0U;
inline constexpr uint32_t UART_PARITY_EVEN = stm32::usart::CR1_PCE;
inline constexpr uint32_t UART_PARITY_ODD = stm32::usart::CR1_PCE | stm32::usart::CR1_PS;
inline constexpr uint32_t UART_MODE_RX = stm32::usart::CR1_RE;
inline constexpr uint32_t UART_MODE_TX = stm32::usart::CR1_TE;
inline constexpr uint32_t UART_MODE_TX_RX = stm32::usart::CR1_TE | stm32::usart::CR1_RE;
inline constexpr uint32_t UART_HWCONTROL_NONE = 0x0U;
inline constexpr uint32_t UART_HWCONTROL_RTS = stm32::usart::CR3_RTSE;
inline constexpr uint32_t UART_HWCONTROL_CTS = stm32::usart::CR3_CTSE;
inline constexpr uint32_t UART_HWCONTROL_RTS_CTS = stm32::usart::CR3_RTSE | stm32::usart::CR3_CTSE;
inline constexpr uint32_t UART_OVERSAMPLING_16 = 0x0U;
inline constexpr uint32_t UART_OVERSAMPLING_8 = stm32::usart::CR1_OVER8;
inline constexpr uint32_t UART_ONE_BIT_SAMPLE_DISABLE = 0x0U;
inline constexpr uint32_t UART_ONE_BIT_SAMPLE_ENABLE = stm32::usart::CR3_ONEBIT;
inline constexpr uint32_t UART_ADVFEATURE_NO_INIT = 0x0U;

inline constexpr uint32_t HAL_UART_ERROR_NONE = 0x00U;
inline constexpr uint32_t HAL_UART_ERROR_ORE = 0x08U;
inline constexpr uint32_t HAL_UART_ERROR_RTO = 0x20U;

inline constexpr uint32_t HAL_UART_TIMEOUT_VALUE = 0x1FFFFFFU;  // ms, for the enable acknowledgements

extern "C" {
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size, uint32_t Timeout);
void HAL_UART_MspInit(UART_HandleTypeDef* huart);
}
