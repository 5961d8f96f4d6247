// HD44780 character LCD, 16x2, driven write-only over a 4-bit bus (D4-D7, RS,
// RW, E). The busy flag is never read: every nibble strobe holds E high for
// one HAL_Delay(1) and low for another, which covers the slowest instruction.
// Needs the 1 ms tick running; do not call with interrupts masked.
#pragma once

#include <cstdint>

// Instruction bytes (several share a value).
inline constexpr uint8_t HD44780_SCREEN_FUNCTION_SET = 0x28;  // 4-bit bus, two lines, 5x8 font
inline constexpr uint8_t HD44780_DISP_CLEAR = 0x01;
inline constexpr uint8_t HD44780_DISP_OFF = 0x08;
inline constexpr uint8_t HD44780_DISP_ON = 0x0C;  // cursor off, blink off
inline constexpr uint8_t HD44780_CURSOR_ON = 0x0E;  // underline cursor, no blink
inline constexpr uint8_t HD44780_CURSOR_OFF = 0x0C;
inline constexpr uint8_t HD44780_CURSOR_BLINK = 0x0F;  // underline cursor and blinking block
inline constexpr uint8_t HD44780_CURSOR_BLINK_NO_LINE = 0b00001101;  // blinking block only
inline constexpr uint8_t HD44780_RETURN_HOME = 0x02;
inline constexpr uint8_t HD44780_ENTRY_MODE = 0x06;  // increment, no display shift
inline constexpr uint8_t HD44780_4BIT_MODE = 0x02;
inline constexpr uint8_t HD44780_2_ROWS = 0x08;
inline constexpr uint8_t HD44780_POSITION = 0x80;  // plus a display-memory address
inline constexpr uint8_t HD44780_SHIFT = 0x10;  // plus one selector and one direction below
inline constexpr uint8_t HD44780_CURSOR = 0x00;
inline constexpr uint8_t HD44780_DISPLAY = 0x08;
inline constexpr uint8_t HD44780_LEFT = 0x00;
inline constexpr uint8_t HD44780_RIGHT = 0x04;

// Geometry: display-memory address of column 0 of each line, and line length.
inline constexpr uint8_t HD44780_ROWS = 2;
inline constexpr uint8_t HD44780_COLS = 16;
inline constexpr uint8_t HD44780_ROW1_START = 0x00;
inline constexpr uint8_t HD44780_ROW2_START = 0x40;
inline constexpr uint8_t HD44780_ROW1_END = HD44780_COLS;
inline constexpr uint8_t HD44780_ROW2_END = HD44780_COLS;

// Custom glyphs loaded by Lcd_Init (code 0 is blank and has no name).
inline constexpr char LCD_CHAR_UP_DOWN_ARROW = '\x01';
inline constexpr char LCD_CHAR_SPEAKER_PT1 = '\x02';
inline constexpr char LCD_CHAR_SPEAKER_PT2 = '\x03';
inline constexpr char LCD_CHAR_TICK = '\x04';
inline constexpr char LCD_CHAR_CROSS = '\x05';
inline constexpr char LCD_CHAR_PERSON = '\x06';
inline constexpr char LCD_CHAR_BELL = '\x07';
inline constexpr char LCD_STR_UP_DOWN_ARROW[] = "\x01";
inline constexpr char LCD_STR_SPEAKER[] = "\x02\x03";  // cone and waves, two cells
inline constexpr char LCD_STR_TICK[] = "\x04";
inline constexpr char LCD_STR_CROSS[] = "\x05";

extern "C" {
// Eight 5x8 glyphs, eight rows each, top row first, bits 4..0 left to right.
extern uint8_t Custom_Char5x8[64];

// 4-bit two-line mode, display cleared, glyphs loaded, address 0. Waits 500 ms
// for the controller's power-up first. Does not switch the display on.
void Lcd_Init(void);
// Sends one instruction byte (RS low), upper nibble first.
void Lcd_CmdWrite(char cmd);
// Sends one data byte (RS high): a character, or a glyph row while CGRAM is addressed.
void Lcd_DataWrite(char cmd);
// Sends each byte before the terminating zero; no clipping or wrapping.
void Lcd_StrWrite(const char* str);
// Drives D4..D7 from bits 4..7 of data, D4 first; other bits are ignored.
void HD44780_SetUppNibble(uint16_t data);
// One enable strobe: E high, 1 ms, E low (controller takes the nibble), 1 ms.
void HD44780_PulseE(void);
}
