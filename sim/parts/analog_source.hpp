// A voltage source on an analog input: a constant, a periodic waveform, or samples played
// from a file. Waveforms and samples are functions of virtual time, evaluated whenever a
// converter reads the node, so each conversion sees the value at its own sampling instant.
// Waveforms and samples run from the moment they are set.
//
// The output is clamped to 0..VDDA, as the input's protection diodes would; every excursion
// beyond the rails is recorded, and one beyond the pin's absolute maximum ratings (which
// would damage a real chip) is a violation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/links.hpp"
#include "core/bounded_log.hpp"
#include "core/circuit.hpp"
#include "core/time.hpp"
#include "violation.hpp"

namespace torval::sim::parts {

struct Waveform {
  // Each shape swings between -1 and +1 around the offset, scaled by the amplitude; all but
  // the sawtooth start at 0 rising, as a sine does. The sawtooth ramps from -1 to +1.
  enum class Shape { Sine, Triangle, Square, Sawtooth };
  Shape shape = Shape::Sine;
  double frequency_hz = 1.0;
  double amplitude = 1.0;  // volts, peak deviation from the offset
  double offset = 1.65;    // volts, the mid level
  double phase_deg = 0.0;  // added to the phase at the start
};

// One sample of a recording: the voltage from `time_s` until the next sample.
struct VoltageSample {
  double time_s;
  double volts;
};

struct SampleOptions {
  double sample_rate_hz = 0.0;  // for files of plain voltages; ignored for `time_s,volts` rows
  bool loop = false;            // start again after the last sample instead of holding it
};

// A sample file that cannot be read; what() names the file and the line.
class SampleFileError : public std::runtime_error {
 public:
  SampleFileError(const std::string& source, std::size_t line, const std::string& problem);
  const std::string& source() const { return source_; }
  std::size_t line() const { return line_; }  // 0 when the problem is the file as a whole

 private:
  std::string source_;
  std::size_t line_;
};

struct AnalogSourceSettings {
  double vdda = 3.3;  // the analog supply and converter reference: the top of the output range
  // The absolute maximum ratings of the input it feeds.
  double absolute_min = -0.3;
  double absolute_max = 4.0;
};

struct ClampEvent {
  Picos time;
  double requested;  // volts asked for
  double applied;    // 0 or VDDA
};

class AnalogSource : private Unassigned<ClockLink> {
 public:
  explicit AnalogSource(const Scheduler& clock, std::string name = "ain", AnalogSourceSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  AnalogSource(const AnalogSource&) = default;
  AnalogSource& operator=(const AnalogSource&) = default;

  Pin out;

  void set_constant(double volts);
  void set_waveform(const Waveform& waveform);
  void set_samples(std::vector<VoltageSample> samples, bool loop);
  // Reads samples: `time_s,volts` rows, or one voltage per line at options.sample_rate_hz.
  // Blank lines and lines starting with '#' are skipped, and a first line of column names is
  // allowed. Throws SampleFileError.
  void load_samples(const std::string& path, const SampleOptions& options);
  void load_samples(std::istream& in, const std::string& source_name, const SampleOptions& options);

  // The voltage at a virtual time (clamped, not recorded) and at the current time.
  double volts_at(Picos t) const;
  double volts() const { return volts_at(clock_.now()); }
  double vdda() const { return settings_.vdda; }
  // The code an ideal converter of `bits` bits gives for `volts` with reference `vref`:
  // 1 LSB = vref / 2^bits, first transition at half an LSB.
  static std::uint32_t code_for(double volts, double vref, unsigned bits = 12);
  std::uint32_t expected_code(unsigned bits = 12) const { return code_for(volts(), settings_.vdda, bits); }

  // Excursions beyond the rails: one event each time the requested voltage leaves 0..VDDA,
  // as seen by whoever read the node.
  const BoundedLog<ClampEvent>& clamps() const { return clamps_; }
  // Excursions beyond the absolute maximum ratings, one per excursion.
  const BoundedLog<PartViolation>& violations() const { return violations_; }

 private:
  struct Constant {
    double volts;
  };
  struct Recording {
    std::vector<VoltageSample> samples;
    double length_s;  // loop length
    bool loop;
  };
  using Signal = std::variant<Constant, Waveform, Recording>;

  double requested_at(Picos t) const;
  double clamp(double volts) const;
  double read_now();  // evaluates for the node and records clamping
  void apply(Signal signal);

  std::string name_;
  AnalogSourceSettings settings_;
  Signal signal_ = Constant{0.0};
  Picos start_ = 0;
  bool clamping_ = false;
  bool beyond_ratings_ = false;
  BoundedLog<ClampEvent> clamps_;
  BoundedLog<PartViolation> violations_;
};

}  // namespace torval::sim::parts
