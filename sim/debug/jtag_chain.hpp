// The chip's JTAG pins: the TAP controller state machine and the scan chain as the STM32F303
// has it, TDI -> boundary-scan TAP (IR 5 bits) -> Cortex-M4 debug TAP (IR 4 bits) -> TDO.
// The debug TAP's data registers are the JTAG-DP's (see debug_port.hpp); the boundary-scan
// TAP answers IDCODE and BYPASS only (its cells are not modelled).
#pragma once

#include <cstdint>

namespace torval::sim::debug {

class DebugPort;

enum class TapState {
  Reset, Idle, SelectDr, CaptureDr, ShiftDr, Exit1Dr, PauseDr, Exit2Dr, UpdateDr,
  SelectIr, CaptureIr, ShiftIr, Exit1Ir, PauseIr, Exit2Ir, UpdateIr,
};
TapState next_state(TapState state, bool tms);

// The boundary-scan TAP's IDCODE for STM32F303xD/E.
constexpr std::uint32_t kBoundaryScanIdcode = 0x06446041;

class JtagChain {
 public:
  explicit JtagChain(DebugPort& dp) : dp_(dp) { reset(); }

  // The pins as an adapter drives them; state moves on TCK's rising edge.
  void drive(bool tck, bool tms, bool tdi);
  // TDO as the adapter samples it (with TCK low, before the next rising edge).
  bool tdo() const;
  // TRST, or five TMS-high clocks: both TAPs to Test-Logic-Reset, IR = IDCODE.
  void reset();
  TapState state() const { return state_; }

 private:
  struct Shifter {
    std::uint64_t bits = 0;
    unsigned length = 1;
    bool shift(bool in);
  };
  void rising_edge(bool tms, bool tdi);
  void capture_dr();
  void update_dr();

  DebugPort& dp_;
  TapState state_ = TapState::Reset;
  bool tck_ = false;
  // Instruction registers and the shift stages of each TAP: [0] the debug TAP (nearest TDO),
  // [1] the boundary-scan TAP.
  std::uint32_t ir_[2] = {};
  Shifter shift_[2];
};

}  // namespace torval::sim::debug
