// USART: asynchronous set-up and polled, blocking transmission.
#include "stm32f3xx_hal.h"
#include "wait.h"

using namespace stm32;

namespace {

HAL_StatusTypeDef give_up(UART_HandleTypeDef* huart)
{
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return HAL_TIMEOUT;
}

// Polls an ISR flag until it is set. With a finite time-out it also gives up on
// expiry and, while the receiver is on, on a receive overrun or receiver time-out.
HAL_StatusTypeDef wait_flag(UART_HandleTypeDef* huart, uint32_t flag, uint32_t start, uint32_t timeout)
{
    USART_TypeDef* const u = huart->Instance;
    while ((u->ISR & flag) == 0U) {
        if (timeout == HAL_MAX_DELAY) {
            continue;
        }
        if (platform::expired(start, timeout)) {
            return give_up(huart);
        }
        if ((u->CR1 & usart::CR1_RE) != 0U) {
            if ((u->ISR & usart::ISR_ORE) != 0U) {
                u->ICR = usart::ICR_ORECF;
                huart->ErrorCode = HAL_UART_ERROR_ORE;
                return give_up(huart);
            }
            if ((u->ISR & usart::ISR_RTOF) != 0U) {
                u->ICR = usart::ICR_RTOCF;
                huart->ErrorCode = HAL_UART_ERROR_RTO;
                return give_up(huart);
            }
        }
    }
    return HAL_OK;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart)
{
    // This layer drives USART2 clocked from PCLK1, without the advanced
    // features (pin swap, inversion, automatic baud rate and the like).
    if (huart == nullptr || huart->Instance != USART2 || huart->AdvancedInit.AdvFeatureInit != UART_ADVFEATURE_NO_INIT ||
        (RCC->CFGR3 & rcc::CFGR3_USART2SW.mask()) != RCC_USART2CLKSOURCE_PCLK1) {
        return HAL_ERROR;
    }
    if (huart->gState == HAL_UART_STATE_RESET) {
        huart->Lock = HAL_UNLOCKED;
        HAL_UART_MspInit(huart);
    }
    huart->gState = HAL_UART_STATE_BUSY;

    USART_TypeDef* const u = huart->Instance;
    const UART_InitTypeDef& init = huart->Init;
    u->CR1 &= ~usart::CR1_UE;  // frame format and baud rate are written with the USART off

    modify(u->CR1,
           usart::CR1_M0 | usart::CR1_M1 | usart::CR1_PCE | usart::CR1_PS | usart::CR1_TE | usart::CR1_RE |
               usart::CR1_OVER8,
           init.WordLength | init.Parity | init.Mode | init.OverSampling);
    modify(u->CR2, usart::CR2_STOP.mask(), init.StopBits);
    modify(u->CR3, usart::CR3_RTSE | usart::CR3_CTSE | usart::CR3_ONEBIT, init.HwFlowCtl | init.OneBitSampling);

    // Divisor rounded to the nearest integer; with 8-fold oversampling the low
    // nibble holds the fraction shifted right by one.
    const uint32_t baud = init.BaudRate;
    if (baud == 0U) {
        return HAL_ERROR;
    }
    const uint32_t clock = SystemCoreClock >> APBPrescTable[rcc::CFGR_PPRE1.get(RCC->CFGR)];  // PCLK1
    const bool over8 = init.OverSampling == UART_OVERSAMPLING_8;
    const uint32_t div = ((over8 ? 2U * clock : clock) + baud / 2U) / baud;
    if (div < 16U || div > 0xFFFFU) {
        return HAL_ERROR;
    }
    u->BRR = over8 ? ((div & 0xFFF0U) | ((div & 0x000FU) >> 1)) : div;

    u->CR2 &= ~(usart::CR2_LINEN | usart::CR2_CLKEN);
    u->CR3 &= ~(usart::CR3_SCEN | usart::CR3_HDSEL | usart::CR3_IREN);
    u->CR1 |= usart::CR1_UE;

    // Ready once the transmitter and receiver acknowledge their enable.
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    const uint32_t start = HAL_GetTick();
    if ((u->CR1 & usart::CR1_TE) != 0U &&
        wait_flag(huart, usart::ISR_TEACK, start, HAL_UART_TIMEOUT_VALUE) != HAL_OK) {
        return HAL_TIMEOUT;
    }
    if ((u->CR1 & usart::CR1_RE) != 0U &&
        wait_flag(huart, usart::ISR_REACK, start, HAL_UART_TIMEOUT_VALUE) != HAL_OK) {
        return HAL_TIMEOUT;
    }
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size, uint32_t Timeout)
{
    if (huart->gState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    if (pData == nullptr || Size == 0U) {
        return HAL_ERROR;
    }
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_BUSY_TX;
    const uint32_t tickstart = HAL_GetTick();
    huart->TxXferSize = Size;
    huart->TxXferCount = Size;

    // Nine data bits without parity take 16-bit items; every other format bytes.
    const bool wide = huart->Init.WordLength == UART_WORDLENGTH_9B && huart->Init.Parity == UART_PARITY_NONE;
    USART_TypeDef* const u = huart->Instance;
    while (huart->TxXferCount > 0U) {
        if (wait_flag(huart, usart::ISR_TXE, tickstart, Timeout) != HAL_OK) {
            return HAL_TIMEOUT;
        }
        if (wide) {
            u->TDR = (uint32_t{pData[0]} | (uint32_t{pData[1]} << 8)) & 0x01FFU;
            pData += 2;
        } else {
            u->TDR = *pData++;
        }
        huart->TxXferCount = huart->TxXferCount - 1U;
    }
    // The last stop bit has left the shift register.
    if (wait_flag(huart, usart::ISR_TC, tickstart, Timeout) != HAL_OK) {
        return HAL_TIMEOUT;
    }
    huart->gState = HAL_UART_STATE_READY;
    return HAL_OK;
}

}  // extern "C"
