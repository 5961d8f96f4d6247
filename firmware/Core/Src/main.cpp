// The demonstration program: start-up, then one endless cycle that exercises
// every device of the board in turn. Also the console output, the bring-up
// routines and the peripheral handles.
#include "main.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lcd_hd44780.h"

extern "C" {
ADC_HandleTypeDef hadc2;
ADC_HandleTypeDef hadc3;
SPI_HandleTypeDef hspi1;
TIM_HandleTypeDef htim1;
UART_HandleTypeDef huart2;

// Console text of the last myprintf call; reused by every call.
char buffer[256];
}

namespace {

struct PinRef {
    GPIO_TypeDef* port;
    uint16_t pin;
};

// Stepper coil and keypad column driven high for each value of `step`.
const PinRef kCoils[4] = {{COIL_A_GPIO_Port, COIL_A_Pin},
                          {COIL_B_GPIO_Port, COIL_B_Pin},
                          {COIL_C_GPIO_Port, COIL_C_Pin},
                          {COIL_D_GPIO_Port, COIL_D_Pin}};
const PinRef kColumns[4] = {{KEYPAD_COL1_GPIO_Port, KEYPAD_COL1_Pin},
                            {KEYPAD_COL2_GPIO_Port, KEYPAD_COL2_Pin},
                            {KEYPAD_COL3_GPIO_Port, KEYPAD_COL3_Pin},
                            {KEYPAD_COL4_GPIO_Port, KEYPAD_COL4_Pin}};
const PinRef kRows[4] = {{KEYPAD_ROW1_GPIO_Port, KEYPAD_ROW1_Pin},
                         {KEYPAD_ROW2_GPIO_Port, KEYPAD_ROW2_Pin},
                         {KEYPAD_ROW3_GPIO_Port, KEYPAD_ROW3_Pin},
                         {KEYPAD_ROW4_GPIO_Port, KEYPAD_ROW4_Pin}};
// Key character by row, then column.
const char kKeys[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};

const PinRef kButtons[4] = {{BTN1_GPIO_Port, BTN1_Pin},
                            {BTN2_GPIO_Port, BTN2_Pin},
                            {BTN3_GPIO_Port, BTN3_Pin},
                            {BTN4_GPIO_Port, BTN4_Pin}};
const PinRef kLeds[4] = {{LED1_GPIO_Port, LED1_Pin},
                         {LED2_GPIO_Port, LED2_Pin},
                         {LED3_GPIO_Port, LED3_Pin},
                         {LED4_GPIO_Port, LED4_Pin}};

constexpr int32_t kPassesPerBarStep = 25;  // a bar step runs when count exceeds this
constexpr int32_t kBarStepsPerToggle = 8;

void write(const PinRef& p, GPIO_PinState level) { HAL_GPIO_WritePin(p.port, p.pin, level); }

void init_pins(GPIO_TypeDef* port, GPIO_InitTypeDef& record, uint32_t pins, uint32_t mode, uint32_t pull)
{
    record.Pin = pins;
    record.Mode = mode;
    record.Pull = pull;
    HAL_GPIO_Init(port, &record);
}

}  // namespace

int main(void)
{
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_USART2_UART_Init();
    MX_TIM1_Init();
    MX_SPI1_Init();
    MX_ADC2_Init();
    MX_ADC3_Init();
    Lcd_Init();
    Lcd_CmdWrite(HD44780_CURSOR_BLINK);  // Lcd_Init leaves the display off
    HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_3);
    Lcd_CmdWrite(HD44780_POSITION | HD44780_ROW1_START);
    HAL_GPIO_WritePin(LEDS_BAR_SER_GPIO_Port, LEDS_BAR_SER_Pin, GPIO_PIN_SET);
    HAL_GPIO_WritePin(LEDS_BAR_SCK_GPIO_Port, LEDS_BAR_SCK_Pin, GPIO_PIN_RESET);
    HAL_GPIO_WritePin(LEDS_BAR_LAT_GPIO_Port, LEDS_BAR_LAT_Pin, GPIO_PIN_RESET);
    Lcd_StrWrite("TORVAL64");
    Lcd_CmdWrite(HD44780_POSITION | HD44780_ROW2_START);  // where the key echo goes

    int32_t step = 0;    // stepper phase and keypad column of this pass, 0..3
    int32_t count = 0;   // passes since the last bar step
    int32_t mode = 0;    // 1: LEDs show the buttons inverted
    int32_t count2 = 0;  // bar steps since LEDS_BAR_SER last changed
    uint8_t txdata[2] = {0x8F, 0x00};  // read WHO_AM_I (0x0F)
    uint8_t txdata_flash[4] = {0x9F, 0x00, 0x00, 0x00};  // JEDEC identification
    uint8_t rxdata[4];
    uint32_t adc2_value = 0;
    uint32_t adc3_value = 0;

    myprintf("\r\n~ TORVAL64 demo by brelt ~\r\n\r\n");

    for (;;) {
        // Telemetry line.
        HAL_ADC_Start(&hadc2);
        HAL_ADC_Start(&hadc3);
        if (HAL_ADC_PollForConversion(&hadc2, 100) == HAL_OK) {
            adc2_value = HAL_ADC_GetValue(&hadc2);
        }
        if (HAL_ADC_PollForConversion(&hadc3, 100) == HAL_OK) {
            adc3_value = HAL_ADC_GetValue(&hadc3);
        }
        const int infra = HAL_GPIO_ReadPin(INFRA_GPIO_Port, INFRA_Pin);
        myprintf("ADC2: %lu, ADC3: %lu, IR:%d\t", adc2_value, adc3_value, infra);

        HAL_GPIO_WritePin(ACC_CS_GPIO_Port, ACC_CS_Pin, GPIO_PIN_RESET);
        HAL_Delay(1);
        if (HAL_SPI_TransmitReceive(&hspi1, txdata, rxdata, 2, HAL_MAX_DELAY) != HAL_OK) {
            Error_Handler();
        }
        HAL_GPIO_WritePin(ACC_CS_GPIO_Port, ACC_CS_Pin, GPIO_PIN_SET);
        HAL_Delay(1);
        myprintf("ACC WHO_AM_I: %x\t", rxdata[1]);

        HAL_GPIO_WritePin(FLASH_CS_GPIO_Port, FLASH_CS_Pin, GPIO_PIN_RESET);
        HAL_Delay(1);
        if (HAL_SPI_TransmitReceive(&hspi1, txdata_flash, rxdata, 4, HAL_MAX_DELAY) != HAL_OK) {
            Error_Handler();
        }
        HAL_GPIO_WritePin(FLASH_CS_GPIO_Port, FLASH_CS_Pin, GPIO_PIN_SET);
        HAL_Delay(1);
        myprintf("FLASH JEDEC: %x %x %x\t\r\n", rxdata[1], rxdata[2], rxdata[3]);

        // Bar step check: every 26th pass inverts the mirror and shifts one bit into the bar.
        count = count + 1;
        if (count > kPassesPerBarStep) {
            count = 0;
            mode = 1 - mode;
            count2 = count2 + 1;
            if (count2 == kBarStepsPerToggle) {
                HAL_GPIO_TogglePin(LEDS_BAR_SER_GPIO_Port, LEDS_BAR_SER_Pin);
                count2 = 0;
            } else {
                HAL_TIM_PWM_Stop(&htim1, TIM_CHANNEL_3);
            }
            HAL_Delay(1);
            HAL_GPIO_WritePin(LEDS_BAR_SCK_GPIO_Port, LEDS_BAR_SCK_Pin, GPIO_PIN_SET);
            HAL_Delay(1);
            HAL_GPIO_WritePin(LEDS_BAR_SCK_GPIO_Port, LEDS_BAR_SCK_Pin, GPIO_PIN_RESET);
            HAL_Delay(1);
            HAL_GPIO_WritePin(LEDS_BAR_LAT_GPIO_Port, LEDS_BAR_LAT_Pin, GPIO_PIN_SET);
            HAL_Delay(1);
            HAL_GPIO_WritePin(LEDS_BAR_LAT_GPIO_Port, LEDS_BAR_LAT_Pin, GPIO_PIN_RESET);
        }

        // LED mirror.
        for (int i = 0; i < 4; ++i) {
            const uint32_t pressed = HAL_GPIO_ReadPin(kButtons[i].port, kButtons[i].pin);
            write(kLeds[i], static_cast<GPIO_PinState>(pressed ^ static_cast<uint32_t>(mode)));
        }

        // Stepper drive and keypad scan: one coil and one column high per pass.
        for (const PinRef& coil : kCoils) {
            write(coil, GPIO_PIN_RESET);
        }
        for (const PinRef& column : kColumns) {
            write(column, GPIO_PIN_RESET);
        }
        if (step >= 0 && step < 4) {
            write(kCoils[step], GPIO_PIN_SET);
            write(kColumns[step], GPIO_PIN_SET);
        }
        HAL_Delay(1);  // rows settle
        for (int row = 0; row < 4; ++row) {
            if (HAL_GPIO_ReadPin(kRows[row].port, kRows[row].pin) == GPIO_PIN_SET) {
                Lcd_CmdWrite(HD44780_POSITION | HD44780_ROW2_START);
                Lcd_DataWrite(kKeys[row][step]);
            }
        }
        step = (step + 1) % 4;
    }
}

extern "C" {

void myprintf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    const int len = static_cast<int>(strlen(buffer));
    HAL_UART_Transmit(&huart2, reinterpret_cast<const uint8_t*>(buffer), static_cast<uint16_t>(len), HAL_MAX_DELAY);
}

// 64 MHz from the internal oscillator: HSI / 1 x 8 through the PLL; APB1 at
// 32 MHz (its limit is 36), APB2 at 64 MHz.
void SystemClock_Config(void)
{
    RCC_OscInitTypeDef RCC_OscInitStruct = {};
    RCC_ClkInitTypeDef RCC_ClkInitStruct = {};
    RCC_PeriphCLKInitTypeDef PeriphClkInit = {};

    RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSI;
    RCC_OscInitStruct.HSIState = RCC_HSI_ON;
    RCC_OscInitStruct.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
    RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
    RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSI;
    RCC_OscInitStruct.PLL.PLLMUL = RCC_PLL_MUL8;
    RCC_OscInitStruct.PLL.PREDIV = RCC_PREDIV_DIV1;
    if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) {
        Error_Handler();
    }

    RCC_ClkInitStruct.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
    RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV2;
    RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV1;
    if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_2) != HAL_OK) {
        Error_Handler();
    }

    PeriphClkInit.PeriphClockSelection =
        RCC_PERIPHCLK_USART2 | RCC_PERIPHCLK_TIM1 | RCC_PERIPHCLK_ADC12 | RCC_PERIPHCLK_ADC34;
    PeriphClkInit.Usart2ClockSelection = RCC_USART2CLKSOURCE_PCLK1;
    PeriphClkInit.Adc12ClockSelection = RCC_ADC12PLLCLK_DIV1;
    PeriphClkInit.Adc34ClockSelection = RCC_ADC34PLLCLK_DIV1;
    PeriphClkInit.Tim1ClockSelection = RCC_TIM1CLK_HCLK;
    if (HAL_RCCEx_PeriphCLKConfig(&PeriphClkInit) != HAL_OK) {
        Error_Handler();
    }
}

// The output groups of the pin map, one per port.
static_assert((LEDS_BAR_SCK_Pin | COIL_A_Pin | LCD_RW_Pin | COIL_C_Pin | LCD_D4_Pin | LCD_D5_Pin | LCD_D6_Pin |
               LCD_D7_Pin | ACC_CS_Pin) == 0x1FE1);
static_assert((COIL_D_Pin | LED4_Pin | LED2_Pin | LED3_Pin | FLASH_CS_Pin | LEDS_BAR_LAT_Pin | LED1_Pin |
               LEDS_BAR_SER_Pin) == 0x84FC);
static_assert((KEYPAD_COL1_Pin | KEYPAD_COL2_Pin | KEYPAD_COL3_Pin | KEYPAD_COL4_Pin | COIL_B_Pin | LCD_RS_Pin) ==
              0x9F00);

void MX_GPIO_Init(void)
{
    GPIO_InitTypeDef GPIO_InitStruct = {};

    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_GPIOF_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_GPIOD_CLK_ENABLE();

    // Start levels, written before the modes so that each output drives its
    // level from the moment it becomes an output. Both SPI devices share the
    // bus: a select low from reset would select both at once, so ACC_CS and
    // FLASH_CS start high (deselected).
    HAL_GPIO_WritePin(LEDS_BAR_SCK_GPIO_Port,
                      LEDS_BAR_SCK_Pin | COIL_A_Pin | LCD_RW_Pin | COIL_C_Pin | LCD_D4_Pin | LCD_D5_Pin | LCD_D6_Pin |
                          LCD_D7_Pin,
                      GPIO_PIN_RESET);
    HAL_GPIO_WritePin(ACC_CS_GPIO_Port, ACC_CS_Pin, GPIO_PIN_SET);
    HAL_GPIO_WritePin(COIL_D_GPIO_Port,
                      COIL_D_Pin | LED4_Pin | LED2_Pin | LED3_Pin | LEDS_BAR_LAT_Pin | LED1_Pin | LEDS_BAR_SER_Pin,
                      GPIO_PIN_RESET);
    HAL_GPIO_WritePin(FLASH_CS_GPIO_Port, FLASH_CS_Pin, GPIO_PIN_SET);
    HAL_GPIO_WritePin(KEYPAD_COL1_GPIO_Port,
                      KEYPAD_COL1_Pin | KEYPAD_COL2_Pin | KEYPAD_COL3_Pin | KEYPAD_COL4_Pin | COIL_B_Pin | LCD_RS_Pin,
                      GPIO_PIN_RESET);
    HAL_GPIO_WritePin(LCD_E_GPIO_Port, LCD_E_Pin, GPIO_PIN_RESET);

    // One HAL_GPIO_Init per row; the record keeps whatever a row does not set.
    // User button: falling-edge interrupt line armed, never enabled at the NVIC.
    init_pins(B1_GPIO_Port, GPIO_InitStruct, B1_Pin, GPIO_MODE_IT_FALLING, GPIO_NOPULL);
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    init_pins(LEDS_BAR_SCK_GPIO_Port, GPIO_InitStruct,
              LEDS_BAR_SCK_Pin | COIL_A_Pin | LCD_RW_Pin | COIL_C_Pin | LCD_D4_Pin | LCD_D5_Pin | LCD_D6_Pin |
                  LCD_D7_Pin | ACC_CS_Pin,
              GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    init_pins(BTN4_GPIO_Port, GPIO_InitStruct, BTN4_Pin | INFRA_Pin, GPIO_MODE_INPUT, GPIO_NOPULL);
    init_pins(BTN1_GPIO_Port, GPIO_InitStruct, BTN1_Pin | BTN2_Pin, GPIO_MODE_INPUT, GPIO_NOPULL);
    init_pins(BTN3_GPIO_Port, GPIO_InitStruct, BTN3_Pin, GPIO_MODE_INPUT, GPIO_NOPULL);
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    init_pins(COIL_D_GPIO_Port, GPIO_InitStruct,
              COIL_D_Pin | LED4_Pin | LED2_Pin | LED3_Pin | FLASH_CS_Pin | LEDS_BAR_LAT_Pin | LED1_Pin |
                  LEDS_BAR_SER_Pin,
              GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    // Rows read high only through a pressed key.
    init_pins(KEYPAD_ROW1_GPIO_Port, GPIO_InitStruct,
              KEYPAD_ROW1_Pin | KEYPAD_ROW2_Pin | KEYPAD_ROW3_Pin | KEYPAD_ROW4_Pin, GPIO_MODE_INPUT, GPIO_PULLDOWN);
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    init_pins(KEYPAD_COL1_GPIO_Port, GPIO_InitStruct,
              KEYPAD_COL1_Pin | KEYPAD_COL2_Pin | KEYPAD_COL3_Pin | KEYPAD_COL4_Pin | COIL_B_Pin | LCD_RS_Pin,
              GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    init_pins(LCD_E_GPIO_Port, GPIO_InitStruct, LCD_E_Pin, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    // PB8, PB9: I2C1 pins with no peripheral behind them.
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_HIGH;
    GPIO_InitStruct.Alternate = GPIO_AF4_I2C1;
    init_pins(GPIOB, GPIO_InitStruct, GPIO_PIN_8 | GPIO_PIN_9, GPIO_MODE_AF_OD, GPIO_NOPULL);
}

// 38400 baud 8N1 console; transmit only in use.
void MX_USART2_UART_Init(void)
{
    huart2.Instance = USART2;
    huart2.Init.BaudRate = 38400;
    huart2.Init.WordLength = UART_WORDLENGTH_8B;
    huart2.Init.StopBits = UART_STOPBITS_1;
    huart2.Init.Parity = UART_PARITY_NONE;
    huart2.Init.Mode = UART_MODE_TX_RX;
    huart2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    huart2.Init.OverSampling = UART_OVERSAMPLING_16;
    huart2.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    huart2.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    if (HAL_UART_Init(&huart2) != HAL_OK) {
        Error_Handler();
    }
}

// TIM1 channel 3: 1 MHz count, period 1000 counts (1 kHz), high for counts 0..498.
void MX_TIM1_Init(void)
{
    TIM_ClockConfigTypeDef sClockSourceConfig = {};
    TIM_MasterConfigTypeDef sMasterConfig = {};
    TIM_OC_InitTypeDef sConfigOC = {};
    TIM_BreakDeadTimeConfigTypeDef sBreakDeadTimeConfig = {};

    htim1.Instance = TIM1;
    htim1.Init.Prescaler = 63;
    htim1.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim1.Init.Period = 999;
    htim1.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim1.Init.RepetitionCounter = 0;
    htim1.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    if (HAL_TIM_Base_Init(&htim1) != HAL_OK) {
        Error_Handler();
    }
    sClockSourceConfig.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
    if (HAL_TIM_ConfigClockSource(&htim1, &sClockSourceConfig) != HAL_OK) {
        Error_Handler();
    }
    if (HAL_TIM_PWM_Init(&htim1) != HAL_OK) {
        Error_Handler();
    }
    sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
    sMasterConfig.MasterOutputTrigger2 = TIM_TRGO2_RESET;
    sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    if (HAL_TIMEx_MasterConfigSynchronization(&htim1, &sMasterConfig) != HAL_OK) {
        Error_Handler();
    }
    sConfigOC.OCMode = TIM_OCMODE_PWM1;
    sConfigOC.Pulse = 499;
    sConfigOC.OCPolarity = TIM_OCPOLARITY_HIGH;
    sConfigOC.OCNPolarity = TIM_OCNPOLARITY_HIGH;
    sConfigOC.OCFastMode = TIM_OCFAST_DISABLE;
    sConfigOC.OCIdleState = TIM_OCIDLESTATE_RESET;
    sConfigOC.OCNIdleState = TIM_OCNIDLESTATE_RESET;
    if (HAL_TIM_PWM_ConfigChannel(&htim1, &sConfigOC, TIM_CHANNEL_3) != HAL_OK) {
        Error_Handler();
    }
    sBreakDeadTimeConfig.OffStateRunMode = TIM_OSSR_DISABLE;
    sBreakDeadTimeConfig.OffStateIDLEMode = TIM_OSSI_DISABLE;
    sBreakDeadTimeConfig.LockLevel = TIM_LOCKLEVEL_OFF;
    sBreakDeadTimeConfig.DeadTime = 0;
    sBreakDeadTimeConfig.BreakState = TIM_BREAK_DISABLE;
    sBreakDeadTimeConfig.BreakPolarity = TIM_BREAKPOLARITY_HIGH;
    sBreakDeadTimeConfig.BreakFilter = 0;
    sBreakDeadTimeConfig.Break2State = TIM_BREAK2_DISABLE;
    sBreakDeadTimeConfig.Break2Polarity = TIM_BREAK2POLARITY_HIGH;
    sBreakDeadTimeConfig.Break2Filter = 0;
    sBreakDeadTimeConfig.AutomaticOutput = TIM_AUTOMATICOUTPUT_DISABLE;
    if (HAL_TIMEx_ConfigBreakDeadTime(&htim1, &sBreakDeadTimeConfig) != HAL_OK) {
        Error_Handler();
    }
    HAL_TIM_MspPostInit(&htim1);
}

// SPI1 master, mode 0, 8-bit, MSB first, 64 MHz / 32 = 2 MHz; chip selects are GPIOs.
void MX_SPI1_Init(void)
{
    hspi1.Instance = SPI1;
    hspi1.Init.Mode = SPI_MODE_MASTER;
    hspi1.Init.Direction = SPI_DIRECTION_2LINES;
    hspi1.Init.DataSize = SPI_DATASIZE_8BIT;
    hspi1.Init.CLKPolarity = SPI_POLARITY_LOW;
    hspi1.Init.CLKPhase = SPI_PHASE_1EDGE;
    hspi1.Init.NSS = SPI_NSS_SOFT;
    hspi1.Init.BaudRatePrescaler = SPI_BAUDRATEPRESCALER_32;
    hspi1.Init.FirstBit = SPI_FIRSTBIT_MSB;
    hspi1.Init.TIMode = SPI_TIMODE_DISABLE;
    hspi1.Init.CRCCalculation = SPI_CRCCALCULATION_DISABLE;
    hspi1.Init.CRCPolynomial = 7;
    hspi1.Init.CRCLength = SPI_CRC_LENGTH_DATASIZE;
    hspi1.Init.NSSPMode = SPI_NSS_PULSE_ENABLE;
    if (HAL_SPI_Init(&hspi1) != HAL_OK) {
        Error_Handler();
    }
}

}  // extern "C"

namespace {

// Both converters: one software-started 12-bit right-aligned conversion per start.
void set_single_conversion(ADC_HandleTypeDef& hadc, ADC_TypeDef* instance)
{
    hadc.Instance = instance;
    hadc.Init.ClockPrescaler = ADC_CLOCK_ASYNC_DIV1;
    hadc.Init.Resolution = ADC_RESOLUTION_12B;
    hadc.Init.ScanConvMode = ADC_SCAN_DISABLE;
    hadc.Init.ContinuousConvMode = DISABLE;
    hadc.Init.DiscontinuousConvMode = DISABLE;
    hadc.Init.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_NONE;
    hadc.Init.ExternalTrigConv = ADC_SOFTWARE_START;
    hadc.Init.DataAlign = ADC_DATAALIGN_RIGHT;
    hadc.Init.NbrOfConversion = 1;
    hadc.Init.DMAContinuousRequests = DISABLE;
    hadc.Init.EOCSelection = ADC_EOC_SINGLE_CONV;
    hadc.Init.LowPowerAutoWait = DISABLE;
    hadc.Init.Overrun = ADC_OVR_DATA_OVERWRITTEN;
}

void set_channel(ADC_ChannelConfTypeDef& sConfig, uint32_t channel)
{
    sConfig.Channel = channel;
    sConfig.Rank = ADC_REGULAR_RANK_1;
    sConfig.SamplingTime = ADC_SAMPLETIME_1CYCLE_5;
    sConfig.SingleDiff = ADC_SINGLE_ENDED;
    sConfig.OffsetNumber = ADC_OFFSET_NONE;
    sConfig.Offset = 0;
}

}  // namespace

extern "C" {

// ADC2 channel 5 (PC4).
void MX_ADC2_Init(void)
{
    ADC_ChannelConfTypeDef sConfig = {};

    set_single_conversion(hadc2, ADC2);
    if (HAL_ADC_Init(&hadc2) != HAL_OK) {
        Error_Handler();
    }
    set_channel(sConfig, ADC_CHANNEL_5);
    if (HAL_ADC_ConfigChannel(&hadc2, &sConfig) != HAL_OK) {
        Error_Handler();
    }
}

// ADC3 channel 1 (PB1); its pair ADC3/ADC4 explicitly independent.
void MX_ADC3_Init(void)
{
    ADC_MultiModeTypeDef multimode = {};
    ADC_ChannelConfTypeDef sConfig = {};

    set_single_conversion(hadc3, ADC3);
    if (HAL_ADC_Init(&hadc3) != HAL_OK) {
        Error_Handler();
    }
    multimode.Mode = ADC_MODE_INDEPENDENT;
    if (HAL_ADCEx_MultiModeConfigChannel(&hadc3, &multimode) != HAL_OK) {
        Error_Handler();
    }
    set_channel(sConfig, ADC_CHANNEL_1);
    if (HAL_ADC_ConfigChannel(&hadc3, &sConfig) != HAL_OK) {
        Error_Handler();
    }
}

void Error_Handler(void)
{
    __disable_irq();
    for (;;) {
        __asm volatile("");
    }
}

}  // extern "C"
