// SysTick: the core's 24-bit down-counter.
//
// The counter is not stepped: it is a start point in time plus a count, so VAL is computed
// when read, and the only scheduled event is the next 1 -> 0 transition (COUNTFLAG, and the
// SysTick exception when TICKINT is set). Any change of LOAD, CTRL or the clock re-anchors it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/links.hpp"
#include "core/bus.hpp"
#include "core/pending_event.hpp"
#include "core/time.hpp"
#include "cpu/exceptions.hpp"

namespace torval::sim::cpu {

// What SysTick is wired to (see core/links.hpp).
struct SysTickLinks {
  Scheduler& scheduler_;
  ExceptionState& exceptions_;
};

class SysTick : public RegisterBlock, private Unassigned<SysTickLinks> {
 public:
  static constexpr std::uint32_t kBase = 0xE000'E010u;
  static constexpr std::uint32_t kSize = 0x10;
  static constexpr std::uint32_t kCtrl = 0x0;
  static constexpr std::uint32_t kLoad = 0x4;
  static constexpr std::uint32_t kVal = 0x8;
  static constexpr std::uint32_t kCalib = 0xC;

  static constexpr std::uint32_t kEnable = 1u << 0;
  static constexpr std::uint32_t kTickInt = 1u << 1;
  static constexpr std::uint32_t kClockSource = 1u << 2;  // 1: core clock, 0: HCLK / 8
  static constexpr std::uint32_t kCountFlag = 1u << 16;
  static constexpr std::uint32_t kCounterMask = 0x00FF'FFFFu;
  static constexpr unsigned kReferenceDivider = 8;
  // No reference-clock flag clear, skew set (1 ms is not exact), 9000 ticks = 1 ms at 9 MHz.
  static constexpr std::uint32_t kCalibValue = 0x4000'2328u;

  SysTick(Scheduler& scheduler, ExceptionState& exceptions);

  void set_core_clock_hz(std::uint64_t hz);
  void reset_state();

  // Current counter value (what a read of VAL returns).
  std::uint32_t value() const;
  bool running() const { return (ctrl_ & kEnable) != 0; }
  // Time between two counter decrements.
  Picos tick_period() const;

 private:
  void write_ctrl(std::uint32_t value);
  void write_load(std::uint32_t value);
  void write_val();
  std::uint32_t read_ctrl();
  // The counter holds `value` from the decrement edge `edge` (at or before now) on.
  void restart(std::uint32_t value, Picos edge);
  // The last decrement edge at or before now, at the current tick period.
  Picos last_edge() const;
  void schedule_wrap();
  void wrap();
  // Decrements since the anchor, as of now.
  std::uint64_t ticks_since_anchor() const;

  std::uint64_t core_hz_;
  std::uint32_t ctrl_ = 0;
  std::uint32_t load_ = 0;
  std::uint32_t stopped_value_ = 0;  // VAL while the counter is stopped
  Picos origin_ = 0;                 // a decrement edge
  std::uint32_t origin_value_ = 0;   // the count held from `origin_`
  PendingEvent wrap_event_{scheduler_};
};

}  // namespace torval::sim::cpu
