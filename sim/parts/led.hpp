// An LED on one output line through a series resistor, with the time it has been lit.
#pragma once

#include <deque>
#include <string>

#include "core/links.hpp"
#include "core/circuit.hpp"
#include "core/time.hpp"

namespace torval::sim::parts {

struct LedSettings {
  // Anode to the line, cathode to ground: lit while the line is high. False for an LED from
  // VCC to the line, lit while the line is low. A floating line lights neither.
  bool lit_when_high = true;
  // How far back duty() can look.
  Picos history = seconds(1);
};

class Led : private Unassigned<ClockLink> {
 public:
  Led(const Scheduler& clock, std::string name = "LED", LedSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Led(const Led&) = default;
  Led& operator=(const Led&) = default;

  Pin pin;

  bool lit() const { return lit_; }
  // Total time lit since the LED was made.
  Picos on_time() const;
  // Fraction of the last `window` (at most the history setting) that the LED was lit: its
  // apparent brightness when the line is switched faster than the eye follows.
  double duty(Picos window) const;
  // Times it has lit up.
  unsigned long turn_ons() const { return turn_ons_; }

 private:
  struct Change {
    Picos time;
    bool lit;
  };
  void on_level(Level level);

  LedSettings settings_;
  bool lit_ = false;
  Picos lit_since_ = 0;
  Picos lit_total_ = 0;  // up to the last turn-off
  unsigned long turn_ons_ = 0;
  std::deque<Change> changes_;  // the first entry holds the state before the history window
};

}  // namespace torval::sim::parts
