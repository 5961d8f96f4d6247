#include "panel_model.hpp"

#include <array>

#include "core/text.hpp"
#include "key_input.hpp"
#include "tools/units.hpp"

namespace torval::tools {

namespace {

constexpr int kDotsPerCellRow = 5;
constexpr int kDotRowsPerCell = 8;
constexpr int kCellPitch = kDotsPerCellRow + 1;  // one dark column between cells
constexpr std::size_t kLcdLines = 2;
constexpr std::size_t kTabWidth = 8;
constexpr std::size_t kConsoleWidth = 100;
constexpr std::size_t kHelpWidth = 78;

// Quadrant characters by (top-left, top-right, bottom-left, bottom-right) bits.
constexpr std::array<const char*, 16> kQuadrants{
    " ", "\u2598", "\u259D", "\u2580", "\u2596", "\u258C", "\u259E", "\u259B",
    "\u2597", "\u259A", "\u2590", "\u259C", "\u2584", "\u2599", "\u259F", "\u2588"};

// Colours of the panel (ANSI): a yellow-green LCD with dark dots, red LEDs.
constexpr const char* kLcdColours = "\x1b[38;5;236;48;5;149m";
constexpr const char* kLit = "\x1b[1;31m";
constexpr const char* kBarLit = "\x1b[1;32m";
constexpr const char* kAlert = "\x1b[1;37;41m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kReset = "\x1b[0m";

constexpr const char* kDotOn = "\u25CF";   // ●
constexpr const char* kDotOff = "\u25CB";  // ○
constexpr const char* kBarOn = "\u2588";   // █
constexpr const char* kBarOff = "\u2591";  // ░

class Painter {
 public:
  explicit Painter(bool color) : color_(color) {}
  std::string paint(const char* style, const std::string& text) const {
    return color_ ? style + text + kReset : text;
  }
  std::string lamp(bool on) const { return on ? paint(kLit, kDotOn) : kDotOff; }

 private:
  bool color_;
};

bool dot(const std::array<std::uint8_t, 8>& cell, int x, int y) {
  if (x >= kDotsPerCellRow || y >= kDotRowsPerCell) return false;  // the gap between cells
  return (cell[static_cast<std::size_t>(y)] >> (kDotsPerCellRow - 1 - x)) & 1;
}

std::string speed_text(const PanelModel& m) {
  if (!m.speed) return "full speed";
  if (*m.speed == 1.0) return "real time";
  return "x" + speed_factor(*m.speed);
}

std::string stepper_line(const PanelModel& m, const Painter& p) {
  constexpr std::array<const char*, 4> kCoils{"A", "B", "C", "D"};
  std::string line = "coils";
  for (std::size_t i = 0; i < kCoils.size(); ++i) line += std::string(" ") + kCoils[i] + p.lamp(m.stepper.coils[i]);
  const char* direction = m.stepper.direction > 0 ? "forward" : m.stepper.direction < 0 ? "reverse" : "still";
  line += "  position " + std::to_string(m.stepper.position) + sim::formatted(" (%.3f rev)", m.stepper.revolutions) + "  " +
          direction + sim::formatted(" %.1f steps/s", m.stepper.steps_per_second);
  if (m.stepper.skipped) line += "  " + p.paint(kAlert, std::to_string(m.stepper.skipped) + " skipped");
  return line;
}

std::string pwm_line(const PanelModel& m, const Painter& p) {
  if (!m.pwm.running) return "stopped" + std::string(m.pwm.edges ? sim::formatted(" (%g edges seen)", double(m.pwm.edges)) : "");
  const double duty = m.pwm.period ? double(m.pwm.high_time) / double(m.pwm.period) : 0.0;
  return p.paint(kBold, "running") + sim::formatted(" %.1f Hz", m.pwm.frequency_hz) + sim::formatted(", duty %.1f %%", duty * 100);
}

std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t bar = text.find(" | ", from);
    const std::string item = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    from = bar == std::string::npos ? text.size() : bar + 3;
    if (!line.empty() && line.size() + 3 + item.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " | ") + item;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> render_lcd_dots(const std::vector<std::array<std::uint8_t, 8>>& cells) {
  const std::size_t columns = cells.size() / kLcdLines;
  const int width_dots = static_cast<int>(columns) * kCellPitch;
  std::vector<std::string> rows;
  for (std::size_t line = 0; line < kLcdLines; ++line) {
    if (line > 0) rows.emplace_back(static_cast<std::size_t>(width_dots / 2), ' ');
    for (int y = 0; y < kDotRowsPerCell; y += 2) {
      std::string row;
      for (int x = 0; x < width_dots; x += 2) {
        const auto& cell_at = [&](int xx) -> const std::array<std::uint8_t, 8>& {
          return cells[line * columns + static_cast<std::size_t>(xx / kCellPitch)];
        };
        const auto on = [&](int xx, int yy) { return dot(cell_at(xx), xx % kCellPitch, yy); };
        const unsigned index = unsigned(on(x, y)) | unsigned(on(x + 1, y)) << 1 | unsigned(on(x, y + 1)) << 2 |
                               unsigned(on(x + 1, y + 1)) << 3;
        row += kQuadrants[index];
      }
      rows.push_back(row);
    }
  }
  return rows;
}

std::vector<std::string> console_tail_lines(const std::string& console, std::size_t count) {
  std::vector<std::string> lines;
  // Only the tail is formatted: walk back over one line end more than the lines wanted.
  std::size_t start = console.size();
  std::size_t line_ends = 0;
  while (start > 0) {
    if (console[start - 1] == '\n' && ++line_ends > count) break;
    --start;
  }
  std::string line;
  for (std::size_t i = start; i < console.size(); ++i) {
    const char c = console[i];
    if (c == '\n') {
      lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
      line.clear();
    } else if (c == '\r') {
    } else if (c == '\t') {
      line.append(kTabWidth - line.size() % kTabWidth, ' ');
    } else {
      line += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) ? '.' : c;
    }
    if (line.size() > kConsoleWidth) line.resize(kConsoleWidth);
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

namespace {

std::string title_line(const PanelModel& m, const Painter& p) {
  std::string title = p.paint(kBold, "TORVAL64") + "  virtual time " + sim::formatted("%.3f s", sim::to_seconds(m.virtual_time)) +
                      "  " + speed_text(m) + sim::formatted("  (x%.2f achieved)", m.real_time_factor);
  if (m.paused) title += "  " + p.paint(kAlert, " PAUSED ");
  return title;
}

std::string cursor_text(const sim::board::LcdCursor& c) {
  std::string cursor = c.line < 0 ? "cursor off-screen"
                                  : "cursor line " + std::to_string(c.line + 1) + " column " + std::to_string(c.column);
  if (c.blink) cursor += ", blinking";
  if (c.underline) cursor += ", underline";
  if (!c.display_on) cursor += ", display off";
  return cursor;
}

// The rows below the LCD, shared by both layouts.
void add_board_rows(const PanelModel& m, const Painter& p, std::vector<std::string>& out) {
  std::string leds;
  for (std::size_t i = 0; i < m.leds.size(); ++i) leds += "LED" + std::to_string(i + 1) + " " + p.lamp(m.leds[i]) + "  ";
  out.push_back("LEDs       " + leds);
  std::string bar;
  for (char stage : m.led_bar) bar += stage == '#' ? p.paint(kBarLit, kBarOn) : kBarOff;
  out.push_back("LED bar    " + bar + "  " + m.led_bar);
  out.push_back("Stepper    " + stepper_line(m, p));
  out.push_back("PWM        " + pwm_line(m, p));

  std::string keys = "held " + (m.keys_held.empty() ? std::string("-") : m.keys_held);
  if (!m.keys_latched.empty()) keys += "  latched " + m.keys_latched;
  keys += "  (a press holds " + sim::duration_text(m.key_hold) + ")";
  out.push_back("Keypad     " + keys);
  std::string buttons;
  for (int n = 1; n <= 4; ++n) buttons += "BTN" + std::to_string(n) + " " + p.lamp(m.buttons[static_cast<std::size_t>(n)]) + "  ";
  buttons += "B1 " + p.lamp(m.buttons[0]) + "   infrared " + (m.infrared_high ? "high" : "low");
  out.push_back("Buttons    " + buttons);
  std::string analog;
  for (const auto& a : m.analog) analog += a.pin + sim::formatted(" %.3f V   ", a.volts);
  out.push_back("Analog     " + analog);
  if (!m.serial_port.empty()) out.push_back("Serial     " + m.serial_port + " (38400 8N1)");
  if (m.halt) {
    std::string halt = "HALTED in " + m.halt->where + ": " + m.halt->why;
    if (!m.halt_source.empty()) halt += " (" + m.halt_source + ")";
    out.push_back(p.paint(kAlert, " " + halt + " "));
  }
}

std::vector<std::string> full_layout(const PanelModel& m, const Painter& p) {
  std::vector<std::string> out{title_line(m, p)};
  const std::vector<std::string> dots = render_lcd_dots(m.lcd_pixels);
  const std::size_t inner = dots.empty() ? 0 : (m.lcd_pixels.size() / kLcdLines) * kCellPitch / 2 + 2;
  std::string rule;
  for (std::size_t i = 0; i < inner; ++i) rule += "\u2500";
  out.push_back("\u250C" + rule + "\u2510");
  for (const auto& row : dots) out.push_back("\u2502" + p.paint(kLcdColours, " " + row + " ") + "\u2502");
  out.push_back("\u2514" + rule + "\u2518");
  out.push_back("LCD        1 |" + m.lcd_text[0] + "|  " + cursor_text(m.lcd_cursor));
  out.push_back("           2 |" + m.lcd_text[1] + "|");
  add_board_rows(m, p, out);
  out.push_back(p.paint(kDim, "Console"));
  for (const auto& line : m.console_lines) out.push_back("  " + line);
  if (!m.status.empty()) out.push_back(p.paint(kBold, m.status));
  for (const auto& line : wrap(KeyDecoder::help(), kHelpWidth)) out.push_back(p.paint(kDim, line));
  return out;
}

// For small terminals: the LCD as text, the console in what rows are left, no key help.
std::vector<std::string> compact_layout(const PanelModel& m, const Painter& p) {
  std::vector<std::string> out{title_line(m, p)};
  out.push_back("LCD        1 |" + p.paint(kLcdColours, m.lcd_text[0]) + "|  " + cursor_text(m.lcd_cursor));
  out.push_back("           2 |" + p.paint(kLcdColours, m.lcd_text[1]) + "|");
  add_board_rows(m, p, out);
  const std::string last = p.paint(kDim, m.status.empty() ? "keys: x quit, space pause, + - speed, Ctrl-L redraw" : m.status);
  const std::size_t used = out.size() + 2;  // the console's heading and the last line
  const std::size_t room = static_cast<std::size_t>(m.rows) > used ? static_cast<std::size_t>(m.rows) - used : 0;
  out.push_back(p.paint(kDim, "Console"));
  const std::size_t shown = std::min(room, m.console_lines.size());
  for (std::size_t i = m.console_lines.size() - shown; i < m.console_lines.size(); ++i)
    out.push_back("  " + m.console_lines[i]);
  out.push_back(last);
  return out;
}

// A line cut to `columns` visible characters: escape sequences take no room, a UTF-8
// character one column. A cut line ends with a reset so its colour does not run on.
std::string clipped(const std::string& line, std::size_t columns) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      const auto end = line.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      i = end == std::string::npos ? line.size() : end + 1;
      continue;
    }
    if (shown == columns) return line.substr(0, i) + kReset;
    const auto lead = static_cast<unsigned char>(line[i]);
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++shown;
  }
  return line;
}

}  // namespace

std::string speed_factor(double speed) {
  std::string text = sim::formatted("%.3f", speed);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::vector<std::string> render_panel(const PanelModel& m) {
  const Painter p(m.color);
  if (m.rows <= 0 || m.columns <= 0) return full_layout(m, p);
  std::vector<std::string> lines = full_layout(m, p);
  if (static_cast<int>(lines.size()) > m.rows) {
    if (m.columns < kPanelMinColumns || m.rows < kPanelMinRows)
      return {"terminal too small: need " + std::to_string(kPanelMinColumns) + "x" + std::to_string(kPanelMinRows)};
    lines = compact_layout(m, p);
  }
  // A line wider than the terminal would wrap and push the top of the panel away.
  for (auto& line : lines) line = clipped(line, static_cast<std::size_t>(m.columns));
  return lines;
}

}  // namespace torval::tools
