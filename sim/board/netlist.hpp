// The TORVAL64 netlist: which net each wired pin of the STM32F303RE sits on, and beside it
// which pins of the board's parts sit on those nets. Nets carry the board's pin labels; the
// peripheral lines are named after their function.
#pragma once

#include <string>
#include <vector>

#include "core/circuit.hpp"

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

// The part side. Pins are joined in this order, which is the order a net sees its drivers
// (the accelerometer before the flash on the shared SPI lines).
struct PartWire {
  std::string net;
  Pin& pin;
};

template <typename Board>
std::vector<PartWire> part_netlist(Board& b) {
  std::vector<PartWire> wires{
      {"LCD_RS", b.lcd.rs},       {"LCD_RW", b.lcd.rw},       {"LCD_E", b.lcd.e},
      {"LCD_D4", b.lcd.db[4]},    {"LCD_D5", b.lcd.db[5]},    {"LCD_D6", b.lcd.db[6]},
      {"LCD_D7", b.lcd.db[7]},

      {"COIL_A", b.stepper.coil[0]}, {"COIL_B", b.stepper.coil[1]}, {"COIL_C", b.stepper.coil[2]},
      {"COIL_D", b.stepper.coil[3]},

      {"B1", b.b1.out},
      {"BTN1", b.btn[0].out},     {"LED1", b.led[0].pin},     {"BTN2", b.btn[1].out},
      {"LED2", b.led[1].pin},     {"BTN3", b.btn[2].out},     {"LED3", b.led[2].pin},
      {"BTN4", b.btn[3].out},     {"LED4", b.led[3].pin},
      {"INFRA", b.infrared.out},

      {"LEDS_BAR_SER", b.bar.ser}, {"LEDS_BAR_SCK", b.bar.srclk}, {"LEDS_BAR_LAT", b.bar.rclk},
  };
  // The bar's outputs are nets of their own (for traces), as many as it has stages.
  for (unsigned i = 0; i < b.bar.stages(); ++i) wires.push_back({"BAR_Q" + std::to_string(i), b.bar.q(i)});
  const std::vector<PartWire> rest{
      {"ACC_CS", b.accelerometer.cs},     {"SPI_SCK", b.accelerometer.sck},
      {"SPI_MOSI", b.accelerometer.mosi}, {"SPI_MISO", b.accelerometer.miso},
      {"FLASH_CS", b.flash.cs},           {"SPI_SCK", b.flash.sck},
      {"SPI_MOSI", b.flash.mosi},         {"SPI_MISO", b.flash.miso},

      {"AIN_PC4", b.ain_pc4.out},         {"AIN_PB1", b.ain_pb1.out},
      {"USART_TX", b.terminal.rx},        {"USART_RX", b.terminal_tx},
      {"PWM_OUT", b.pwm.in},
  };
  for (const PartWire& w : rest) wires.push_back(w);
  return wires;
}

}  // namespace torval::sim::board
