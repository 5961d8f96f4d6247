// Clock tree: internal oscillator, PLL, system clock switch, bus dividers,
// kernel clock selectors and the read-back clock enable.
#include "stm32f3xx_hal.h"
#include "wait.h"

using namespace stm32;

namespace platform {

void clock_enable(reg32& enable_register, uint32_t enable_bit)
{
    enable_register |= enable_bit;
    volatile uint32_t readback = enable_register & enable_bit;
    (void)readback;
}

uint32_t sysclk_hz()
{
    const uint32_t cfgr = RCC->CFGR;
    switch (rcc::CFGR_SWS.get(cfgr)) {
    case RCC_SYSCLKSOURCE_HSE:
        return HSE_VALUE;
    case RCC_SYSCLKSOURCE_PLLCLK: {
        uint32_t mul = rcc::CFGR_PLLMUL.get(cfgr) + 2U;
        if (mul > 16U) {
            mul = 16U;  // codes 1110 and 1111 both multiply by 16
        }
        const uint32_t src = rcc::CFGR_PLLSRC.get(cfgr);
        if (src == 0U) {
            return (HSI_VALUE / 2U) * mul;
        }
        const uint32_t input = (src == 1U) ? HSI_VALUE : HSE_VALUE;
        return (input / (rcc::CFGR2_PREDIV.get(RCC->CFGR2) + 1U)) * mul;
    }
    default:
        return HSI_VALUE;
    }
}

}  // namespace platform

namespace {

// Writes the flash wait states and confirms the interface took them.
bool set_flash_latency(uint32_t latency)
{
    modify(FLASH_IF->ACR, flash::ACR_LATENCY.mask(), flash::ACR_LATENCY(latency));
    return flash::ACR_LATENCY.get(FLASH_IF->ACR) == latency;
}

}  // namespace

extern "C" {

// The board runs from the internal oscillator only: HSI (kept on, trimmed)
// and the PLL are handled; other oscillators are refused.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct)
{
    if (RCC_OscInitStruct == nullptr || (RCC_OscInitStruct->OscillatorType & ~RCC_OSCILLATORTYPE_HSI) != 0U) {
        return HAL_ERROR;
    }
    if ((RCC_OscInitStruct->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0U) {
        if (RCC_OscInitStruct->HSIState != RCC_HSI_ON) {
            return HAL_ERROR;
        }
        RCC->CR |= rcc::CR_HSION;
        if (!platform::wait_until(RCC->CR, rcc::CR_HSIRDY, rcc::CR_HSIRDY, HAL_GetTick(), HSI_TIMEOUT_VALUE)) {
            return HAL_TIMEOUT;
        }
        modify(RCC->CR, rcc::CR_HSITRIM.mask(), rcc::CR_HSITRIM(RCC_OscInitStruct->HSICalibrationValue));
    }

    const RCC_PLLInitTypeDef& pll = RCC_OscInitStruct->PLL;
    if (pll.PLLState == RCC_PLL_NONE) {
        return HAL_OK;
    }
    // The PLL cannot be stopped or reprogrammed while it is the system clock.
    if (rcc::CFGR_SWS.get(RCC->CFGR) == RCC_SYSCLKSOURCE_PLLCLK) {
        return HAL_ERROR;
    }
    RCC->CR &= ~rcc::CR_PLLON;
    if (!platform::wait_until(RCC->CR, rcc::CR_PLLRDY, 0U, HAL_GetTick(), PLL_TIMEOUT_VALUE)) {
        return HAL_TIMEOUT;
    }
    if (pll.PLLState == RCC_PLL_ON) {
        modify(RCC->CFGR2, rcc::CFGR2_PREDIV.mask(), pll.PREDIV);
        modify(RCC->CFGR, rcc::CFGR_PLLSRC.mask() | rcc::CFGR_PLLMUL.mask(), pll.PLLSource | pll.PLLMUL);
        RCC->CR |= rcc::CR_PLLON;
        if (!platform::wait_until(RCC->CR, rcc::CR_PLLRDY, rcc::CR_PLLRDY, HAL_GetTick(), PLL_TIMEOUT_VALUE)) {
            return HAL_TIMEOUT;
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency)
{
    if (RCC_ClkInitStruct == nullptr) {
        return HAL_ERROR;
    }
    const uint32_t type = RCC_ClkInitStruct->ClockType;

    // Wait states go up before the clock does, and down only after it.
    if (FLatency > flash::ACR_LATENCY.get(FLASH_IF->ACR) && !set_flash_latency(FLatency)) {
        return HAL_ERROR;
    }
    if ((type & RCC_CLOCKTYPE_HCLK) != 0U) {
        modify(RCC->CFGR, rcc::CFGR_HPRE.mask(), RCC_ClkInitStruct->AHBCLKDivider);
    }
    if ((type & RCC_CLOCKTYPE_SYSCLK) != 0U) {
        const uint32_t source = RCC_ClkInitStruct->SYSCLKSource;
        const uint32_t ready = (source == RCC_SYSCLKSOURCE_PLLCLK) ? rcc::CR_PLLRDY
                               : (source == RCC_SYSCLKSOURCE_HSE)  ? rcc::CR_HSERDY
                                                                   : rcc::CR_HSIRDY;
        if ((RCC->CR & ready) == 0U) {
            return HAL_ERROR;
        }
        // The APB buses whose dividers are set below run at their slowest while the system
        // clock changes, so that neither exceeds its limit (APB1: 36 MHz) in between.
        uint32_t slowest = 0U;
        if ((type & RCC_CLOCKTYPE_PCLK1) != 0U) {
            slowest |= RCC_HCLK_DIV16;
        }
        if ((type & RCC_CLOCKTYPE_PCLK2) != 0U) {
            slowest |= RCC_HCLK_DIV16 << 3;
        }
        modify(RCC->CFGR, slowest, slowest);
        modify(RCC->CFGR, rcc::CFGR_SW.mask(), rcc::CFGR_SW(source));
        if (!platform::wait_until(RCC->CFGR, rcc::CFGR_SWS.mask(), rcc::CFGR_SWS(source), HAL_GetTick(),
                                  CLOCKSWITCH_TIMEOUT_VALUE)) {
            return HAL_TIMEOUT;
        }
    }
    if (FLatency < flash::ACR_LATENCY.get(FLASH_IF->ACR) && !set_flash_latency(FLatency)) {
        return HAL_ERROR;
    }
    if ((type & RCC_CLOCKTYPE_PCLK1) != 0U) {
        modify(RCC->CFGR, rcc::CFGR_PPRE1.mask(), RCC_ClkInitStruct->APB1CLKDivider);
    }
    if ((type & RCC_CLOCKTYPE_PCLK2) != 0U) {
        modify(RCC->CFGR, rcc::CFGR_PPRE2.mask(), RCC_ClkInitStruct->APB2CLKDivider << 3);
    }

    SystemCoreClock = platform::sysclk_hz() >> AHBPrescTable[rcc::CFGR_HPRE.get(RCC->CFGR)];
    (void)HAL_InitTick(uwTickPrio);
    return HAL_OK;
}

// Kernel clock selectors of USART2, TIM1 and the two ADC pairs; the other
// selectors are not provided by this layer.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit)
{
    constexpr uint32_t supported =
        RCC_PERIPHCLK_USART2 | RCC_PERIPHCLK_ADC12 | RCC_PERIPHCLK_ADC34 | RCC_PERIPHCLK_TIM1;
    if (PeriphClkInit == nullptr || (PeriphClkInit->PeriphClockSelection & ~supported) != 0U) {
        return HAL_ERROR;
    }
    const uint32_t selection = PeriphClkInit->PeriphClockSelection;
    if ((selection & RCC_PERIPHCLK_USART2) != 0U) {
        modify(RCC->CFGR3, rcc::CFGR3_USART2SW.mask(), PeriphClkInit->Usart2ClockSelection);
    }
    if ((selection & RCC_PERIPHCLK_ADC12) != 0U) {
        modify(RCC->CFGR2, rcc::CFGR2_ADC12PRES.mask(), PeriphClkInit->Adc12ClockSelection);
    }
    if ((selection & RCC_PERIPHCLK_ADC34) != 0U) {
        modify(RCC->CFGR2, rcc::CFGR2_ADC34PRES.mask(), PeriphClkInit->Adc34ClockSelection);
    }
    if ((selection & RCC_PERIPHCLK_TIM1) != 0U) {
        modify(RCC->CFGR3, rcc::CFGR3_TIM1SW, PeriphClkInit->Tim1ClockSelection);
    }
    return HAL_OK;
}

}  // extern "C"
