// SPI: master set-up and polled full-duplex exchange of 8-bit frames.
#include "stm32f3xx_hal.h"
#include "wait.h"

using namespace stm32;

namespace {

// The data register packs two frames into a 16-bit access, so 8-bit frames
// must go through a byte access.
volatile uint8_t& dr8(SPI_TypeDef* spi) { return *reinterpret_cast<volatile uint8_t*>(&spi->DR); }

HAL_StatusTypeDef exchange(SPI_HandleTypeDef* hspi, const uint8_t* tx, uint8_t* rx, uint16_t size, uint32_t timeout)
{
    const uint32_t start = HAL_GetTick();
    if (hspi->State != HAL_SPI_STATE_READY) {
        return HAL_BUSY;
    }
    if (tx == nullptr || rx == nullptr || size == 0U || hspi->Init.DataSize > SPI_DATASIZE_8BIT) {
        return HAL_ERROR;
    }
    hspi->State = HAL_SPI_STATE_BUSY_TX_RX;
    hspi->ErrorCode = HAL_SPI_ERROR_NONE;

    SPI_TypeDef* const spi = hspi->Instance;
    if ((spi->CR1 & spi::CR1_SPE) == 0U) {
        spi->CR1 |= spi::CR1_SPE;  // first exchange switches the SPI on; it stays on
    }

    // One frame in flight at a time, so the receive FIFO can never overrun.
    uint16_t to_send = size;
    uint16_t to_receive = size;
    bool may_send = true;
    while (to_send > 0U || to_receive > 0U) {
        if (may_send && to_send > 0U && (spi->SR & spi::SR_TXE) != 0U) {
            dr8(spi) = *tx++;
            --to_send;
            may_send = false;
        }
        if (to_receive > 0U && (spi->SR & spi::SR_RXNE) != 0U) {
            *rx++ = dr8(spi);
            --to_receive;
            may_send = true;
        }
        // A mode fault switches the SPI off and an overrun loses a frame: the exchange
        // cannot complete either way.
        if ((spi->SR & (spi::SR_MODF | spi::SR_OVR)) != 0U) {
            hspi->State = HAL_SPI_STATE_READY;
            hspi->ErrorCode = HAL_SPI_ERROR_FLAG;
            return HAL_ERROR;
        }
        if (platform::expired(start, timeout)) {
            hspi->State = HAL_SPI_STATE_READY;
            return HAL_TIMEOUT;
        }
    }

    // Idle bus: transmit FIFO empty, not busy, receive FIFO drained.
    bool idle = platform::wait_until(spi->SR, spi::SR_FTLVL.mask(), 0U, start, timeout) &&
                platform::wait_until(spi->SR, spi::SR_BSY, 0U, start, timeout);
    while (idle && spi::SR_FRLVL.get(spi->SR) != 0U) {
        const uint8_t stale = dr8(spi);
        (void)stale;
        idle = !platform::expired(start, timeout);
    }
    hspi->State = HAL_SPI_STATE_READY;
    if (!idle) {
        hspi->ErrorCode = HAL_SPI_ERROR_FLAG;
        return HAL_ERROR;
    }
    return HAL_OK;
}

}  // namespace

extern "C" {

// CRC is not provided by this layer.
HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi)
{
    if (hspi == nullptr || hspi->Init.CRCCalculation != SPI_CRCCALCULATION_DISABLE) {
        return HAL_ERROR;
    }
    if (hspi->State == HAL_SPI_STATE_RESET) {
        hspi->Lock = HAL_UNLOCKED;
        HAL_SPI_MspInit(hspi);
    }
    hspi->State = HAL_SPI_STATE_BUSY;

    SPI_TypeDef* const spi = hspi->Instance;
    const SPI_InitTypeDef& init = hspi->Init;
    spi->CR1 &= ~spi::CR1_SPE;
    spi->CR1 = init.Mode | init.Direction | init.CLKPolarity | init.CLKPhase | (init.NSS & spi::CR1_SSM) |
               init.BaudRatePrescaler | init.FirstBit;
    // Frames of 8 bits or fewer: RXNE at one byte in the receive FIFO.
    const uint32_t rx_threshold = init.DataSize <= SPI_DATASIZE_8BIT ? spi::CR2_FRXTH : 0U;
    spi->CR2 = ((init.NSS >> 16) & spi::CR2_SSOE) | init.TIMode | init.NSSPMode | init.DataSize | rx_threshold;

    hspi->ErrorCode = HAL_SPI_ERROR_NONE;
    hspi->State = HAL_SPI_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_SPI_TransmitReceive(SPI_HandleTypeDef* hspi, const uint8_t* pTxData, uint8_t* pRxData,
                                          uint16_t Size, uint32_t Timeout)
{
    if (hspi->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    hspi->Lock = HAL_LOCKED;
    const HAL_StatusTypeDef status = exchange(hspi, pTxData, pRxData, Size, Timeout);
    hspi->Lock = HAL_UNLOCKED;
    return status;
}

}  // extern "C"
