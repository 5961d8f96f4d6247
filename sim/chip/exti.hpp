// Extended interrupt and event controller (EXTI at 0x40010400).
//
// Configurable lines (GPIO lines 0-15 through the SYSCFG multiplexer, PVD, RTC, comparators)
// pass through edge detectors into the pending register; direct lines (peripheral wake-ups)
// only have mask bits here. A pending line whose interrupt mask bit is set asserts its
// interrupt-controller input. Each input is an IrqLine held active while any of its lines
// is pending and unmasked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "chip/signals.hpp"
#include "core/bus.hpp"

namespace torval::sim::chip {

namespace exti {
constexpr std::uint32_t kBase = 0x40010400;
constexpr std::uint32_t kSize = 0x400;

// Registers of the first bank (lines 0-31); the second bank (lines 32-35) sits kBank2 above.
constexpr std::uint32_t IMR = 0x00;
constexpr std::uint32_t EMR = 0x04;
constexpr std::uint32_t RTSR = 0x08;
constexpr std::uint32_t FTSR = 0x0C;
constexpr std::uint32_t SWIER = 0x10;
constexpr std::uint32_t PR = 0x14;
constexpr std::uint32_t kBank2 = 0x20;

constexpr unsigned kLines = 36;
}  // namespace exti

class Exti : public RegisterBlock {
 public:
  Exti();

  // An input of a configurable line changed level; `rising` tells which way.
  void line_level_changed(unsigned line, bool rising);

  // Whether an edge of that line's input would pend it (a rising or falling trigger is set).
  bool detects_edges(unsigned line) const;
  // Called after a trigger selection changed.
  void on_triggers_changed(Signal<>::Slot cb) { triggers_changed_.subscribe(std::move(cb)); }

  bool pending(unsigned line) const;
  // Whether any unmasked pending line drives that interrupt-controller input.
  bool irq_active(unsigned irq) const;
  // Interrupt-controller input of a configurable line (nothing for direct lines).
  static std::optional<unsigned> irq_of(unsigned line);
  // Every interrupt-controller input the EXTI drives, and the level line of each.
  static std::vector<unsigned> irq_numbers();
  IrqLine& irq_line(unsigned irq) { return lines_.at(irq); }

 private:
  void set_pending(unsigned line);
  void software_triggered(unsigned bank, std::uint32_t triggered);
  void write_pr(unsigned bank, Reg& r, std::uint32_t written, std::uint32_t lanes);
  void mask_changed(unsigned bank, std::uint32_t previous_mask);
  std::uint32_t bank_reg(unsigned bank, std::uint32_t offset) const;
  void update_lines();

  std::map<unsigned, IrqLine> lines_;
  Signal<> triggers_changed_;
};

}  // namespace torval::sim::chip
