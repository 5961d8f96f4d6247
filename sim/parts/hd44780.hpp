// An HD44780U-compatible character LCD controller with its dot-matrix panel.
//
// The controller owns its display RAM (DDRAM), character generator RAM (CGRAM), address
// counter, busy timer and 4-bit nibble pairing, and sees nothing but its bus pins. Like the
// silicon it takes a transfer on the falling edge of E, and it drives DB7-DB0 (DB7-DB4 in
// 4-bit mode) while R/W and E are high. Misuse that the real part would punish (a write while
// busy, bus timing outside the datasheet's limits, an instruction during the power-up wait)
// is recorded as a violation; the instruction is still carried out, so that the state after
// it stays readable, where the real part might drop or garble it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/links.hpp"
#include "core/bounded_log.hpp"
#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/hd44780_rom.hpp"
#include "parts/violation.hpp"

namespace torval::sim::parts {

struct Hd44780Settings {
  int columns = 16;
  int lines = 2;  // 1, 2 or 4; a 4-line panel shows each controller line as two halves
  // Oscillator frequency: every execution time and the blink rate scale with it.
  std::uint32_t osc_hz = 270'000;
  // The HD44780U has pull-up MOS transistors on DB0-DB7, RS and R/W, so lines that the board
  // leaves unconnected read high. Without them an open input is read as low (and recorded).
  bool bus_pullups = true;
  // Instructions are allowed this long after power-on (40 ms after VCC reaches 2.7 V).
  Picos power_up_wait = ms(40);
  // The power-on internal reset keeps the busy flag set this long.
  Picos internal_reset = ms(10);
  // Bus timing, write cycle, VCC 4.5-5.5 V (a 5 V module). At 2.7-4.5 V the datasheet asks
  // for 450 ns, 1000 ns, 60 ns, 20 ns, 195 ns and 10 ns.
  Picos enable_pulse_min = ns(230);  // PW_EH
  Picos enable_cycle_min = ns(500);  // tcycE
  Picos address_setup = ns(40);      // tAS: RS, R/W before E rises
  Picos address_hold = ns(10);       // tAH: RS, R/W after E falls
  Picos data_setup = ns(80);         // tDSW: DB before E falls
  Picos data_hold = ns(10);          // tH: DB after E falls
};

class Hd44780 : private Unassigned<ClockLink> {
 public:
  static constexpr int kDdramSize = 80;
  static constexpr int kCgramSize = 64;

  // One byte that the controller took (a complete write in either bus width).
  struct Transfer {
    Picos time;
    bool rs;  // true: data, false: instruction
    std::uint8_t byte;
  };

  // Where the cursor stands on the panel; line -1 when the address counter is outside the
  // visible window or points into CGRAM.
  struct Cursor {
    int line = -1;
    int column = 0;
    bool display_on = false;
    bool underline = false;
    bool blink = false;
  };

  // The instruction-visible state.
  struct Mode {
    bool eight_bit = true;
    bool two_lines = false;
    bool font_5x10 = false;
    bool display_on = false;
    bool cursor_on = false;
    bool blink_on = false;
    bool increment = true;
    bool shift_on_write = false;
    bool cgram_addressed = false;
    std::uint8_t address_counter = 0;
    int display_shift = 0;          // characters the window has moved left, modulo the line
    bool awaiting_low_nibble = false;  // 4-bit mode: the next strobe completes a byte
  };

  // Power-on is the scheduler's current time. Throws std::invalid_argument for a panel of
  // other than 1, 2 or 4 lines or 1 to 40 columns.
  Hd44780(const Scheduler& clock, std::string name = "LCD", Hd44780Settings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Hd44780(const Hd44780&) = default;
  Hd44780& operator=(const Hd44780&) = default;

  Pin rs;
  Pin rw;
  Pin e;
  std::array<Pin, 8> db;  // DB0..DB7

  const std::string& name() const { return name_; }
  const Hd44780Settings& settings() const { return settings_; }

  // Observation.
  Mode mode() const { return mode_; }
  bool busy() const;
  // The visible lines as text: codes 0x20-0x7D as themselves, CGRAM codes 0x00-0x0F as
  // "{n}" with n the glyph 0-7 they show, any other code as "{xHH}". A line is blank while
  // the display is off or the controller drives one line only.
  std::vector<std::string> text() const;
  std::string line(int n) const;
  // The character codes in the visible window of line n, whether or not the display is on.
  std::string window(int n) const;
  Cursor cursor() const;
  // One raster per cell, line by line, with the underline cursor in row 7 and the blinking
  // block as the time of the call makes it.
  std::vector<CellRaster> pixels() const;
  // 80 bytes: line 1 (0x00-0x27) then line 2 (0x40-0x67); in one-line mode the same cells
  // are addresses 0x00-0x4F.
  const std::array<std::uint8_t, kDdramSize>& ddram() const { return ddram_; }
  const std::array<std::uint8_t, kCgramSize>& cgram() const { return cgram_; }
  const BoundedLog<Transfer>& instructions() const { return log_; }  // the latest
  const BoundedLog<PartViolation>& violations() const { return violations_; }

 private:
  // Where a panel line takes its characters from.
  struct PanelLine {
    int controller_line;
    int offset;  // columns into the controller line
  };

  void on_enable(Level level);
  void on_control_change(const char* which);
  void on_data_change(int bit);
  void enable_rose();
  void enable_fell();
  void strobe_write();
  void finish_read();
  // The level of an input as the part takes it; an open or contended line is recorded.
  bool sample(const Pin& pin, const char* label);
  void drive_bus(std::uint8_t value);
  void release_bus();

  void execute(bool data, std::uint8_t byte);
  void instruction(std::uint8_t byte);
  void write_data(std::uint8_t byte);
  void shift(std::uint8_t byte);
  void set_ddram_address(std::uint8_t address);
  Picos execution_time(bool data, std::uint8_t byte) const;
  Picos cycles(std::uint64_t n) const;

  std::uint8_t next_address(std::uint8_t address, bool forward) const;
  int ddram_index(std::uint8_t address) const;  // -1: not a DDRAM cell in this mode
  std::uint8_t memory_at_counter() const;
  int line_length() const;
  PanelLine panel_line(int line) const;
  std::uint8_t cell_code(int line, int column) const;
  bool blink_block_shown() const;
  Picos since_power_on() const { return clock_.now() - power_on_; }
  void violation(std::string what);

  std::string name_;
  Hd44780Settings settings_;
  Picos power_on_;

  Mode mode_;
  std::array<std::uint8_t, kDdramSize> ddram_;
  std::array<std::uint8_t, kCgramSize> cgram_{};
  std::uint8_t data_register_ = 0;  // the read latch; a write passes through it too
  std::uint8_t high_nibble_ = 0;
  bool high_nibble_rs_ = false;
  std::uint8_t read_value_ = 0;
  Picos busy_until_;

  bool enable_high_ = false;
  bool cycle_is_read_ = false;
  bool cycle_rs_ = false;
  bool bus_driven_ = false;    // a read cycle: the part drives the data lines
  bool in_own_drive_ = false;  // level changes the part causes itself are not bus activity
  std::optional<Picos> last_rise_;
  std::optional<Picos> last_fall_;
  std::optional<Picos> last_control_change_;
  std::array<std::optional<Picos>, 8> last_data_change_{};

  BoundedLog<Transfer> log_;
  BoundedLog<PartViolation> violations_;
};

}  // namespace torval::sim::parts
