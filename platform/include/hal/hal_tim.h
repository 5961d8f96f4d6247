// Advanced-control timer (TIM1): time base and PWM output channels.
#pragma once

#include "hal/hal_def.h"

using TIM_TypeDef = stm32::TimRegs;

#define TIM1 (reinterpret_cast<TIM_TypeDef*>(stm32::TIM1_BASE))

struct TIM_Base_InitTypeDef {
    uint32_t Prescaler;          // counter clock = timer clock / (Prescaler + 1)
    uint32_t CounterMode;        // TIM_COUNTERMODE_*: DIR and CMS in place
    uint32_t Period;             // auto-reload value
    uint32_t ClockDivision;      // TIM_CLOCKDIVISION_*: CKD in place
    uint32_t RepetitionCounter;  // advanced timers
    uint32_t AutoReloadPreload;  // TIM_AUTORELOAD_PRELOAD_*
};

struct TIM_ClockConfigTypeDef {
    uint32_t ClockSource;  // TIM_CLOCKSOURCE_*
    uint32_t ClockPolarity;
    uint32_t ClockPrescaler;
    uint32_t ClockFilter;
};

struct TIM_MasterConfigTypeDef {
    uint32_t MasterOutputTrigger;   // CR2.MMS in place
    uint32_t MasterOutputTrigger2;  // CR2.MMS2 in place
    uint32_t MasterSlaveMode;       // SMCR.MSM in place
};

struct TIM_OC_InitTypeDef {
    uint32_t OCMode;  // OCxM[2:0] in place for channel 1, bit 16 for OCxM[3]
    uint32_t Pulse;   // compare value
    uint32_t OCPolarity;
    uint32_t OCNPolarity;
    uint32_t OCFastMode;
    uint32_t OCIdleState;
    uint32_t OCNIdleState;
};

struct TIM_BreakDeadTimeConfigTypeDef {
    uint32_t OffStateRunMode;
    uint32_t OffStateIDLEMode;
    uint32_t LockLevel;
    uint32_t DeadTime;  // DTG, 0..255
    uint32_t BreakState;
    uint32_t BreakPolarity;
    uint32_t BreakFilter;  // 0..15
    uint32_t Break2State;
    uint32_t Break2Polarity;
    uint32_t Break2Filter;  // 0..15
    uint32_t AutomaticOutput;
};

enum HAL_TIM_StateTypeDef : uint8_t {
    HAL_TIM_STATE_RESET = 0x00U,
    HAL_TIM_STATE_READY = 0x01U,
    HAL_TIM_STATE_BUSY = 0x02U,
    HAL_TIM_STATE_TIMEOUT = 0x03U,
    HAL_TIM_STATE_ERROR = 0x04U,
};

enum HAL_TIM_ChannelStateTypeDef : uint8_t {
    HAL_TIM_CHANNEL_STATE_RESET = 0x00U,
    HAL_TIM_CHANNEL_STATE_READY = 0x01U,
    HAL_TIM_CHANNEL_STATE_BUSY = 0x02U,
};

inline constexpr unsigned TIM_CHANNELS = 6;   // CH1..CH6
inline constexpr unsigned TIM_NCHANNELS = 4;  // CH1N..CH3N (and a spare)

struct TIM_HandleTypeDef {
    TIM_TypeDef* Instance;
    TIM_Base_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile HAL_TIM_StateTypeDef State;
    volatile HAL_TIM_ChannelStateTypeDef ChannelState[TIM_CHANNELS];
    volatile HAL_TIM_ChannelStateTypeDef ChannelNState[TIM_NCHANNELS];
};

inline constexpr uint32_t TIM_COUNTERMODE_UP = 0x0U;
inline constexpr uint32_t TIM_COUNTERMODE_DOWN = stm32::tim::CR1_DIR;
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV1 = stm32::tim::CR1_CKD(0);
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV2 = stm32::tim::CR1_CKD(1);
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV4 = stm32::tim::CR1_CKD(2);
inline constexpr uint32_t TIM_AUTORELOAD_PRELOAD_DISABLE = 0x0U;
inline constexpr uint32_t TIM_AUTORELOAD_PRELOAD_ENABLE = stm32::tim::CR1_ARPE;

inline constexpr uint32_t TIM_CLOCKSOURCE_INTERNAL = 0x1000U;

inline constexpr uint32_t TIM_TRGO_RESET = stm32::tim::CR2_MMS(0);
inline constexpr uint32_t TIM_TRGO_UPDATE = stm32::tim::CR2_MMS(2);
inline constexpr uint32_t TIM_TRGO2_RESET = stm32::tim::CR2_MMS2(0);
inline constexpr uint32_t TIM_MASTERSLAVEMODE_DISABLE = 0x0U;
inline constexpr uint32_t TIM_MASTERSLAVEMODE_ENABLE = stm32::tim::SMCR_MSM;

inline constexpr uint32_t TIM_OCMODE_TIMING = stm32::tim::CCMR_OCM(0);
inline constexpr uint32_t TIM_OCMODE_PWM1 = stm32::tim::CCMR_OCM(6);
inline constexpr uint32_t TIM_OCMODE_PWM2 = stm32::tim::CCMR_OCM(7);
inline constexpr uint32_t TIM_OCPOLARITY_HIGH = 0x0U;
inline constexpr uint32_t TIM_OCPOLARITY_LOW = stm32::tim::CCER_CC1P;
inline constexpr uint32_t TIM_OCNPOLARITY_HIGH = 0x0U;
inline constexpr uint32_t TIM_OCNPOLARITY_LOW = stm32::tim::CCER_CC1NP;
inline constexpr uint32_t TIM_OCFAST_DISABLE = 0x0U;
inline constexpr uint32_t TIM_OCFAST_ENABLE = stm32::tim::CCMR_OCFE;
inline constexpr uint32_t TIM_OCIDLESTATE_RESET = 0x0U;
inline constexpr uint32_t TIM_OCIDLESTATE_SET = stm32::tim::CR2_OIS1;
inline constexpr uint32_t TIM_OCNIDLESTATE_RESET = 0x0U;
inline constexpr uint32_t TIM_OCNIDLESTATE_SET = stm32::tim::CR2_OIS1N;

// Channel n (1..6) is 4 * (n - 1).
inline constexpr uint32_t TIM_CHANNEL_1 = 0x00U;
inline constexpr uint32_t TIM_CHANNEL_2 = 0x04U;
inline constexpr uint32_t TIM_CHANNEL_3 = 0x08U;
inline constexpr uint32_t TIM_CHANNEL_4 = 0x0CU;
inline constexpr uint32_t TIM_CHANNEL_5 = 0x10U;
inline constexpr uint32_t TIM_CHANNEL_6 = 0x14U;

inline constexpr uint32_t TIM_OSSR_DISABLE = 0x0U;
inline constexpr uint32_t TIM_OSSR_ENABLE = stm32::tim::BDTR_OSSR;
inline constexpr uint32_t TIM_OSSI_DISABLE = 0x0U;
inline constexpr uint32_t TIM_OSSI_ENABLE = stm32::tim::BDTR_OSSI;
inline constexpr uint32_t TIM_LOCKLEVEL_OFF = stm32::tim::BDTR_LOCK(0);
inline constexpr uint32_t TIM_LOCKLEVEL_1 = stm32::tim::BDTR_LOCK(1);
inline constexpr uint32_t TIM_BREAK_DISABLE = 0x0U;
inline constexpr uint32_t TIM_BREAK_ENABLE = stm32::tim::BDTR_BKE;
inline constexpr uint32_t TIM_BREAKPOLARITY_LOW = 0x0U;
inline constexpr uint32_t TIM_BREAKPOLARITY_HIGH = stm32::tim::BDTR_BKP;
inline constexpr uint32_t TIM_BREAK2_DISABLE = 0x0U;
inline constexpr uint32_t TIM_BREAK2_ENABLE = stm32::tim::BDTR_BK2E;
inline constexpr uint32_t TIM_BREAK2POLARITY_LOW = 0x0U;
inline constexpr uint32_t TIM_BREAK2POLARITY_HIGH = stm32::tim::BDTR_BK2P;
inline constexpr uint32_t TIM_AUTOMATICOUTPUT_DISABLE = 0x0U;
inline constexpr uint32_t TIM_AUTOMATICOUTPUT_ENABLE = stm32::tim::BDTR_AOE;

extern "C" {
HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim, TIM_ClockConfigTypeDef* sClockSourceConfig);
HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig);
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel);
HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef* htim,
                                                TIM_BreakDeadTimeConfigTypeDef* sBreakDeadTimeConfig);
HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t Channel);
HAL_StatusTypeDef HAL_TIM_PWM_Stop(TIM_HandleTypeDef* htim, uint32_t Channel);
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim);
}
