// Pins, nets and switches: the board's wiring.
//
// Every chip pin and every part pin is a Pin. Pins sit on Nets; a Net resolves its level
// from what its pins drive (push-pull or open-drain strong levels, weak pulls, analog
// sources). A closed Switch (a pressed key) joins two nets into one electrical node.
// Two strong drivers that disagree on one node are a contention, recorded with the time,
// the node and the drivers, the way a bench supply's current limit would tell you.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/owned.hpp"
#include "core/links.hpp"
#include "core/bounded_log.hpp"

#include "frame.hpp"
#include "signal.hpp"
#include "time.hpp"

namespace torval::sim {

enum class Level : std::uint8_t { Low, High, Floating, Conflict };

const char* to_string(Level level);

// What one pin contributes to its node.
enum class Drive : std::uint8_t {
  None,      // high impedance: input, analog input, open-drain released
  Low,       // strong low: push-pull low or open-drain low
  High,      // strong high: push-pull high
  PullDown,  // weak, overridden by any strong driver
  PullUp,
  Analog,    // strong source of a voltage (see Pin::drive_analog)
};

class Circuit;
class Net;

class Pin {
 public:
  explicit Pin(std::string name) : name_(std::move(name)) {}
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Pin(const Pin&) = default;
  Pin& operator=(const Pin&) = default;

  const std::string& name() const { return name_; }
  Net* net() const { return net_; }

  void drive(Drive d);
  void drive(bool high) { drive(high ? Drive::High : Drive::Low); }
  void drive_analog(double volts);
  // A source whose voltage is a function of time (a waveform): evaluated whenever the node's
  // voltage is read, so a converter sees the value at its own sampling instant. The node's
  // digital level follows the value at the moment of the call only.
  void drive_analog(std::function<double()> source);
  Drive driving() const { return drive_; }
  double analog_volts() const { return volts_; }

  // Resolved level of the node the pin is on (Floating when the pin is not wired).
  Level level() const;
  bool is_high() const { return level() == Level::High; }
  // Level at `t`, from now on, as far as it is known now: a whole character's edges, else the
  // present level.
  Level level_at(Picos t) const;
  // Voltage of the node: the supply for a high level, 0 for low, the source's voltage for an
  // analog node; nothing for a floating or conflicting node.
  std::optional<double> voltage() const;

  // Called after the node's resolved level changed. A listener that comes during a frame
  // gets the frame's remaining edges one by one.
  void on_change(Signal<Level>::Slot callback);

  // The listener stands for the change subscribers the pin has at this moment and can take
  // whole characters for them (see core/frame.hpp); a later subscriber wants edges again.
  // `tag` is the listener's own name for the pin (a port's pin number), so that it need not
  // look the pin up on every character.
  void set_frame_listener(FrameListener* listener, unsigned tag = 0) {
    frame_listener_ = listener;
    frame_tag_ = tag;
    frame_covered_ = changed_.subscribers();
  }
  unsigned frame_tag() const { return frame_tag_; }
  // A driver offering a whole character to its net: whether the net can take it, then the
  // hand-over. `source` is told if the frame is cut before its end.
  bool can_take_frame(const Frame& frame) const;
  void take_frame(const Frame& frame, FrameSource& source);

 private:
  friend class Net;
  friend class Circuit;
  std::string name_;
  Net* net_ = nullptr;
  Drive drive_ = Drive::None;
  double volts_ = 0.0;
  std::function<double()> source_;
  Signal<Level> changed_;
  FrameListener* frame_listener_ = nullptr;
  unsigned frame_tag_ = 0;
  std::size_t frame_covered_ = 0;
};

struct Contention {
  Picos time;
  std::string net;                   // node, named by its nets
  std::vector<std::string> drivers;  // "pin=level" of every strong driver on the node
};

class Switch;

// What Net is wired to (see core/links.hpp).
struct NetLinks {
  Circuit& circuit_;
};

class Net : private Unassigned<NetLinks> {
 public:
  Net(Circuit& circuit, std::string name) : Unassigned<NetLinks>({circuit}), name_(std::move(name)) {}
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Net(const Net&) = default;
  Net& operator=(const Net&) = default;

  const std::string& name() const { return name_; }
  Level level() const { return framed_ ? framed_level() : level_; }
  Level level_at(Picos t) const;
  std::optional<double> voltage() const {
    if (framed_) return framed_volts();
    if (analog_source_ && analog_source_->source_) return analog_source_->source_();
    return voltage_;
  }
  // Whether a whole character is on the net now (its edges are not sent one by one).
  bool in_frame() const;
  // Sends the rest of a character on the net as edges (nothing when none is on it).
  void cut_frame();
  const std::vector<Pin*>& pins() const { return pins_; }
  // Index given by the circuit, for tracers.
  std::size_t index() const { return index_; }

 private:
  friend class Circuit;
  friend class Pin;
  friend class Switch;
  Level framed_level() const;
  std::optional<double> framed_volts() const;
  bool can_take_frame(const Pin& driver, const Frame& frame) const;
  void take_frame(Pin& driver, const Frame& frame, FrameSource& source);

  std::string name_;
  std::size_t index_ = 0;
  std::vector<Pin*> pins_;
  std::vector<Switch*> switches_;
  Level level_ = Level::Floating;
  std::optional<double> voltage_;
  const Pin* analog_source_ = nullptr;  // the one analog driver of the node, if any
  bool in_conflict_ = false;
  unsigned visit_ = 0;
  // The character on the line, while framed_: level_ is the level after it, frame_from_high_
  // the one before it.
  bool framed_ = false;
  bool frame_from_high_ = false;
  Frame frame_;
  Pin* frame_driver_ = nullptr;
  FrameSource* frame_source_ = nullptr;
};

// A two-terminal switch between nets (a key of a matrix keypad).
// What Switch is wired to (see core/links.hpp).
struct SwitchLinks {
  Net& a_;
  Net& b_;
};

class Switch : private Unassigned<SwitchLinks> {
 public:
  Switch(Net& a, Net& b, std::string name);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Switch(const Switch&) = default;
  Switch& operator=(const Switch&) = default;
  void set(bool closed);
  bool closed() const { return closed_; }
  const std::string& name() const { return name_; }

 private:
  friend class Circuit;
  std::string name_;
  bool closed_ = false;
};

// What Circuit is wired to (see core/links.hpp).
struct CircuitLinks {
  const Scheduler& clock_;
};

class Circuit : private Unassigned<CircuitLinks> {
 public:
  explicit Circuit(const Scheduler& clock, double supply_volts = 3.3)
      : Unassigned<CircuitLinks>({clock}), supply_(supply_volts) {}
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Circuit(const Circuit&) = default;
  Circuit& operator=(const Circuit&) = default;

  double supply() const { return supply_; }
  Picos now() const { return clock_.now(); }

  // The net of that name, created on first use.
  Net& net(const std::string& name);
  Net* find(const std::string& name) const;
  const std::vector<Owned<Net>>& nets() const { return nets_; }

  // Puts a pin on the named net (a pin sits on one net for good).
  Net& connect(const std::string& net_name, Pin& pin);

  const BoundedLog<Contention>& contentions() const { return contentions_; }

  // Called after any net changes level (tracers). A tracer sees every edge: no net takes
  // whole characters once one is subscribed.
  void on_any_change(Signal<const Net&>::Slot callback);

  // Whether nets may take whole characters when nothing watches them (on by default; off
  // sends every character edge by edge, as a tracer would have it).
  void allow_frames(bool allowed);
  bool frames_allowed() const { return frames_allowed_ && any_change_.subscribers() == 0; }
  // Sends the rest of every character on a net as edges.
  void cut_frames();

  // Re-resolves the node that `net` belongs to; notifies listeners of every net whose level changed.
  void resolve(Net& net);

 private:
  void gather(Net& start, std::vector<Net*>& node);
  double supply_;
  std::vector<Owned<Net>> nets_;
  BoundedLog<Contention> contentions_;
  Signal<const Net&> any_change_;
  unsigned visit_ = 0;
  int depth_ = 0;
  bool frames_allowed_ = true;
};

}  // namespace torval::sim
