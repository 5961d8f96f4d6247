// The Cortex-M4's debug registers as a debugger reaches them through the AHB-AP: halting
// debug (DHCSR, DCRSR/DCRDR, DEMCR, DFSR), the flash patch and breakpoint unit (six
// instruction comparators) and the data watchpoint unit (four comparators). They drive the
// core's own breakpoints, watchpoints and single step, so nothing is checked per instruction.
// The firmware never sees them: they exist only on the debug port's side.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cpu/cortex_m4.hpp"

namespace torval::sim::debug {

namespace dhcsr {
constexpr std::uint32_t C_DEBUGEN = 1u << 0;
constexpr std::uint32_t C_HALT = 1u << 1;
constexpr std::uint32_t C_STEP = 1u << 2;
constexpr std::uint32_t C_MASKINTS = 1u << 3;
constexpr std::uint32_t C_SNAPSTALL = 1u << 5;
constexpr std::uint32_t S_REGRDY = 1u << 16;
constexpr std::uint32_t S_HALT = 1u << 17;
constexpr std::uint32_t S_SLEEP = 1u << 18;
constexpr std::uint32_t S_LOCKUP = 1u << 19;
constexpr std::uint32_t S_RETIRE_ST = 1u << 24;
constexpr std::uint32_t S_RESET_ST = 1u << 25;
constexpr std::uint32_t KEY = 0xA05Fu << 16;
}  // namespace dhcsr

namespace dfsr {
constexpr std::uint32_t HALTED = 1u << 0;
constexpr std::uint32_t BKPT = 1u << 1;
constexpr std::uint32_t DWTTRAP = 1u << 2;
constexpr std::uint32_t VCATCH = 1u << 3;
constexpr std::uint32_t EXTERNAL = 1u << 4;
}  // namespace dfsr

namespace demcr {
constexpr std::uint32_t VC_CORERESET = 1u << 0;
constexpr std::uint32_t VC_HARDERR = 1u << 10;
}  // namespace demcr

constexpr std::uint32_t kDhcsr = 0xE000EDF0;
constexpr std::uint32_t kDcrsr = 0xE000EDF4;
constexpr std::uint32_t kDcrdr = 0xE000EDF8;
constexpr std::uint32_t kDemcr = 0xE000EDFC;
constexpr std::uint32_t kDfsr = 0xE000ED30;
constexpr std::uint32_t kFpbBase = 0xE0002000;
constexpr std::uint32_t kDwtBase = 0xE0001000;
constexpr unsigned kCodeComparators = 6;
constexpr unsigned kLiteralComparators = 2;
constexpr unsigned kDwtComparators = 4;

class CoreDebug {
 public:
  explicit CoreDebug(cpu::CortexM4& core) : core_(core) {}
  ~CoreDebug() { release_points(); }
  CoreDebug(const CoreDebug&) = delete;
  CoreDebug& operator=(const CoreDebug&) = delete;

  // Word registers of the debug units (DHCSR..DEMCR, DFSR, the FPB and the DWT).
  static bool owns(std::uint32_t address);
  std::uint32_t read(std::uint32_t address);
  void write(std::uint32_t address, std::uint32_t value);

  bool debug_enabled() const { return (control_ & dhcsr::C_DEBUGEN) != 0; }
  // The core is in debug state: the board must not run it.
  bool halted() const { return halted_; }

  // The core stopped between blocks. What for: the core's debug event (a comparator, a step),
  // a BKPT instruction, or a halt the firmware ran into. Enters debug state when debugging
  // is enabled and the stop is the debugger's business.
  void core_stopped(bool bkpt, bool firmware_halt);
  // The system was reset (reset pin or SYSRESETREQ): the debug units keep their settings,
  // the core halts at the reset vector when DEMCR catches it.
  void system_reset();
  // The core ran since the debugger looked (DHCSR.S_RETIRE_ST).
  void core_ran() { retired_ = true; }
  // Power-on: every register at its reset value, no comparator left on the core.
  void power_on_reset();

 private:
  void write_dhcsr(std::uint32_t value);
  void transfer(std::uint32_t dcrsr);
  void enter_halt(std::uint32_t reason);
  void resume();
  void sync_breakpoints();
  void sync_watchpoints();
  void release_points();
  std::uint32_t read_fpb(std::uint32_t offset) const;
  void write_fpb(std::uint32_t offset, std::uint32_t value);
  std::uint32_t read_dwt(std::uint32_t offset);
  void write_dwt(std::uint32_t offset, std::uint32_t value);

  struct Watch {
    std::uint32_t address;
    std::uint32_t length;
    cpu::WatchKind kind;
    unsigned comparator;
  };

  cpu::CortexM4& core_;
  std::uint32_t control_ = 0;  // DHCSR's C_ bits
  bool halted_ = false;
  bool bkpt_halt_ = false;  // the halt is a BKPT instruction's: the core must let go of it
  bool reset_seen_ = false;
  bool retired_ = false;
  std::uint32_t dcrdr_ = 0;
  std::uint32_t demcr_ = 0;
  std::uint32_t dfsr_ = 0;
  bool fpb_enabled_ = false;
  std::array<std::uint32_t, kCodeComparators + kLiteralComparators> fp_comp_{};
  std::vector<std::uint32_t> breakpoints_;  // what the FPB put on the core
  bool cyccnt_enabled_ = false;
  std::uint64_t cyccnt_base_ = 0;
  struct Comparator {
    std::uint32_t comp = 0, mask = 0, function = 0;
    bool matched = false;
  };
  std::array<Comparator, kDwtComparators> dwt_{};
  std::vector<Watch> watches_;  // what the DWT put on the core
};

}  // namespace torval::sim::debug
