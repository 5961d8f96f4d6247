// Advanced-control timer: time base, internal clock, master output, PWM
// channels 1-6, break/dead-time, and starting/stopping a PWM output.
#include "stm32f3xx_hal.h"

using namespace stm32;

namespace {

bool valid_channel(uint32_t channel) { return (channel & 0x3U) == 0U && channel <= TIM_CHANNEL_6; }

unsigned channel_index(uint32_t channel) { return channel >> 2; }

HAL_StatusTypeDef init_time_base(TIM_HandleTypeDef* htim, void (*msp_init)(TIM_HandleTypeDef*))
{
    if (htim == nullptr) {
        return HAL_ERROR;
    }
    if (htim->State == HAL_TIM_STATE_RESET) {
        htim->Lock = HAL_UNLOCKED;
        msp_init(htim);
    }
    htim->State = HAL_TIM_STATE_BUSY;

    TIM_TypeDef* const tim = htim->Instance;
    const TIM_Base_InitTypeDef& init = htim->Init;
    modify(tim->CR1, tim::CR1_DIR | tim::CR1_CMS.mask() | tim::CR1_CKD.mask() | tim::CR1_ARPE,
           init.CounterMode | init.ClockDivision | init.AutoReloadPreload);
    tim->ARR = init.Period;
    tim->PSC = init.Prescaler;
    tim->RCR = init.RepetitionCounter;
    tim->EGR = tim::EGR_UG;  // load prescaler and period now, not at the first overflow

    for (auto& state : htim->ChannelState) {
        state = HAL_TIM_CHANNEL_STATE_READY;
    }
    for (auto& state : htim->ChannelNState) {
        state = HAL_TIM_CHANNEL_STATE_READY;
    }
    htim->State = HAL_TIM_STATE_READY;
    return HAL_OK;
}

bool lock(TIM_HandleTypeDef* htim)
{
    if (htim->Lock == HAL_LOCKED) {
        return false;
    }
    htim->Lock = HAL_LOCKED;
    return true;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim) { return init_time_base(htim, HAL_TIM_Base_MspInit); }

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim) { return init_time_base(htim, HAL_TIM_PWM_MspInit); }

// Only the internal clock is provided by this layer.
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim, TIM_ClockConfigTypeDef* sClockSourceConfig)
{
    if (!lock(htim)) {
        return HAL_BUSY;
    }
    htim->State = HAL_TIM_STATE_BUSY;
    modify(htim->Instance->SMCR,
           tim::SMCR_SMS | tim::SMCR_TS | tim::SMCR_ETF | tim::SMCR_ETPS | tim::SMCR_ECE | tim::SMCR_ETP, 0U);
    const HAL_StatusTypeDef status =
        sClockSourceConfig->ClockSource == TIM_CLOCKSOURCE_INTERNAL ? HAL_OK : HAL_ERROR;
    htim->State = HAL_TIM_STATE_READY;
    htim->Lock = HAL_UNLOCKED;
    return status;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig)
{
    if (!lock(htim)) {
        return HAL_BUSY;
    }
    htim->State = HAL_TIM_STATE_BUSY;
    TIM_TypeDef* const tim = htim->Instance;
    modify(tim->CR2, tim::CR2_MMS.mask() | tim::CR2_MMS2.mask(),
           sMasterConfig->MasterOutputTrigger | sMasterConfig->MasterOutputTrigger2);
    modify(tim->SMCR, tim::SMCR_MSM, sMasterConfig->MasterSlaveMode);
    htim->State = HAL_TIM_STATE_READY;
    htim->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel)
{
    if (!valid_channel(Channel)) {
        return HAL_ERROR;
    }
    if (!lock(htim)) {
        return HAL_BUSY;
    }
    TIM_TypeDef* const tim = htim->Instance;
    const unsigned n = channel_index(Channel);
    const bool has_complement = n < 3U;  // CH1N..CH3N
    const unsigned ccer_shift = 4U * n;
    const unsigned cr2_shift = 2U * n;
    const unsigned ccmr_shift = 8U * (n & 1U);
    reg32& ccmr = n < 4U ? (&tim->CCMR1)[n >> 1] : tim->CCMR3;
    reg32& ccr = n < 4U ? (&tim->CCR1)[n] : (&tim->CCR5)[n - 4U];

    tim->CCER &= ~(tim::CCER_CC1E << ccer_shift);  // output off while it is reconfigured
    modify(ccmr, (tim::CCMR_OCM.mask() | tim::CCMR_OCM_3 | tim::CCMR_CCS.mask()) << ccmr_shift,
           sConfig->OCMode << ccmr_shift);

    const uint32_t polarity_mask = has_complement ? (tim::CCER_CC1P | tim::CCER_CC1NP | tim::CCER_CC1NE) : tim::CCER_CC1P;
    const uint32_t polarity = sConfig->OCPolarity | (has_complement ? sConfig->OCNPolarity : 0U);
    modify(tim->CCER, polarity_mask << ccer_shift, polarity << ccer_shift);

    const uint32_t idle_mask = has_complement ? (tim::CR2_OIS1 | tim::CR2_OIS1N) : tim::CR2_OIS1;
    const uint32_t idle = sConfig->OCIdleState | (has_complement ? sConfig->OCNIdleState : 0U);
    modify(tim->CR2, idle_mask << cr2_shift, idle << cr2_shift);

    // Compare value first, while it still goes straight to the active register;
    // from then on it is buffered and a new one takes effect at the next update.
    ccr = sConfig->Pulse;
    modify(ccmr, tim::CCMR_OCFE << ccmr_shift, (tim::CCMR_OCPE | sConfig->OCFastMode) << ccmr_shift);

    htim->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef* htim,
                                                TIM_BreakDeadTimeConfigTypeDef* sBreakDeadTimeConfig)
{
    if (!lock(htim)) {
        return HAL_BUSY;
    }
    const TIM_BreakDeadTimeConfigTypeDef& c = *sBreakDeadTimeConfig;
    // One write: LOCK, once set, freezes these fields until reset. MOE stays off.
    htim->Instance->BDTR = tim::BDTR_DTG(c.DeadTime) | c.LockLevel | c.OffStateIDLEMode | c.OffStateRunMode |
                           c.BreakState | c.BreakPolarity | c.AutomaticOutput | tim::BDTR_BKF(c.BreakFilter) |
                           tim::BDTR_BK2F(c.Break2Filter) | c.Break2State | c.Break2Polarity;
    htim->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t Channel)
{
    if (!valid_channel(Channel) || htim->ChannelState[channel_index(Channel)] != HAL_TIM_CHANNEL_STATE_READY) {
        return HAL_ERROR;
    }
    htim->ChannelState[channel_index(Channel)] = HAL_TIM_CHANNEL_STATE_BUSY;

    TIM_TypeDef* const tim = htim->Instance;
    tim->CCER |= tim::CCER_CC1E << (4U * channel_index(Channel));
    tim->BDTR |= tim::BDTR_MOE;  // outputs of an advanced timer stay off without it
    // In trigger mode the counter is started by the trigger, not here.
    const uint32_t slave_mode = tim->SMCR & tim::SMCR_SMS;
    if (slave_mode != tim::SMS_TRIGGER && slave_mode != tim::SMS_COMBINED_RESET_TRIGGER) {
        tim->CR1 |= tim::CR1_CEN;
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_Stop(TIM_HandleTypeDef* htim, uint32_t Channel)
{
    if (!valid_channel(Channel)) {
        return HAL_ERROR;
    }
    TIM_TypeDef* const tim = htim->Instance;
    tim->CCER &= ~(tim::CCER_CC1E << (4U * channel_index(Channel)));
    // Main output and counter go off with the last enabled output.
    if ((tim->CCER & (tim::CCER_CCxE_ALL | tim::CCER_CCxNE_ALL)) == 0U) {
        tim->BDTR &= ~tim::BDTR_MOE;
        tim->CR1 &= ~tim::CR1_CEN;
    }
    htim->ChannelState[channel_index(Channel)] = HAL_TIM_CHANNEL_STATE_READY;
    return HAL_OK;
}

}  // extern "C"
