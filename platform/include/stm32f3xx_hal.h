// The chip-support layer the firmware programs against: HAL-named types,
// constants and operations for the STM32F303xE, implemented at register level
// in platform/src. Configuration values come from the program's
// stm32f3xx_hal_conf.h.
#pragma once

#include "stm32f3xx_hal_conf.h"
#include "hal/hal_def.h"
#include "hal/hal_rcc.h"
#include "hal/hal_gpio.h"
#include "hal/hal_adc.h"
#include "hal/hal_spi.h"
#include "hal/hal_tim.h"
#include "hal/hal_uart.h"
