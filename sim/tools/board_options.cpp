/*
 * Turns the text a user writes for board settings into fields of BoardSettings, or into calls on a
 * running Board. parse_analog splits a source at its first colon. A source with no colon is a
 * plain level, "file" loads and checks a sample file, and any other word names a waveform with
 * three comma-separated fields. kSettings pairs each key with a build function that writes a
 * BoardSettings field, mostly through templates over a member pointer, and an optional live
 * function. find_setting normalizes analog keys before the lookup, and apply_setting and
 * apply_live_setting both go through it. Every bad input surfaces as InputError.
 */
#include "board_options.hpp"

#include <cctype>
#include <filesystem>
#include <utility>

#include "input_error.hpp"
#include "parts/analog_source.hpp"
#include "printable.hpp"
#include "units.hpp"

namespace torval::tools {

using sim::board::AnalogSetting;
using sim::board::Board;
using sim::board::BoardSettings;


namespace {

// Three bytes, so parse_flash_identity requires exactly six hex digits once the prefix and spaces
// are removed.
constexpr std::size_t kFlashIdentityBytes = 3;
// These caps are the upper bounds build_count passes to parse_count; the lower bound is always 1.
constexpr unsigned kMaxLedBarStages = 64;
constexpr unsigned kMaxStepsPerRev = 100'000;

// Only called after parse_analog has handled plain volts and "file", yet the error still lists
// every form the user could have meant.
AnalogSetting::Kind waveform_kind(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, AnalogSetting::Kind>, 4> kKinds{{
      {"sine", AnalogSetting::Kind::Sine},
      {"triangle", AnalogSetting::Kind::Triangle},
      {"square", AnalogSetting::Kind::Square},
      {"sawtooth", AnalogSetting::Kind::Sawtooth},
  }};
  for (const auto& [word, kind] : kKinds)
    if (name == word) return kind;
  throw InputError("unknown analog source " + quoted(name) +
                   " (expected volts, sine:, triangle:, square:, sawtooth: or file:)");
}

// Always returns at least one part, and each part is trimmed: "" gives {""}, "a,,b" gives
// {"a","","b"}, and "1.65, 1.0,5Hz" gives {"1.65","1.0","5Hz"}.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto comma = text.find(',');
    parts.push_back(trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

// Reads the samples once now, so a bad file is found where it is named (an option, a scenario
// line) and not when a running board reaches the step.
void check_samples(const AnalogSetting& s) {
  // The scheduler and source are local and discarded; only whether load_samples succeeds matters
  // here.
  sim::Scheduler clock;
  sim::parts::AnalogSource source(clock);
  sim::parts::SampleOptions options;
  options.sample_rate_hz = s.sample_rate_hz;
  options.loop = s.loop;
  try {
    source.load_samples(s.file, options);
  } catch (const std::exception& e) {
    // Any library exception becomes InputError with the same message, so callers catch one type
    // for every bad input.
    throw InputError(e.what());
  }
}

// "samples.csv,1kHz,loop": the first part is the path, the word "loop" sets looping, and any other
// part is parsed as a sample rate (a later rate replaces an earlier one).
AnalogSetting parse_file_source(std::string_view rest) {
  const auto parts = split_commas(rest);
  AnalogSetting s;
  s.kind = AnalogSetting::Kind::File;
  // parts[0] always exists because split_commas never returns an empty vector.
  s.file = std::string(parts[0]);
  if (s.file.empty()) throw InputError("analog file source needs a path: file:samples.csv");
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path return false here instead of
  // throwing filesystem_error.
  if (!std::filesystem::is_regular_file(s.file, ec)) throw InputError("analog samples file not found: " + s.file);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "loop")
      s.loop = true;
    else
      s.sample_rate_hz = parse_frequency(parts[i]);
  }
  check_samples(s);
  return s;
}

}  // namespace

namespace {

// A level fed to an input may be below ground, as a sample file's may: the board records
// what is beyond the pin's ratings rather than refusing it.
double signed_volts(std::string_view text) {
  const std::string_view t = trim(text);
  // Only a leading minus is stripped here, so "-0.3" gives -0.3; the amplitude of a waveform goes
  // straight to parse_volts without this step.
  if (t.starts_with('-')) return -parse_volts(t.substr(1));
  return parse_volts(t);
}

}  // namespace

AnalogSetting parse_analog(std::string_view source) {
  source = trim(source);
  // "sine:1.65,1.0,5Hz" splits into kind "sine" and rest "1.65,1.0,5Hz"; with no colon, s keeps
  // AnalogSetting's default kind and takes only a level.
  const auto colon = source.find(':');
  if (colon == std::string_view::npos) {
    AnalogSetting s;
    s.volts = signed_volts(source);
    return s;
  }
  const std::string_view kind = source.substr(0, colon);
  const std::string_view rest = source.substr(colon + 1);
  // "file" must be tested before waveform_kind, which would reject it as an unknown source.
  if (kind == "file") return parse_file_source(rest);

  AnalogSetting s;
  s.kind = waveform_kind(kind);
  const auto parts = split_commas(rest);
  // Exactly offset, amplitude and frequency; a fourth field or a missing one is refused.
  if (parts.size() != 3)
    throw InputError("waveform needs offset, amplitude and frequency: " + quoted(source) +
                     " (e.g. sine:1.65,1.0,5Hz)");
  s.volts = signed_volts(parts[0]);
  s.amplitude = parse_volts(parts[1]);
  s.frequency_hz = parse_frequency(parts[2]);
  return s;
}

std::array<std::uint8_t, 3> parse_flash_identity(std::string_view text) {
  std::string digits;
  std::string_view t = trim(text);
  // The prefix is stripped only when something follows it, and spaces are dropped anywhere, so
  // "0xEF4016" and "EF 40 16" both give {0xEF, 0x40, 0x16}; tabs are not removed and make the
  // length check fail.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  for (char c : t)
    if (c != ' ') digits += c;
  const auto bad = [&] {
    return InputError("bad flash identity " + quoted(text) + " (expected three hex bytes, e.g. EF4016)");
  };
  if (digits.size() != 2 * kFlashIdentityBytes) throw bad();
  std::array<std::uint8_t, 3> id{};
  for (std::size_t i = 0; i < kFlashIdentityBytes; ++i) {
    const std::string byte = digits.substr(2 * i, 2);
    // Checking both characters first means stoul only ever sees two hex digits.
    if (!std::isxdigit(static_cast<unsigned char>(byte[0])) || !std::isxdigit(static_cast<unsigned char>(byte[1])))
      throw bad();
    id[i] = static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16));
  }
  return id;
}

// Exact, case-sensitive words after trimming.
bool parse_button_released_high(std::string_view text) {
  const std::string_view t = trim(text);
  if (t == "active-low") return true;
  if (t == "active-high") return false;
  throw InputError("bad button polarity " + quoted(text) + " (expected active-low or active-high)");
}

// Returns the entry of kAnalogPins, not the argument, so the view is already trimmed and outlives
// the caller's text.
std::string_view analog_pin(std::string_view pin) {
  for (std::string_view p : kAnalogPins)
    if (trim(pin) == p) return p;
  throw InputError(quoted(pin) + " is not an analog input (expected PC4 or PB1)");
}

AnalogSetting& analog_of(BoardSettings& settings, std::string_view pin) {
  // analog_pin throws for any other pin, so this choice has only these two outcomes.
  return analog_pin(pin) == "PC4" ? settings.analog_pc4 : settings.analog_pb1;
}

// Splits at the first '=', so a value may itself contain '='; an empty key is not rejected here
// but fails the later lookup.
std::pair<std::string_view, std::string_view> split_assignment(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos)
    throw InputError("expected key=value, got " + quoted(text));
  return {trim(text.substr(0, eq)), trim(text.substr(eq + 1))};
}

namespace {

constexpr std::string_view kAnalogPrefix = "analog.";

// One instantiation per field turns each table entry into a plain function pointer, the type
// Setting::build requires.
template <std::uint8_t BoardSettings::*Field>
void build_byte(BoardSettings& s, std::string_view v) { s.*Field = parse_byte(v); }

template <bool BoardSettings::*Field>
void build_switch(BoardSettings& s, std::string_view v) { s.*Field = parse_switch(v); }

template <unsigned BoardSettings::*Field, unsigned kMax>
void build_count(BoardSettings& s, std::string_view v) { s.*Field = parse_count(v, 1, kMax); }

template <AnalogSetting BoardSettings::*Field>
void build_analog(BoardSettings& s, std::string_view v) { s.*Field = parse_analog(v); }

template <const char* kPin>
void live_analog(Board& b, std::string_view v) { b.set_analog(kPin, parse_analog(v)); }

// Named arrays with linkage can serve as the const char* template arguments of live_analog, which
// string literals cannot.
constexpr char kPc4[] = "PC4";
constexpr char kPb1[] = "PB1";

}  // namespace

// Entries whose live function is nullptr can be set only before the board is built; the array size
// must stay equal to the count declared for kSettings.
const std::array<Setting, 11> kSettings{{
    {"accelerometer.identity", "0x33", "byte the accelerometer's WHO_AM_I register holds",
     build_byte<&BoardSettings::accelerometer_identity>,
     [](Board& b, std::string_view v) { b.set_accelerometer_identity(parse_byte(v)); }},
    {"flash.identity", "EF4016", "JEDEC identification the flash answers to 0x9F",
     [](BoardSettings& s, std::string_view v) { s.flash_identity = parse_flash_identity(v); },
     [](Board& b, std::string_view v) { b.set_flash_identity(parse_flash_identity(v)); }},
    {"infrared", "low", "level of the infrared input", build_switch<&BoardSettings::infrared_high>,
     [](Board& b, std::string_view v) { b.set_infrared(parse_switch(v)); }},
    {"analog.PC4", "1.65", "source on PC4 (ADC2): volts, sine:/triangle:/square:/sawtooth:, file:",
     build_analog<&BoardSettings::analog_pc4>, live_analog<kPc4>},
    {"analog.PB1", "sine:1.65,1.0,5Hz", "source on PB1 (ADC3)", build_analog<&BoardSettings::analog_pb1>,
     live_analog<kPb1>},
    {"buttons", "active-low", "active-low (pressed pulls low) or active-high",
     [](BoardSettings& s, std::string_view v) { s.button_released_high = parse_button_released_high(v); }, nullptr},
    {"led-bar.stages", "8", "stages of the LED bar's shift register",
     build_count<&BoardSettings::led_bar_stages, kMaxLedBarStages>, nullptr},
    {"stepper.steps-per-rev", "200", "full steps per revolution of the stepper",
     build_count<&BoardSettings::steps_per_revolution, kMaxStepsPerRev>, nullptr},
    {"vref", "3.3", "reference voltage of the converters",
     [](BoardSettings& s, std::string_view v) {
       s.vref = parse_volts(v);
       // Zero or negative references are refused after parsing.
       if (s.vref <= 0) throw InputError("vref must be above zero");
     },
     nullptr},
    {"strict", "off", "stop the firmware at an access to a register no model implements",
     build_switch<&BoardSettings::strict>, nullptr},
    {"fast-forward", "on", "jump the clock over pure waits of the CPU", build_switch<&BoardSettings::fast_forward>,
     nullptr},
}};

const Setting* find_setting(std::string_view key) {
  // The pin of an analog key is read as --analog reads it ("analog. PC4" is PC4).
  std::string canonical;
  // "analog. PC4" becomes "analog.PC4"; for an unknown pin such as "analog.PA0", analog_pin throws
  // instead of find_setting returning null.
  if (key.starts_with(kAnalogPrefix)) {
    canonical = std::string(kAnalogPrefix) + std::string(analog_pin(key.substr(kAnalogPrefix.size())));
    // key now views canonical, which is why that string is declared outside the if and lives until
    // the lookup ends.
    key = canonical;
  }
  for (const Setting& s : kSettings)
    if (s.key == key) return &s;
  return nullptr;
}

void apply_setting(BoardSettings& settings, std::string_view key, std::string_view value) {
  const Setting* setting = find_setting(key);
  if (!setting) {
    std::string known;
    // The message lists every key, comma-separated, in table order.
    for (const auto& k : kSettings) known += (known.empty() ? "" : ", ") + std::string(k.key);
    throw InputError("unknown setting " + quoted(key) + " (known: " + known + ")");
  }
  setting->build(settings, value);
}

void apply_live_setting(Board& board, std::string_view key, std::string_view value) {
  const Setting* setting = find_setting(key);
  // An unknown key and a build-only key get the same refusal.
  if (!setting || !setting->live) throw InputError("setting " + quoted(key) + " cannot change while the board runs");
  setting->live(board, value);
}

void apply_assignment(BoardSettings& settings, std::string_view assignment) {
  const auto [key, value] = split_assignment(assignment);
  apply_setting(settings, key, value);
}

void apply_analog_assignment(BoardSettings& settings, std::string_view assignment) {
  const auto [pin, source] = split_assignment(assignment);
  // parse_analog throws before the assignment, so a bad source leaves the chosen pin's setting
  // unchanged.
  analog_of(settings, pin) = parse_analog(source);
}

}  // namespace torval::tools
