// An LED bar behind a serial-in shift register with an output latch (74HC595-like).
//
// A rising edge on SRCLK moves the register on by one stage and takes SER into stage 0; a
// rising edge on RCLK copies the register to the output latch, which drives the outputs and
// the LEDs on them. The board ties the output enable low and the clear input high, so both
// are left out. SER must be steady from the setup time before an SRCLK rising edge to the
// hold time after it; a change inside that window is recorded, and the level at the edge is
// what gets shifted in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/owned.hpp"
#include "core/links.hpp"
#include "core/bounded_log.hpp"
#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/violation.hpp"

namespace torval::sim::parts {

struct ShiftRegisterBarSettings {
  unsigned stages = 8;  // 1 to 64; cascaded registers are one long register
  // SER to SRCLK timing at VCC 3.3 V, between the 74HC595's 2.0 V and 4.5 V limits (25 C).
  Picos setup = ns(30);
  Picos hold = ns(3);
};

class ShiftRegisterBar : private Unassigned<ClockLink> {
 public:
  struct Shift {
    Picos time;
    bool bit;
  };

  static constexpr unsigned kMaxStages = 64;

  // Register and latch hold zeros at power-on. Throws std::invalid_argument for a stage
  // count outside 1 to 64.
  ShiftRegisterBar(const Scheduler& clock, std::string name = "BAR", ShiftRegisterBarSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  ShiftRegisterBar(const ShiftRegisterBar&) = default;
  ShiftRegisterBar& operator=(const ShiftRegisterBar&) = default;

  Pin ser;
  Pin srclk;
  Pin rclk;
  // Latch outputs Q0 (the stage next to SER) upwards, push-pull, one LED each.
  Pin& q(unsigned stage) { return *outputs_.at(stage); }
  unsigned stages() const { return settings_.stages; }

  // Outputs as bits: bit n is Qn.
  std::uint64_t outputs() const;
  // One character per output from Q0 on: '#' lit, '.' dark.
  std::string pattern() const;
  std::vector<bool> shift_register() const { return register_; }
  const BoundedLog<Shift>& bits_shifted() const { return shifted_; }  // the latest
  const BoundedLog<PartViolation>& violations() const { return violations_; }

 private:
  void on_serial_change();
  void on_shift_clock(Level level);
  void on_latch_clock(Level level);
  void violation(std::string what);

  std::string name_;
  ShiftRegisterBarSettings settings_;
  std::vector<Owned<Pin>> outputs_;
  std::vector<bool> register_;
  std::vector<bool> latch_;
  bool shift_clock_high_ = false;
  bool latch_clock_high_ = false;
  std::optional<Picos> serial_changed_;
  std::optional<Picos> shift_clock_rose_;
  BoundedLog<Shift> shifted_;
  BoundedLog<PartViolation> violations_;
};

}  // namespace torval::sim::parts
