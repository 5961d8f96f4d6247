// The TORVAL64 netlist: which net each wired pin of the STM32F303RE sits on. Nets carry the
// board's pin labels; the peripheral lines are named after their function.
#pragma once

namespace torval::sim::board {

struct Wire {
  const char* net;
  const char* mcu_pin;
};

inline constexpr Wire kNetlist[] = {
    {"BTN1", "PA1"},         {"USART_TX", "PA2"},     {"USART_RX", "PA3"},      {"BTN2", "PA4"},
    {"SPI_SCK", "PA5"},      {"SPI_MISO", "PA6"},     {"SPI_MOSI", "PA7"},      {"KEYPAD_COL1", "PA8"},
    {"KEYPAD_COL2", "PA9"},  {"KEYPAD_COL3", "PA10"}, {"KEYPAD_COL4", "PA11"},  {"COIL_B", "PA12"},
    {"LCD_RS", "PA15"},

    {"BTN3", "PB0"},         {"AIN_PB1", "PB1"},      {"COIL_D", "PB2"},        {"LED4", "PB3"},
    {"LED2", "PB4"},         {"LED3", "PB5"},         {"FLASH_CS", "PB6"},      {"LEDS_BAR_LAT", "PB7"},
    {"LED1", "PB10"},        {"KEYPAD_ROW1", "PB11"}, {"KEYPAD_ROW2", "PB12"},  {"KEYPAD_ROW3", "PB13"},
    {"KEYPAD_ROW4", "PB14"}, {"LEDS_BAR_SER", "PB15"},

    {"LEDS_BAR_SCK", "PC0"}, {"BTN4", "PC1"},         {"PWM_OUT", "PC2"},       {"INFRA", "PC3"},
    {"AIN_PC4", "PC4"},      {"COIL_A", "PC5"},       {"LCD_RW", "PC6"},        {"COIL_C", "PC7"},
    {"LCD_D4", "PC8"},       {"LCD_D5", "PC9"},       {"LCD_D6", "PC10"},       {"LCD_D7", "PC11"},
    {"ACC_CS", "PC12"},      {"B1", "PC13"},

    {"LCD_E", "PD2"},
};

}  // namespace torval::sim::board
