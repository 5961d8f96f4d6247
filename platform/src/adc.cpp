// ADC: regulator start-up, configuration, one software-started regular
// conversion at a time, polled.
#include "stm32f3xx_hal.h"
#include "wait.h"

using namespace stm32;

namespace {

// The converters come in pairs (ADC1/ADC2, ADC3/ADC4) that share a common block.
ADC_TypeDef* pair_master(const ADC_TypeDef* adc)
{
    return reinterpret_cast<ADC_TypeDef*>(reinterpret_cast<uintptr_t>(adc) & adc::PAIR_MASK);
}
ADC_TypeDef* pair_slave(const ADC_TypeDef* adc)
{
    return reinterpret_cast<ADC_TypeDef*>(reinterpret_cast<uintptr_t>(pair_master(adc)) + adc::SLAVE_OFFSET);
}
ADC_Common_TypeDef* pair_common(const ADC_TypeDef* adc)
{
    return reinterpret_cast<ADC_Common_TypeDef*>(reinterpret_cast<uintptr_t>(pair_master(adc)) + adc::COMMON_OFFSET);
}
bool pair_has(const ADC_TypeDef* adc, uint32_t cr_bits)
{
    return ((pair_master(adc)->CR | pair_slave(adc)->CR) & cr_bits) != 0U;
}

// Busy wait of at least `us` microseconds, measured in core cycles: the tick is
// too coarse for it. Each pass of the loop takes more than one cycle.
void spin_us(uint32_t us)
{
    volatile uint32_t passes = us * (SystemCoreClock / 1000000U);
    while (passes != 0U) {
        passes = passes - 1U;
    }
}

HAL_StatusTypeDef internal_error(ADC_HandleTypeDef* hadc)
{
    hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
    hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_INTERNAL;
    return HAL_ERROR;
}

HAL_StatusTypeDef config_error(ADC_HandleTypeDef* hadc)
{
    hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
    return HAL_ERROR;
}

// Offsets and differential inputs are not provided by this layer: a channel
// stays single-ended and without offset, as reset leaves it.
HAL_StatusTypeDef configure_channel(ADC_HandleTypeDef* hadc, const ADC_ChannelConfTypeDef* conf)
{
    ADC_TypeDef* const adc = hadc->Instance;
    if ((adc->CR & adc::CR_ADSTART) != 0U || conf->OffsetNumber != ADC_OFFSET_NONE ||
        conf->SingleDiff != ADC_SINGLE_ENDED) {
        return config_error(hadc);
    }
    const uint32_t channel = conf->Channel;

    // Rank r: SQR(r / 5 + 1), bits 6 * (r % 5).
    const Field sq{static_cast<uint8_t>(6U * (conf->Rank % 5U)), adc::SQ_WIDTH};
    modify((&adc->SQR1)[conf->Rank / 5U], sq.mask(), sq(channel));

    // Sampling times may change only with no conversion at all under way.
    // Channels 1-9 in SMPR1 at 3 * ch, 10-18 in SMPR2 at 3 * (ch - 10).
    if ((adc->CR & adc::CR_JADSTART) == 0U) {
        const Field smp{static_cast<uint8_t>(adc::SMP_WIDTH * (channel % 10U)), adc::SMP_WIDTH};
        modify(channel < 10U ? adc->SMPR1 : adc->SMPR2, smp.mask(), smp(conf->SamplingTime));
    }
    return HAL_OK;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc)
{
    if (hadc == nullptr) {
        return HAL_ERROR;
    }
    if (hadc->State == HAL_ADC_STATE_RESET) {
        hadc->ErrorCode = HAL_ADC_ERROR_NONE;
        hadc->Lock = HAL_UNLOCKED;
        HAL_ADC_MspInit(hadc);
    }
    ADC_TypeDef* const adc = hadc->Instance;

    // Reset leaves the regulator off (10); it must pass through 00 to reach on (01).
    if (adc::CR_ADVREGEN.get(adc->CR) != adc::ADVREGEN_ON) {
        modify(adc->CR, adc::CR_ADVREGEN.mask(), adc::CR_ADVREGEN(0x0));
        modify(adc->CR, adc::CR_ADVREGEN.mask(), adc::CR_ADVREGEN(adc::ADVREGEN_ON));
        spin_us(ADC_STAB_DELAY_US);
    }
    if (adc::CR_ADVREGEN.get(adc->CR) != adc::ADVREGEN_ON || (adc->CR & (adc::CR_ADSTART | adc::CR_JADSTART)) != 0U) {
        return internal_error(hadc);
    }
    hadc->State = (hadc->State & ~(HAL_ADC_STATE_REG_BUSY | HAL_ADC_STATE_INJ_BUSY)) | HAL_ADC_STATE_BUSY_INTERNAL;

    // The clock mode is shared by the pair and may change only while both are disabled.
    if (!pair_has(adc, adc::CR_ADEN)) {
        modify(pair_common(adc)->CCR, adc::CCR_CKMODE.mask(), hadc->Init.ClockPrescaler);
    }

    const ADC_InitTypeDef& init = hadc->Init;
    uint32_t cfgr = init.Resolution | init.DataAlign;
    if (init.ContinuousConvMode == ENABLE) {
        cfgr |= adc::CFGR_CONT;
    }
    if (init.LowPowerAutoWait == ENABLE) {
        cfgr |= adc::CFGR_AUTDLY;
    }
    if (init.DMAContinuousRequests == ENABLE) {
        cfgr |= adc::CFGR_DMACFG;
    }
    if (init.Overrun == ADC_OVR_DATA_OVERWRITTEN) {
        cfgr |= adc::CFGR_OVRMOD;
    }
    if (init.DiscontinuousConvMode == ENABLE) {
        cfgr |= adc::CFGR_DISCEN | adc::CFGR_DISCNUM(init.NbrOfDiscConversion - 1U);
    }
    if (init.ExternalTrigConv != ADC_SOFTWARE_START) {
        cfgr |= init.ExternalTrigConv | init.ExternalTrigConvEdge;
    }
    adc->CFGR = cfgr;
    const uint32_t length = init.ScanConvMode == ADC_SCAN_ENABLE ? init.NbrOfConversion - 1U : 0U;
    modify(adc->SQR1, adc::SQR1_L.mask(), adc::SQR1_L(length));

    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    hadc->State = (hadc->State & ~HAL_ADC_STATE_BUSY_INTERNAL) | HAL_ADC_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig)
{
    if (hadc->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    hadc->Lock = HAL_LOCKED;
    const HAL_StatusTypeDef status = configure_channel(hadc, sConfig);
    hadc->Lock = HAL_UNLOCKED;
    return status;
}

HAL_StatusTypeDef HAL_ADCEx_MultiModeConfigChannel(ADC_HandleTypeDef* hadc, ADC_MultiModeTypeDef* multimode)
{
    if (hadc->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    hadc->Lock = HAL_LOCKED;
    HAL_StatusTypeDef status = HAL_OK;
    ADC_TypeDef* const adc = hadc->Instance;
    if (pair_has(adc, adc::CR_ADSTART | adc::CR_JADSTART)) {
        status = config_error(hadc);
    } else {
        reg32& ccr = pair_common(adc)->CCR;
        const uint32_t dma_cfg = hadc->Init.DMAContinuousRequests == ENABLE ? adc::CCR_DMACFG : 0U;
        modify(ccr, adc::CCR_MDMA.mask() | adc::CCR_DMACFG, multimode->DMAAccessMode | dma_cfg);
        // Mode and delay may change only while both converters are disabled.
        if (!pair_has(adc, adc::CR_ADEN)) {
            modify(ccr, adc::CCR_MULTI.mask() | adc::CCR_DELAY.mask(), multimode->Mode | multimode->TwoSamplingDelay);
        }
    }
    hadc->Lock = HAL_UNLOCKED;
    return status;
}

HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef* hadc)
{
    ADC_TypeDef* const adc = hadc->Instance;
    if ((adc->CR & adc::CR_ADSTART) != 0U || hadc->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    hadc->Lock = HAL_LOCKED;

    if ((adc->CR & adc::CR_ADEN) == 0U) {
        // Enabling is allowed only with no calibration, stop or disable pending.
        constexpr uint32_t blocking = adc::CR_ADCAL | adc::CR_ADSTP | adc::CR_JADSTP | adc::CR_ADDIS | adc::CR_JADSTART;
        if ((adc->CR & blocking) != 0U) {
            hadc->Lock = HAL_UNLOCKED;
            return internal_error(hadc);
        }
        adc->CR |= adc::CR_ADEN;
        if (!platform::wait_until(adc->ISR, adc::ISR_ADRDY, adc::ISR_ADRDY, HAL_GetTick(), ADC_ENABLE_TIMEOUT)) {
            hadc->Lock = HAL_UNLOCKED;
            return internal_error(hadc);
        }
    }

    hadc->State = (hadc->State & ~(HAL_ADC_STATE_READY | HAL_ADC_STATE_REG_EOC | HAL_ADC_STATE_REG_OVR |
                                   HAL_ADC_STATE_REG_EOSMP)) |
                  HAL_ADC_STATE_REG_BUSY;
    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    adc->ISR = adc::ISR_EOC | adc::ISR_EOS | adc::ISR_OVR;  // write 1 to clear
    hadc->Lock = HAL_UNLOCKED;
    adc->CR |= adc::CR_ADSTART;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_PollForConversion(ADC_HandleTypeDef* hadc, uint32_t Timeout)
{
    ADC_TypeDef* const adc = hadc->Instance;
    const bool whole_sequence = hadc->Init.EOCSelection == ADC_EOC_SEQ_CONV;
    const uint32_t flags = whole_sequence ? adc::ISR_EOS : (adc::ISR_EOC | adc::ISR_EOS);
    const uint32_t tickstart = HAL_GetTick();

    while ((adc->ISR & flags) == 0U) {
        if (platform::expired(tickstart, Timeout) && (adc->ISR & flags) == 0U) {
            hadc->State = hadc->State | HAL_ADC_STATE_TIMEOUT;
            hadc->Lock = HAL_UNLOCKED;
            return HAL_TIMEOUT;
        }
    }

    hadc->State = hadc->State | HAL_ADC_STATE_REG_EOC;
    // A single software-started sequence is over once its end is flagged.
    const bool one_shot = (adc->CFGR & (adc::CFGR_EXTEN.mask() | adc::CFGR_CONT)) == 0U;
    if (one_shot && (adc->ISR & adc::ISR_EOS) != 0U) {
        hadc->State = hadc->State & ~HAL_ADC_STATE_REG_BUSY;
        if ((hadc->State & HAL_ADC_STATE_INJ_BUSY) == 0U) {
            hadc->State = hadc->State | HAL_ADC_STATE_READY;
        }
    }
    // With auto-delay the data read clears the flags instead. Both go, so that
    // no stale end of sequence can satisfy a later poll.
    if (hadc->Init.LowPowerAutoWait == DISABLE) {
        adc->ISR = adc::ISR_EOC | adc::ISR_EOS;  // write 1 to clear
    }
    return HAL_OK;
}

uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef* hadc) { return hadc->Instance->DR; }

}  // extern "C"
