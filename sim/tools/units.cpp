#include "units.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "input_error.hpp"
#include "printable.hpp"

namespace torval::tools {
namespace {

// Splits "2.5kHz" into the number and what follows it.
std::pair<double, std::string_view> leading_number(std::string_view text, const char* what) {
  text = trim(text);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || !std::isfinite(value))
    throw InputError("bad " + std::string(what) + " " + quoted(text));
  return {value, trim(std::string_view(end, text.data() + text.size() - end))};
}

template <std::size_t N>
double unit_scale(std::string_view unit, const std::array<std::pair<std::string_view, double>, N>& units,
                  std::string_view text, const char* what, const char* expected) {
  for (const auto& [name, scale] : units)
    if (unit == name) return scale;
  throw InputError("bad " + std::string(what) + " " + quoted(text) + " (expected " + expected + ")");
}

}  // namespace

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

double parse_number(std::string_view text) {
  const auto [value, rest] = leading_number(text, "number");
  if (!rest.empty()) throw InputError("bad number " + quoted(text));
  return value;
}

sim::Picos parse_duration(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, double>, 5> kUnits{{
      {"ps", 1.0},
      {"ns", double(sim::kPicosPerNs)},
      {"us", double(sim::kPicosPerUs)},
      {"ms", double(sim::kPicosPerMs)},
      {"s", double(sim::kPicosPerSecond)},
  }};
  const auto [value, unit] = leading_number(text, "duration");
  const double scale = unit_scale(unit, kUnits, text, "duration", "a number with ps, ns, us, ms or s, e.g. 150ms");
  const double picos = value * scale;
  if (value < 0 || picos > double(std::numeric_limits<sim::Picos>::max() / 2))
    throw InputError("duration out of range " + quoted(text));
  return static_cast<sim::Picos>(std::llround(picos));
}

double parse_frequency(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, double>, 4> kUnits{{
      {"", 1.0}, {"Hz", 1.0}, {"kHz", 1e3}, {"MHz", 1e6}}};
  const auto [value, unit] = leading_number(text, "frequency");
  const double hz = value * unit_scale(unit, kUnits, text, "frequency", "e.g. 5Hz or 1kHz");
  if (hz <= 0) throw InputError("frequency must be above zero: " + quoted(text));
  return hz;
}

double parse_volts(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, double>, 3> kUnits{{{"", 1.0}, {"V", 1.0}, {"mV", 1e-3}}};
  const auto [value, unit] = leading_number(text, "voltage");
  const double volts = value * unit_scale(unit, kUnits, text, "voltage", "e.g. 1.65 or 1.65V");
  if (volts < 0) throw InputError("voltage must not be negative: " + quoted(text));
  return volts;
}

std::uint8_t parse_byte(std::string_view text) {
  const std::string_view t = trim(text);
  const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  const std::string_view digits = hex ? t.substr(2) : t;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 0xFF)
    throw InputError("bad byte " + quoted(text) + " (expected 0-255 or 0x00-0xFF)");
  return static_cast<std::uint8_t>(value);
}

unsigned parse_count(std::string_view text, unsigned min, unsigned max) {
  const std::string_view t = trim(text);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value < min || value > max)
    throw InputError("bad count " + quoted(text) + " (expected " + std::to_string(min) + "-" +
                     std::to_string(max) + ")");
  return value;
}

bool parse_switch(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, bool>, 10> kWords{{
      {"1", true}, {"0", false}, {"on", true}, {"off", false}, {"true", true},
      {"false", false}, {"yes", true}, {"no", false}, {"high", true}, {"low", false}}};
  const std::string_view t = trim(text);
  for (const auto& [word, value] : kWords)
    if (t == word) return value;
  throw InputError("bad switch value " + quoted(text) + " (expected on/off, true/false, high/low or 1/0)");
}

}  // namespace torval::tools
