// HD44780 4-bit write-only driver.
#include "lcd_hd44780.h"

#include "main.h"

extern "C" {

uint8_t Custom_Char5x8[64] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0: blank
    0x04, 0x0E, 0x1F, 0x00, 0x00, 0x1F, 0x0E, 0x04,  // 1: up/down arrow
    0x00, 0x01, 0x03, 0x07, 0x0F, 0x07, 0x03, 0x01,  // 2: speaker cone
    0x00, 0x02, 0x09, 0x05, 0x15, 0x05, 0x09, 0x02,  // 3: sound waves
    0x00, 0x01, 0x02, 0x02, 0x04, 0x14, 0x08, 0x00,  // 4: tick
    0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00,  // 5: cross
    0x0E, 0x0E, 0x04, 0x0E, 0x15, 0x04, 0x0A, 0x0A,  // 6: person
    0x00, 0x04, 0x0E, 0x0E, 0x0E, 0x1F, 0x04, 0x00,  // 7: bell
};

}  // extern "C"

namespace {

GPIO_PinState level(uint32_t bit) { return bit != 0U ? GPIO_PIN_SET : GPIO_PIN_RESET; }

// Both nibbles of a byte, upper first, each with RS and RW rewritten before its strobe.
void write_byte(char byte, GPIO_PinState rs)
{
    const auto value = static_cast<uint8_t>(byte);
    HD44780_SetUppNibble(value);
    HAL_GPIO_WritePin(LCD_RS_GPIO_Port, LCD_RS_Pin, rs);
    HAL_GPIO_WritePin(LCD_RW_GPIO_Port, LCD_RW_Pin, GPIO_PIN_RESET);
    HD44780_PulseE();
    HD44780_SetUppNibble(static_cast<uint16_t>(value << 4));
    HAL_GPIO_WritePin(LCD_RS_GPIO_Port, LCD_RS_Pin, rs);
    HAL_GPIO_WritePin(LCD_RW_GPIO_Port, LCD_RW_Pin, GPIO_PIN_RESET);
    HD44780_PulseE();
}

}  // namespace

extern "C" {

void HD44780_SetUppNibble(uint16_t data)
{
    HAL_GPIO_WritePin(LCD_D4_GPIO_Port, LCD_D4_Pin, level(data & 0x10U));
    HAL_GPIO_WritePin(LCD_D5_GPIO_Port, LCD_D5_Pin, level(data & 0x20U));
    HAL_GPIO_WritePin(LCD_D6_GPIO_Port, LCD_D6_Pin, level(data & 0x40U));
    HAL_GPIO_WritePin(LCD_D7_GPIO_Port, LCD_D7_Pin, level(data & 0x80U));
}

void HD44780_PulseE(void)
{
    HAL_GPIO_WritePin(LCD_E_GPIO_Port, LCD_E_Pin, GPIO_PIN_SET);
    HAL_Delay(1);
    HAL_GPIO_WritePin(LCD_E_GPIO_Port, LCD_E_Pin, GPIO_PIN_RESET);  // the controller latches here
    HAL_Delay(1);
}

void Lcd_CmdWrite(char cmd) { write_byte(cmd, GPIO_PIN_RESET); }

void Lcd_DataWrite(char cmd) { write_byte(cmd, GPIO_PIN_SET); }

void Lcd_StrWrite(const char* str)
{
    while (*str != '\0') {
        Lcd_DataWrite(*str++);
    }
}

// No 8-bit wake-up nibbles. A controller fresh from power-up (8-bit bus) takes
// the two nibbles of return home as two instructions, 0000xxxx and 0010xxxx;
// the second is a function set selecting the 4-bit bus, so from the function
// set on the nibbles pair up. Clear display also selects the increment entry
// mode that the glyph upload relies on.
void Lcd_Init(void)
{
    HAL_GPIO_WritePin(LCD_E_GPIO_Port, LCD_E_Pin, GPIO_PIN_RESET);
    HAL_GPIO_WritePin(LCD_RS_GPIO_Port, LCD_RS_Pin, GPIO_PIN_RESET);
    HAL_GPIO_WritePin(LCD_RW_GPIO_Port, LCD_RW_Pin, GPIO_PIN_RESET);
    HAL_Delay(500);

    Lcd_CmdWrite(HD44780_RETURN_HOME);
    HAL_Delay(1);
    Lcd_CmdWrite(HD44780_SCREEN_FUNCTION_SET);
    Lcd_CmdWrite(HD44780_DISP_CLEAR);
    Lcd_CmdWrite(0x40);  // glyph memory (CGRAM) address 0
    for (unsigned i = 0; i < sizeof Custom_Char5x8; ++i) {
        Lcd_DataWrite(static_cast<char>(Custom_Char5x8[i]));
    }
    Lcd_CmdWrite(HD44780_RETURN_HOME);  // back to display memory, address 0
}

}  // extern "C"
