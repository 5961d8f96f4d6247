/*
 * Drives an analog output with a constant, a periodic waveform or a recording of timed voltages,
 * each timed from when it was applied and clamped to 0 V..VDDA. Recordings come from a vector or a
 * one- or two-column text file checked line by line. read_now logs each entry into clamping and
 * beyond the absolute ratings, and code_for maps a voltage to a rounded, capped converter code.
 */
#include "analog_source.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace torval::sim::parts {

namespace {

constexpr char kComment = '#';
constexpr char kSeparator = ',';
constexpr double kDegreesPerTurn = 360.0;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// from_chars takes no leading '+', so it is dropped here. The whole field must be consumed, so
// '1.5V' or '' gives nothing. 'inf' and 'nan' do parse and are rejected later by the loader.
std::optional<double> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one field, and a trailing comma adds an empty field, so 'a,' fails as a
// number.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(kSeparator);
    fields.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

std::string number_text(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Each later sample lasts until the next; the last one as long as the one before it.
double length_of(const std::vector<VoltageSample>& samples) {
  // Example: times 0, 0.5 and 1.0 s give 1.0 + 0.5 = 1.5 s. A single sample gives 0, which
  // requested_at never wraps.
  const std::size_t n = samples.size();
  if (n < 2) return 0.0;
  return samples[n - 1].time_s + (samples[n - 1].time_s - samples[n - 2].time_s);
}

double shape_value(Waveform::Shape shape, double phase) {
  switch (shape) {
    case Waveform::Shape::Sine: return std::sin(2.0 * std::numbers::pi * phase);
    case Waveform::Shape::Triangle:
      // The triangle rises from 0 to 1 by phase 0.25, falls to -1 at 0.75 and climbs back to 0, so
      // phase 0.5 gives 0.
      if (phase < 0.25) return 4.0 * phase;
      if (phase < 0.75) return 2.0 - 4.0 * phase;
      return 4.0 * phase - 4.0;
    case Waveform::Shape::Square: return phase < 0.5 ? 1.0 : -1.0;
    case Waveform::Shape::Sawtooth: return 2.0 * phase - 1.0;
  }
  return 0.0;
}

}  // namespace

SampleFileError::SampleFileError(const std::string& source, std::size_t line, const std::string& problem)
    : std::runtime_error(source + (line ? ":" + std::to_string(line) : std::string()) + ": " + problem),
      source_(source),
      line_(line) {}

AnalogSource::AnalogSource(const Scheduler& clock, std::string name, AnalogSourceSettings settings)
    : Unassigned<ClockLink>({clock}), out(name + ".OUT"), name_(std::move(name)), settings_(settings) {}

void AnalogSource::set_constant(double volts) { apply(Constant{volts}); }

void AnalogSource::set_waveform(const Waveform& waveform) { apply(waveform); }

void AnalogSource::set_samples(std::vector<VoltageSample> samples, bool loop) {
  if (samples.empty()) throw std::invalid_argument(name_ + ": no samples");
  // The negated comparison also rejects a NaN time. This path does not check times for sign.
  for (std::size_t i = 1; i < samples.size(); ++i)
    if (!(samples[i].time_s > samples[i - 1].time_s))
      throw std::invalid_argument(name_ + ": sample times must increase");
  const double length = length_of(samples);
  apply(Recording{std::move(samples), length, loop});
}

void AnalogSource::load_samples(const std::string& path, const SampleOptions& options) {
  std::ifstream in(path);
  if (!in) throw SampleFileError(path, 0, "cannot open the file");
  load_samples(in, path, options);
}

void AnalogSource::load_samples(std::istream& in, const std::string& source_name, const SampleOptions& options) {
  std::vector<VoltageSample> samples;
  std::size_t columns = 0;        // 1: plain voltages, 2: time and voltage
  std::size_t columns_line = 0;   // the line that set `columns`
  bool first_content = true;
  std::string text;
  // `line` counts blank and comment lines too, so errors match the file's own numbering.
  for (std::size_t line = 1; std::getline(in, text); ++line) {
    const std::string_view content = trim(text);
    if (content.empty() || content.front() == kComment) continue;
    auto fail = [&](const std::string& problem) { throw SampleFileError(source_name, line, problem); };

    const auto fields = split(content);
    if (fields.size() > 2)
      fail("expected `time_s,volts` or a single voltage, found " + std::to_string(fields.size()) + " values");
    std::vector<std::optional<double>> values;
    for (auto field : fields) values.push_back(parse_number(field));
    // A header is taken only on the first non-comment line with no number in it; a later such line
    // fails as 'not a number'.
    const bool header = std::none_of(values.begin(), values.end(), [](auto& v) { return v.has_value(); });
    if (first_content && header) {
      first_content = false;
      continue;  // column names
    }
    first_content = false;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!values[i]) fail("'" + std::string(fields[i]) + "' is not a number");
    for (auto& v : values)
      if (!std::isfinite(*v)) fail("'" + number_text(*v) + "' is not a finite number");
    if (columns == 0) {
      columns = fields.size();
      columns_line = line;
    } else if (fields.size() != columns) {
      fail("found " + std::to_string(fields.size()) + " values where line " + std::to_string(columns_line) + " has " +
           std::to_string(columns));
    }

    if (columns == 1) {
      // Time 0 is a placeholder; the times are set from the sample rate after the loop.
      samples.push_back({0.0, *values[0]});
      continue;
    }
    const double time = *values[0];
    if (time < 0) fail("time " + number_text(time) + " s is negative");
    if (!samples.empty() && !(time > samples.back().time_s))
      fail("time " + number_text(time) + " s is not after the previous sample's " +
           number_text(samples.back().time_s) + " s");
    samples.push_back({time, *values[1]});
  }
  if (samples.empty()) throw SampleFileError(source_name, 0, "no samples in the file");

  double length = length_of(samples);
  if (columns == 1) {
    const double rate = options.sample_rate_hz;
    if (!(rate > 0) || !std::isfinite(rate))
      throw SampleFileError(source_name, 0, "plain voltages need a sample rate above 0 Hz");
    // Example: four voltages at 2 Hz get times 0, 0.5, 1.0 and 1.5 s and a length of 2.0 s. One
    // voltage still lasts 1/rate.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i].time_s = static_cast<double>(i) / rate;
    length = static_cast<double>(samples.size()) / rate;
  }
  apply(Recording{std::move(samples), length, options.loop});
}

double AnalogSource::requested_at(Picos t) const {
  // Elapsed time is measured from start_, set by apply; a time before it reads as 0.
  const double elapsed = t > start_ ? to_seconds(t - start_) : 0.0;
  if (const auto* c = std::get_if<Constant>(&signal_)) return c->volts;
  if (const auto* w = std::get_if<Waveform>(&signal_)) {
    // Example: at 1 kHz and 90 degrees, 0.25 ms after start gives 0.25 + 0.25 turns, which is
    // phase 0.5.
    const double turns = w->frequency_hz * elapsed + w->phase_deg / kDegreesPerTurn;
    const double phase = turns - std::floor(turns);
    return w->offset + w->amplitude * shape_value(w->shape, phase);
  }
  const auto& r = std::get<Recording>(signal_);
  double at = elapsed;
  // Without loop, the last sample holds after the end.
  if (r.loop && r.length_s > 0) at = std::fmod(at, r.length_s);
  // Hold each sample until the next; before the first, hold the first.
  auto next = std::upper_bound(r.samples.begin(), r.samples.end(), at,
                               [](double when, const VoltageSample& s) { return when < s.time_s; });
  // Example: with samples at 0, 0.5 and 1.0 s and at = 0.7, upper_bound stops at 1.0, so the 0.5 s
  // volts are returned.
  if (next == r.samples.begin()) return r.samples.front().volts;
  return std::prev(next)->volts;
}

double AnalogSource::clamp(double volts) const { return std::clamp(volts, 0.0, settings_.vdda); }

// Unlike read_now, this leaves the logs untouched.
double AnalogSource::volts_at(Picos t) const { return clamp(requested_at(t)); }

double AnalogSource::read_now() {
  const double requested = requested_at(clock_.now());
  const double applied = clamp(requested);
  const bool clamped = applied != requested;
  // A clamp or rating event is logged only on entry, so a signal that stays out of range is
  // recorded once until it comes back. The ratings are checked against the unclamped value.
  if (clamped && !clamping_) clamps_.push_back({clock_.now(), requested, applied});
  clamping_ = clamped;
  const bool beyond = requested < settings_.absolute_min || requested > settings_.absolute_max;
  if (beyond && !beyond_ratings_)
    violations_.push_back({clock_.now(), name_,
                           number_text(requested) + " V on the input, beyond its absolute maximum ratings (" +
                               number_text(settings_.absolute_min) + " V to " + number_text(settings_.absolute_max) +
                               " V)"});
  beyond_ratings_ = beyond;
  return applied;
}

void AnalogSource::apply(Signal signal) {
  signal_ = std::move(signal);
  start_ = clock_.now();
  clamping_ = false;
  beyond_ratings_ = false;
  // A constant is driven once as a value, so it is logged at once if it is out of range. Other
  // signals drive a callback over `this` that calls read_now.
  if (std::holds_alternative<Constant>(signal_))
    out.drive_analog(read_now());
  else
    out.drive_analog(std::function<double()>([this] { return read_now(); }));
}

std::uint32_t AnalogSource::code_for(double volts, double vref, unsigned bits) {
  const double full_scale = std::ldexp(1.0, static_cast<int>(bits));
  // Zero, negative or NaN volts or reference give code 0.
  if (!(volts > 0) || !(vref > 0)) return 0;
  // Example: 12 bits and a 3.3 V reference give 2048 for 1.65 V, while 3.3 V gives 4096, capped to
  // 4095.
  const double code = std::floor(volts / vref * full_scale + 0.5);
  return static_cast<std::uint32_t>(std::min(code, full_scale - 1));
}

}  // namespace torval::sim::parts
