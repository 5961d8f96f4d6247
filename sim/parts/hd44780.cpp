#include "parts/hd44780.hpp"

#include <cstdio>
#include <stdexcept>

#include "core/text.hpp"

namespace torval::sim::parts {
namespace {

// Instruction codes: the highest set bit selects the instruction.
constexpr std::uint8_t kSetDdramAddress = 0x80;
constexpr std::uint8_t kSetCgramAddress = 0x40;
constexpr std::uint8_t kFunctionSet = 0x20;
constexpr std::uint8_t kShift = 0x10;
constexpr std::uint8_t kDisplayControl = 0x08;
constexpr std::uint8_t kEntryMode = 0x04;
constexpr std::uint8_t kReturnHome = 0x02;
constexpr std::uint8_t kClearDisplay = 0x01;

// Instruction flags.
constexpr std::uint8_t kEightBit = 0x10;       // function set DL
constexpr std::uint8_t kTwoLines = 0x08;       // function set N
constexpr std::uint8_t kFont5x10 = 0x04;       // function set F
constexpr std::uint8_t kShiftDisplay = 0x08;   // shift S/C
constexpr std::uint8_t kShiftRight = 0x04;     // shift R/L
constexpr std::uint8_t kDisplayOn = 0x04;      // display control D
constexpr std::uint8_t kCursorOn = 0x02;       // display control C
constexpr std::uint8_t kBlinkOn = 0x01;        // display control B
constexpr std::uint8_t kIncrement = 0x02;      // entry mode I/D
constexpr std::uint8_t kShiftOnWrite = 0x01;   // entry mode S

constexpr std::uint8_t kBusyFlag = 0x80;
constexpr std::uint8_t kDdramAddressMask = 0x7F;
constexpr std::uint8_t kCgramAddressMask = 0x3F;
constexpr std::uint8_t kLine2Start = 0x40;
constexpr int kTwoLineLength = 40;
constexpr int kOneLineLength = 80;
constexpr std::uint8_t kSpace = 0x20;
constexpr std::uint8_t kFirstRomCode = 0x10;  // 0x00-0x0F show CGRAM glyphs
constexpr std::uint8_t kGlyphIndexMask = 0x07;
constexpr int kGlyphRows = 8;
constexpr std::uint8_t kDotMask = 0x1F;
constexpr int kCursorRow = 7;
constexpr std::uint8_t kLastPlainText = 0x7D;  // 0x7E/0x7F are arrows in the A00 ROM
constexpr int kNibbleBits = 4;
constexpr int kBusWidth = 8;

// Execution times in oscillator cycles: 37 us and 1.52 ms at 270 kHz. Clearing the display
// takes as long as return home. The datasheet's blink interval is 409.6 ms at 250 kHz.
constexpr std::uint64_t kShortInstructionCycles = 10;
constexpr std::uint64_t kHomeInstructionCycles = 410;
constexpr std::uint64_t kBlinkPhaseCycles = 102'400;


}  // namespace

Hd44780::Hd44780(const Scheduler& clock, std::string name, Hd44780Settings settings)
    : Unassigned<ClockLink>({clock}),
      rs(name + ".RS"),
      rw(name + ".RW"),
      e(name + ".E"),
      db{Pin(name + ".DB0"), Pin(name + ".DB1"), Pin(name + ".DB2"), Pin(name + ".DB3"),
         Pin(name + ".DB4"), Pin(name + ".DB5"), Pin(name + ".DB6"), Pin(name + ".DB7")},
      name_(std::move(name)),
      settings_(settings),
      power_on_(clock.now()),
      busy_until_(clock.now() + settings.internal_reset) {
  const int lines = settings_.lines;
  if ((lines != 1 && lines != 2 && lines != 4) || settings_.columns < 1 || settings_.columns > kTwoLineLength ||
      settings_.osc_hz == 0)
    throw std::invalid_argument("LCD " + name_ + ": unsupported panel or oscillator setting");

  // The power-on internal reset: 8-bit bus, one line, display off, increment, DDRAM cleared.
  ddram_.fill(kSpace);

  const Drive idle = settings_.bus_pullups ? Drive::PullUp : Drive::None;
  rs.drive(idle);
  rw.drive(idle);
  for (Pin& pin : db) pin.drive(idle);

  e.on_change([this](Level level) { on_enable(level); });
  rs.on_change([this](Level) { on_control_change("RS"); });
  rw.on_change([this](Level) { on_control_change("R/W"); });
  for (int bit = 0; bit < kBusWidth; ++bit) db[bit].on_change([this, bit](Level) { on_data_change(bit); });
}

bool Hd44780::busy() const { return clock_.now() < busy_until_; }

// ---- bus --------------------------------------------------------------------------------

void Hd44780::on_enable(Level level) {
  const bool high = level == Level::High;
  if (high == enable_high_) return;
  enable_high_ = high;
  if (high)
    enable_rose();
  else
    enable_fell();
}

void Hd44780::on_control_change(const char* which) {
  const Picos now = clock_.now();
  if (enable_high_)
    violation(std::string(which) + " changed while E was high");
  else if (last_fall_ && now - *last_fall_ < settings_.address_hold)
    violation(std::string(which) + " changed " + timing_text(now - *last_fall_) + " after E fell, under tAH " +
              timing_text(settings_.address_hold));
  last_control_change_ = now;
  if (bus_driven_ && rw.level() != Level::High) release_bus();
}

// Data may change while E is high: it only has to be steady from tDSW before E falls (checked
// at the fall) until tH after.
void Hd44780::on_data_change(int bit) {
  if (in_own_drive_) return;
  const Picos now = clock_.now();
  last_data_change_[bit] = now;
  const bool in_use = mode_.eight_bit || bit >= kNibbleBits;
  if (in_use && !enable_high_ && !cycle_is_read_ && last_fall_ && now - *last_fall_ < settings_.data_hold)
    violation("DB" + std::to_string(bit) + " changed " + timing_text(now - *last_fall_) + " after E fell, under tH " +
              timing_text(settings_.data_hold));
}

void Hd44780::enable_rose() {
  const Picos now = clock_.now();
  if (last_rise_ && now - *last_rise_ < settings_.enable_cycle_min)
    violation("E cycle of " + timing_text(now - *last_rise_) + ", under tcycE " + timing_text(settings_.enable_cycle_min));
  if (last_control_change_ && now - *last_control_change_ < settings_.address_setup)
    violation("RS/RW set up " + timing_text(now - *last_control_change_) + " before E rose, under tAS " +
              timing_text(settings_.address_setup));
  last_rise_ = now;

  cycle_is_read_ = sample(rw, "R/W");
  cycle_rs_ = sample(rs, "RS");
  if (!cycle_is_read_) return;
  // A read: the part drives the bus while E stays high. In 4-bit mode the byte goes out as
  // two nibbles, captured at the first strobe.
  if (!mode_.awaiting_low_nibble)
    read_value_ = cycle_rs_ ? data_register_
                            : static_cast<std::uint8_t>((busy() ? kBusyFlag : 0) | (mode_.address_counter & kDdramAddressMask));
  const bool low_half = !mode_.eight_bit && mode_.awaiting_low_nibble;
  drive_bus(low_half ? static_cast<std::uint8_t>(read_value_ << kNibbleBits) : read_value_);
}

void Hd44780::enable_fell() {
  const Picos now = clock_.now();
  if (bus_driven_) release_bus();
  if (last_rise_ && now - *last_rise_ < settings_.enable_pulse_min)
    violation("E high for " + timing_text(now - *last_rise_) + ", under PW_EH " + timing_text(settings_.enable_pulse_min));
  last_fall_ = now;
  if (cycle_is_read_)
    finish_read();
  else
    strobe_write();
}

void Hd44780::finish_read() {
  if (!mode_.eight_bit && !mode_.awaiting_low_nibble) {
    mode_.awaiting_low_nibble = true;
    return;
  }
  mode_.awaiting_low_nibble = false;
  if (!cycle_rs_) return;
  // A data read moves the address counter and refills the read latch from the new address.
  mode_.address_counter = next_address(mode_.address_counter, mode_.increment);
  data_register_ = memory_at_counter();
  busy_until_ = clock_.now() + cycles(kShortInstructionCycles);
}

void Hd44780::strobe_write() {
  const Picos now = clock_.now();
  if (since_power_on() < settings_.power_up_wait)
    violation("write " + timing_text(since_power_on()) + " after power-on, within the " +
              timing_text(settings_.power_up_wait) + " power-up wait");
  else if (busy())
    violation("write while busy (" + timing_text(busy_until_ - now) + " before the busy flag clears)");

  const int first = mode_.eight_bit ? 0 : kNibbleBits;
  std::optional<Picos> latest;
  for (int bit = first; bit < kBusWidth; ++bit)
    if (last_data_change_[bit] && (!latest || *last_data_change_[bit] > *latest)) latest = last_data_change_[bit];
  if (latest && now - *latest < settings_.data_setup)
    violation("data set up " + timing_text(now - *latest) + " before E fell, under tDSW " +
              timing_text(settings_.data_setup));

  std::uint8_t bits = 0;
  for (int bit = first; bit < kBusWidth; ++bit)
    if (sample(db[bit], ("DB" + std::to_string(bit)).c_str())) bits |= 1u << bit;

  if (mode_.eight_bit) {
    execute(cycle_rs_, bits);
  } else if (!mode_.awaiting_low_nibble) {
    high_nibble_ = bits >> kNibbleBits;
    high_nibble_rs_ = cycle_rs_;
    mode_.awaiting_low_nibble = true;
  } else {
    mode_.awaiting_low_nibble = false;
    if (cycle_rs_ != high_nibble_rs_) violation("RS changed between the two nibbles of one byte");
    execute(cycle_rs_, static_cast<std::uint8_t>(high_nibble_ << kNibbleBits | bits >> kNibbleBits));
  }
}

bool Hd44780::sample(const Pin& pin, const char* label) {
  // A line the board leaves unconnected sits at the part's own pull-up.
  const Level level = pin.net() ? pin.level() : pin.driving() == Drive::PullUp ? Level::High : Level::Floating;
  if (level == Level::High) return true;
  if (level != Level::Low)
    violation(std::string(label) + " was " + to_string(level) + " when sampled; taken as low");
  return false;
}

void Hd44780::drive_bus(std::uint8_t value) {
  in_own_drive_ = true;
  for (int bit = mode_.eight_bit ? 0 : kNibbleBits; bit < kBusWidth; ++bit) db[bit].drive(((value >> bit) & 1) != 0);
  in_own_drive_ = false;
  bus_driven_ = true;
}

void Hd44780::release_bus() {
  const Drive idle = settings_.bus_pullups ? Drive::PullUp : Drive::None;
  in_own_drive_ = true;
  for (Pin& pin : db) pin.drive(idle);
  in_own_drive_ = false;
  bus_driven_ = false;
}

// ---- instructions -----------------------------------------------------------------------

void Hd44780::execute(bool data, std::uint8_t byte) {
  log_.push_back({clock_.now(), data, byte});
  busy_until_ = clock_.now() + execution_time(data, byte);
  if (data)
    write_data(byte);
  else
    instruction(byte);
}

Picos Hd44780::execution_time(bool data, std::uint8_t byte) const {
  const bool slow = !data && (byte == kClearDisplay || (byte & ~kClearDisplay) == kReturnHome);
  return cycles(slow ? kHomeInstructionCycles : kShortInstructionCycles);
}

Picos Hd44780::cycles(std::uint64_t n) const { return n * kPicosPerSecond / settings_.osc_hz; }

void Hd44780::instruction(std::uint8_t byte) {
  if (byte & kSetDdramAddress) {
    set_ddram_address(byte & kDdramAddressMask);
  } else if (byte & kSetCgramAddress) {
    mode_.cgram_addressed = true;
    mode_.address_counter = byte & kCgramAddressMask;
    data_register_ = memory_at_counter();
  } else if (byte & kFunctionSet) {
    mode_.eight_bit = byte & kEightBit;
    mode_.two_lines = byte & kTwoLines;
    mode_.font_5x10 = byte & kFont5x10;
    mode_.display_shift %= line_length();
  } else if (byte & kShift) {
    shift(byte);
  } else if (byte & kDisplayControl) {
    mode_.display_on = byte & kDisplayOn;
    mode_.cursor_on = byte & kCursorOn;
    mode_.blink_on = byte & kBlinkOn;
  } else if (byte & kEntryMode) {
    mode_.increment = byte & kIncrement;
    mode_.shift_on_write = byte & kShiftOnWrite;
  } else if (byte & kReturnHome) {
    mode_.cgram_addressed = false;
    mode_.address_counter = 0;
    mode_.display_shift = 0;
  } else if (byte & kClearDisplay) {
    ddram_.fill(kSpace);
    mode_.cgram_addressed = false;
    mode_.address_counter = 0;
    mode_.display_shift = 0;
    mode_.increment = true;
  }
  // 0x00 is no instruction: nothing happens.
}

void Hd44780::shift(std::uint8_t byte) {
  const bool right = byte & kShiftRight;
  if (byte & kShiftDisplay) {
    // The picture moves right when the window onto DDRAM moves left.
    const int len = line_length();
    mode_.display_shift = (mode_.display_shift + (right ? len - 1 : 1)) % len;
  } else {
    mode_.address_counter = next_address(mode_.address_counter, right);
    data_register_ = memory_at_counter();
  }
}

void Hd44780::set_ddram_address(std::uint8_t address) {
  if (ddram_index(address) < 0)
    violation("DDRAM address " + hex(address) + " set, which " + (mode_.two_lines ? "two" : "one") +
              "-line mode does not have");
  mode_.cgram_addressed = false;
  mode_.address_counter = address;
  data_register_ = memory_at_counter();
}

void Hd44780::write_data(std::uint8_t byte) {
  const std::uint8_t ac = mode_.address_counter;
  if (mode_.cgram_addressed) {
    cgram_[ac & kCgramAddressMask] = byte;
  } else if (const int index = ddram_index(ac); index >= 0) {
    ddram_[index] = byte;
  } else {
    violation("data written at DDRAM address " + hex(ac) + ", which this line mode does not have");
  }
  mode_.address_counter = next_address(ac, mode_.increment);
  if (mode_.shift_on_write && !mode_.cgram_addressed) {
    // With S set the cursor stays put on the panel and the text moves under it.
    const int len = line_length();
    mode_.display_shift = (mode_.display_shift + (mode_.increment ? 1 : len - 1)) % len;
  }
  data_register_ = byte;
}

// ---- memories ---------------------------------------------------------------------------

int Hd44780::line_length() const { return mode_.two_lines ? kTwoLineLength : kOneLineLength; }

int Hd44780::ddram_index(std::uint8_t address) const {
  if (!mode_.two_lines) return address < kOneLineLength ? address : -1;
  if (address < kTwoLineLength) return address;
  if (address >= kLine2Start && address < kLine2Start + kTwoLineLength) return kTwoLineLength + address - kLine2Start;
  return -1;
}

std::uint8_t Hd44780::next_address(std::uint8_t address, bool forward) const {
  if (mode_.cgram_addressed) return (address + (forward ? 1 : -1)) & kCgramAddressMask;
  // In two-line mode the counter runs from the end of line 1 into line 2 and from the end of
  // line 2 back to the start of line 1, both ways.
  const std::uint8_t line2_end = kLine2Start + kTwoLineLength - 1;
  const std::uint8_t line1_end = (mode_.two_lines ? kTwoLineLength : kOneLineLength) - 1;
  if (forward) {
    if (address == line1_end) return mode_.two_lines ? kLine2Start : 0;
    if (mode_.two_lines && address == line2_end) return 0;
  } else {
    if (address == 0) return mode_.two_lines ? line2_end : line1_end;
    if (mode_.two_lines && address == kLine2Start) return line1_end;
  }
  return (address + (forward ? 1 : -1)) & kDdramAddressMask;
}

std::uint8_t Hd44780::memory_at_counter() const {
  const std::uint8_t ac = mode_.address_counter;
  if (mode_.cgram_addressed) return cgram_[ac & kCgramAddressMask];
  const int index = ddram_index(ac);
  return index >= 0 ? ddram_[index] : kSpace;
}

// ---- panel ------------------------------------------------------------------------------

// A 4-line panel is one controller line folded in two: lines 3 and 4 continue lines 1 and 2.
Hd44780::PanelLine Hd44780::panel_line(int line) const {
  if (settings_.lines == 4) return {line % 2, (line / 2) * settings_.columns};
  return {line, 0};
}

std::uint8_t Hd44780::cell_code(int line, int column) const {
  const PanelLine where = panel_line(line);
  if (where.controller_line == 1 && !mode_.two_lines) return kSpace;  // that half is not driven
  const int len = line_length();
  const int position = (where.offset + column + mode_.display_shift) % len;
  return ddram_[where.controller_line * kTwoLineLength + position];
}

std::string Hd44780::window(int n) const {
  std::string codes;
  for (int column = 0; column < settings_.columns; ++column) codes += static_cast<char>(cell_code(n, column));
  return codes;
}

std::string Hd44780::line(int n) const {
  if (!mode_.display_on) return std::string(settings_.columns, ' ');
  std::string text;
  for (char c : window(n)) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code < kFirstRomCode) {
      text += "{" + std::to_string(code & kGlyphIndexMask) + "}";
    } else if (code >= kSpace && code <= kLastPlainText) {
      text += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "{x%02X}", code);
      text += escape;
    }
  }
  return text;
}

std::vector<std::string> Hd44780::text() const {
  std::vector<std::string> lines;
  for (int n = 0; n < settings_.lines; ++n) lines.push_back(line(n));
  return lines;
}

Hd44780::Cursor Hd44780::cursor() const {
  Cursor c;
  c.display_on = mode_.display_on;
  c.underline = mode_.cursor_on;
  c.blink = mode_.blink_on;
  if (mode_.cgram_addressed) return c;
  const int index = ddram_index(mode_.address_counter);
  if (index < 0) return c;
  const int len = line_length();
  const int controller_line = mode_.two_lines ? index / kTwoLineLength : 0;
  const int position = mode_.two_lines ? index % kTwoLineLength : index;
  for (int n = 0; n < settings_.lines; ++n) {
    const PanelLine where = panel_line(n);
    if (where.controller_line != controller_line) continue;
    const int column = ((position - where.offset - mode_.display_shift) % len + len) % len;
    if (column < settings_.columns) {
      c.line = n;
      c.column = column;
      return c;
    }
  }
  return c;
}

bool Hd44780::blink_block_shown() const { return (since_power_on() / cycles(kBlinkPhaseCycles)) % 2 == 0; }

std::vector<CellRaster> Hd44780::pixels() const {
  std::vector<CellRaster> cells;
  const Cursor at = cursor();
  for (int n = 0; n < settings_.lines; ++n) {
    for (int column = 0; column < settings_.columns; ++column) {
      CellRaster raster{};
      if (mode_.display_on) {
        const std::uint8_t code = cell_code(n, column);
        if (code < kFirstRomCode) {
          const int glyph = (code & kGlyphIndexMask) * kGlyphRows;
          for (int row = 0; row < kGlyphRows; ++row) raster[row] = cgram_[glyph + row] & kDotMask;
        } else {
          raster = rom_a00_glyph(code);
        }
        if (at.line == n && at.column == column) {
          if (mode_.cursor_on) raster[kCursorRow] = kDotMask;
          if (mode_.blink_on && blink_block_shown()) raster.fill(kDotMask);
        }
      }
      cells.push_back(raster);
    }
  }
  return cells;
}

void Hd44780::violation(std::string what) { violations_.push_back({clock_.now(), name_, std::move(what)}); }

}  // namespace torval::sim::parts
