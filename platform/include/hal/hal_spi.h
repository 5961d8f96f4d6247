// Serial peripheral interface, polled full-duplex master.
#pragma once

#include "hal/hal_def.h"

using SPI_TypeDef = stm32::SpiRegs;

#define SPI1 (reinterpret_cast<SPI_TypeDef*>(stm32::SPI1_BASE))

struct SPI_InitTypeDef {
    uint32_t Mode;               // SPI_MODE_*: MSTR and SSI in place
    uint32_t Direction;          // SPI_DIRECTION_*
    uint32_t DataSize;           // SPI_DATASIZE_*: CR2.DS in place
    uint32_t CLKPolarity;        // SPI_POLARITY_*
    uint32_t CLKPhase;           // SPI_PHASE_*
    uint32_t NSS;                // SPI_NSS_*
    uint32_t BaudRatePrescaler;  // SPI_BAUDRATEPRESCALER_*: CR1.BR in place
    uint32_t FirstBit;           // SPI_FIRSTBIT_*
    uint32_t TIMode;             // SPI_TIMODE_*
    uint32_t CRCCalculation;     // SPI_CRCCALCULATION_*
    uint32_t CRCPolynomial;
    uint32_t CRCLength;  // SPI_CRC_LENGTH_*
    uint32_t NSSPMode;   // SPI_NSS_PULSE_*
};

enum HAL_SPI_StateTypeDef : uint8_t {
    HAL_SPI_STATE_RESET = 0x00U,
    HAL_SPI_STATE_READY = 0x01U,
    HAL_SPI_STATE_BUSY = 0x02U,
    HAL_SPI_STATE_BUSY_TX = 0x03U,
    HAL_SPI_STATE_BUSY_RX = 0x04U,
    HAL_SPI_STATE_BUSY_TX_RX = 0x05U,
    HAL_SPI_STATE_ERROR = 0x06U,
};

struct SPI_HandleTypeDef {
    SPI_TypeDef* Instance;
    SPI_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile HAL_SPI_StateTypeDef State;
    volatile uint32_t ErrorCode;  // HAL_SPI_ERROR_*
};

inline constexpr uint32_t SPI_MODE_SLAVE = 0x0U;
inline constexpr uint32_t SPI_MODE_MASTER = stm32::spi::CR1_MSTR | stm32::spi::CR1_SSI;
inline constexpr uint32_t SPI_DIRECTION_2LINES = 0x0U;
inline constexpr uint32_t SPI_DIRECTION_2LINES_RXONLY = stm32::spi::CR1_RXONLY;
inline constexpr uint32_t SPI_DIRECTION_1LINE = stm32::spi::CR1_BIDIMODE;
inline constexpr uint32_t SPI_DATASIZE_8BIT = stm32::spi::CR2_DS(8 - 1);
inline constexpr uint32_t SPI_DATASIZE_16BIT = stm32::spi::CR2_DS(16 - 1);
inline constexpr uint32_t SPI_POLARITY_LOW = 0x0U;
inline constexpr uint32_t SPI_POLARITY_HIGH = stm32::spi::CR1_CPOL;
inline constexpr uint32_t SPI_PHASE_1EDGE = 0x0U;
inline constexpr uint32_t SPI_PHASE_2EDGE = stm32::spi::CR1_CPHA;
inline constexpr uint32_t SPI_NSS_SOFT = stm32::spi::CR1_SSM;
inline constexpr uint32_t SPI_NSS_HARD_INPUT = 0x0U;
inline constexpr uint32_t SPI_NSS_HARD_OUTPUT = stm32::spi::CR2_SSOE << 16;
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_2 = stm32::spi::CR1_BR(0);
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_4 = stm32::spi::CR1_BR(1);
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_8 = stm32::spi::CR1_BR(2);
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_16 = stm32::spi::CR1_BR(3);
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_32 = stm32::spi::CR1_BR(4);
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_64 = stm32::spi::CR1_BR(5);
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_128 = stm32::spi::CR1_BR(6);
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_256 = stm32::spi::CR1_BR(7);
inline constexpr uint32_t SPI_FIRSTBIT_MSB = 0x0U;
inline constexpr uint32_t SPI_FIRSTBIT_LSB = stm32::spi::CR1_LSBFIRST;
inline constexpr uint32_t SPI_TIMODE_DISABLE = 0x0U;
inline constexpr uint32_t SPI_TIMODE_ENABLE = stm32::spi::CR2_FRF;
inline constexpr uint32_t SPI_CRCCALCULATION_DISABLE = 0x0U;
inline constexpr uint32_t SPI_CRCCALCULATION_ENABLE = stm32::spi::CR1_CRCEN;
inline constexpr uint32_t SPI_CRC_LENGTH_DATASIZE = 0x0U;
inline constexpr uint32_t SPI_NSS_PULSE_DISABLE = 0x0U;
inline constexpr uint32_t SPI_NSS_PULSE_ENABLE = stm32::spi::CR2_NSSP;

inline constexpr uint32_t HAL_SPI_ERROR_NONE = 0x00U;
inline constexpr uint32_t HAL_SPI_ERROR_FLAG = 0x20U;  // the bus did not go idle at the end

extern "C" {
HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi);
HAL_StatusTypeDef HAL_SPI_TransmitReceive(SPI_HandleTypeDef* hspi, const uint8_t* pTxData, uint8_t* pRxData,
                                          uint16_t Size, uint32_t Timeout);
void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi);
}
