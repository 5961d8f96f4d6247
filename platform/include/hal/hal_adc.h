// Analog-to-digital converters ADC1..ADC4 (regular group, polled).
#pragma once

#include "hal/hal_def.h"

using ADC_TypeDef = stm32::AdcRegs;
using ADC_Common_TypeDef = stm32::AdcCommonRegs;

#define ADC1 (reinterpret_cast<ADC_TypeDef*>(stm32::ADC1_BASE))
#define ADC2 (reinterpret_cast<ADC_TypeDef*>(stm32::ADC2_BASE))
#define ADC3 (reinterpret_cast<ADC_TypeDef*>(stm32::ADC3_BASE))
#define ADC4 (reinterpret_cast<ADC_TypeDef*>(stm32::ADC4_BASE))

struct ADC_InitTypeDef {
    uint32_t ClockPrescaler;  // ADC_CLOCK_*: CKMODE of the pair's common block
    uint32_t Resolution;      // ADC_RESOLUTION_*
    uint32_t DataAlign;       // ADC_DATAALIGN_*
    uint32_t ScanConvMode;    // ADC_SCAN_*
    uint32_t EOCSelection;    // ADC_EOC_*: the flag a poll waits for
    FunctionalState LowPowerAutoWait;
    FunctionalState ContinuousConvMode;
    uint32_t NbrOfConversion;  // 1..16, used with scan mode
    FunctionalState DiscontinuousConvMode;
    uint32_t NbrOfDiscConversion;  // 1..8
    uint32_t ExternalTrigConv;      // EXTSEL in place, or ADC_SOFTWARE_START
    uint32_t ExternalTrigConvEdge;  // EXTEN in place
    FunctionalState DMAContinuousRequests;
    uint32_t Overrun;  // ADC_OVR_*
};

struct ADC_ChannelConfTypeDef {
    uint32_t Channel;       // ADC_CHANNEL_n
    uint32_t Rank;          // ADC_REGULAR_RANK_n
    uint32_t SamplingTime;  // ADC_SAMPLETIME_*
    uint32_t SingleDiff;    // ADC_SINGLE_ENDED / ADC_DIFFERENTIAL_ENDED
    uint32_t OffsetNumber;  // ADC_OFFSET_NONE or ADC_OFFSET_1..4
    uint32_t Offset;        // 0..4095
};

struct ADC_MultiModeTypeDef {
    uint32_t Mode;              // MULTI in place
    uint32_t DMAAccessMode;     // MDMA in place
    uint32_t TwoSamplingDelay;  // DELAY in place
};

struct ADC_HandleTypeDef {
    ADC_TypeDef* Instance;
    ADC_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile uint32_t State;      // HAL_ADC_STATE_* bits
    volatile uint32_t ErrorCode;  // HAL_ADC_ERROR_* bits
};

inline constexpr uint32_t ADC_CLOCK_ASYNC_DIV1 = 0x0U;  // pair's asynchronous clock (RCC ADCxxPRES)
inline constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV1 = stm32::adc::CCR_CKMODE(0x1);
inline constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV2 = stm32::adc::CCR_CKMODE(0x2);
inline constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV4 = stm32::adc::CCR_CKMODE(0x3);

inline constexpr uint32_t ADC_RESOLUTION_12B = stm32::adc::CFGR_RES(0x0);
inline constexpr uint32_t ADC_RESOLUTION_10B = stm32::adc::CFGR_RES(0x1);
inline constexpr uint32_t ADC_RESOLUTION_8B = stm32::adc::CFGR_RES(0x2);
inline constexpr uint32_t ADC_RESOLUTION_6B = stm32::adc::CFGR_RES(0x3);
inline constexpr uint32_t ADC_DATAALIGN_RIGHT = 0x0U;
inline constexpr uint32_t ADC_DATAALIGN_LEFT = stm32::adc::CFGR_ALIGN;
inline constexpr uint32_t ADC_SCAN_DISABLE = 0x0U;
inline constexpr uint32_t ADC_SCAN_ENABLE = 0x1U;
inline constexpr uint32_t ADC_EOC_SINGLE_CONV = stm32::adc::ISR_EOC;
inline constexpr uint32_t ADC_EOC_SEQ_CONV = stm32::adc::ISR_EOS;
inline constexpr uint32_t ADC_SOFTWARE_START = 0x1U;  // not an EXTSEL value: no hardware trigger
inline constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_NONE = stm32::adc::CFGR_EXTEN(0x0);
inline constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_RISING = stm32::adc::CFGR_EXTEN(0x1);
inline constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_FALLING = stm32::adc::CFGR_EXTEN(0x2);
inline constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_RISINGFALLING = stm32::adc::CFGR_EXTEN(0x3);
inline constexpr uint32_t ADC_OVR_DATA_OVERWRITTEN = 0x0U;
inline constexpr uint32_t ADC_OVR_DATA_PRESERVED = 0x1U;

inline constexpr uint32_t ADC_CHANNEL_1 = 1U;
inline constexpr uint32_t ADC_CHANNEL_2 = 2U;
inline constexpr uint32_t ADC_CHANNEL_3 = 3U;
inline constexpr uint32_t ADC_CHANNEL_4 = 4U;
inline constexpr uint32_t ADC_CHANNEL_5 = 5U;
inline constexpr uint32_t ADC_CHANNEL_12 = 12U;
inline constexpr uint32_t ADC_REGULAR_RANK_1 = 1U;
inline constexpr uint32_t ADC_REGULAR_RANK_2 = 2U;

inline constexpr uint32_t ADC_SAMPLETIME_1CYCLE_5 = 0x0U;
inline constexpr uint32_t ADC_SAMPLETIME_2CYCLES_5 = 0x1U;
inline constexpr uint32_t ADC_SAMPLETIME_4CYCLES_5 = 0x2U;
inline constexpr uint32_t ADC_SAMPLETIME_7CYCLES_5 = 0x3U;
inline constexpr uint32_t ADC_SAMPLETIME_19CYCLES_5 = 0x4U;
inline constexpr uint32_t ADC_SAMPLETIME_61CYCLES_5 = 0x5U;
inline constexpr uint32_t ADC_SAMPLETIME_181CYCLES_5 = 0x6U;
inline constexpr uint32_t ADC_SAMPLETIME_601CYCLES_5 = 0x7U;

inline constexpr uint32_t ADC_SINGLE_ENDED = 0x0U;
inline constexpr uint32_t ADC_DIFFERENTIAL_ENDED = 0x1U;
inline constexpr uint32_t ADC_OFFSET_NONE = 0x0U;
inline constexpr uint32_t ADC_OFFSET_1 = 0x1U;
inline constexpr uint32_t ADC_OFFSET_2 = 0x2U;
inline constexpr uint32_t ADC_OFFSET_3 = 0x3U;
inline constexpr uint32_t ADC_OFFSET_4 = 0x4U;

inline constexpr uint32_t ADC_MODE_INDEPENDENT = 0x0U;
inline constexpr uint32_t ADC_DMAACCESSMODE_DISABLED = 0x0U;
inline constexpr uint32_t ADC_TWOSAMPLINGDELAY_1CYCLE = 0x0U;

inline constexpr uint32_t HAL_ADC_STATE_RESET = 0x00000000U;
inline constexpr uint32_t HAL_ADC_STATE_READY = 0x00000001U;
inline constexpr uint32_t HAL_ADC_STATE_BUSY_INTERNAL = 0x00000002U;
inline constexpr uint32_t HAL_ADC_STATE_TIMEOUT = 0x00000004U;
inline constexpr uint32_t HAL_ADC_STATE_ERROR_INTERNAL = 0x00000010U;
inline constexpr uint32_t HAL_ADC_STATE_ERROR_CONFIG = 0x00000020U;
inline constexpr uint32_t HAL_ADC_STATE_REG_BUSY = 0x00000100U;
inline constexpr uint32_t HAL_ADC_STATE_REG_EOC = 0x00000200U;
inline constexpr uint32_t HAL_ADC_STATE_REG_OVR = 0x00000400U;
inline constexpr uint32_t HAL_ADC_STATE_REG_EOSMP = 0x00000800U;
inline constexpr uint32_t HAL_ADC_STATE_INJ_BUSY = 0x00001000U;

inline constexpr uint32_t HAL_ADC_ERROR_NONE = 0x00U;
inline constexpr uint32_t HAL_ADC_ERROR_INTERNAL = 0x01U;

inline constexpr uint32_t ADC_STAB_DELAY_US = 10U;   // regulator start-up time
inline constexpr uint32_t ADC_ENABLE_TIMEOUT = 2U;   // ms for ADRDY

extern "C" {
HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig);
HAL_StatusTypeDef HAL_ADCEx_MultiModeConfigChannel(ADC_HandleTypeDef* hadc, ADC_MultiModeTypeDef* multimode);
HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef HAL_ADC_PollForConversion(ADC_HandleTypeDef* hadc, uint32_t Timeout);
uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef* hadc);
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc);
}
