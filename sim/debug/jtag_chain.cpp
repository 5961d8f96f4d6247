/*
 * Clocks the two-TAP scan chain. On each TCK rising edge, a Shift state first moves one bit
 * through both TAPs, then the state advances and the new state acts. Capture loads both shift
 * stages, Update-IR latches both instructions, and Update-DR passes the debug TAP's access scans
 * to the debug port, whose result the next Capture-DR shifts out.
 */
#include "debug/jtag_chain.hpp"

#include "debug/debug_port.hpp"

namespace torval::sim::debug {

namespace {
constexpr unsigned kDebugIrLength = 4;
constexpr unsigned kBoundaryIrLength = 5;
// The boundary-scan TAP's IDCODE instruction: capture_dr gives it a 32-bit IDCODE stage and gives
// any other instruction the 1-bit bypass stage.
constexpr std::uint32_t kBoundaryIdcodeIr = 0b00001;
// Bits captured in Capture-IR: the two low bits are 01 by IEEE 1149.1.
constexpr std::uint32_t kIrCapture = 0b0001;
constexpr unsigned kIdcodeLength = 32;
}  // namespace

// This is the IEEE 1149.1 TAP diagram: from any state, five clocks with TMS high reach Reset.
TapState next_state(TapState s, bool tms) {
  using S = TapState;
  switch (s) {
    case S::Reset: return tms ? S::Reset : S::Idle;
    case S::Idle: return tms ? S::SelectDr : S::Idle;
    case S::SelectDr: return tms ? S::SelectIr : S::CaptureDr;
    case S::CaptureDr: return tms ? S::Exit1Dr : S::ShiftDr;
    case S::ShiftDr: return tms ? S::Exit1Dr : S::ShiftDr;
    case S::Exit1Dr: return tms ? S::UpdateDr : S::PauseDr;
    case S::PauseDr: return tms ? S::Exit2Dr : S::PauseDr;
    case S::Exit2Dr: return tms ? S::UpdateDr : S::ShiftDr;
    case S::UpdateDr: return tms ? S::SelectDr : S::Idle;
    case S::SelectIr: return tms ? S::Reset : S::CaptureIr;
    case S::CaptureIr: return tms ? S::Exit1Ir : S::ShiftIr;
    case S::ShiftIr: return tms ? S::Exit1Ir : S::ShiftIr;
    case S::Exit1Ir: return tms ? S::UpdateIr : S::PauseIr;
    case S::PauseIr: return tms ? S::Exit2Ir : S::PauseIr;
    case S::Exit2Ir: return tms ? S::UpdateIr : S::ShiftIr;
    case S::UpdateIr: return tms ? S::SelectDr : S::Idle;
  }
  return S::Reset;
}

bool JtagChain::Shifter::shift(bool in) {
  const bool out = bits & 1;
  // TDI's bit enters at the top of the stage, so after `length` shifts the captured value has left
  // through bit 0, lowest bit first.
  bits = (bits >> 1) | (std::uint64_t{in} << (length - 1));
  return out;
}

void JtagChain::reset() {
  state_ = TapState::Reset;
  ir_[0] = ir::IDCODE;
  ir_[1] = kBoundaryIdcodeIr;
}

void JtagChain::drive(bool tck, bool tms, bool tdi) {
  if (tck && !tck_) rising_edge(tms, tdi);
  tck_ = tck;
}

bool JtagChain::tdo() const {
  if (state_ != TapState::ShiftDr && state_ != TapState::ShiftIr) return false;  // high impedance
  return shift_[0].bits & 1;
}

void JtagChain::rising_edge(bool tms, bool tdi) {
  // TDI feeds the boundary-scan stage, whose outgoing bit feeds the debug stage. The shift comes
  // before the state change, so the edge that leaves a Shift state still shifts.
  if (state_ == TapState::ShiftDr || state_ == TapState::ShiftIr) shift_[0].shift(shift_[1].shift(tdi));
  state_ = next_state(state_, tms);
  switch (state_) {
    case TapState::Reset:
      reset();
      break;
    case TapState::CaptureIr:
      shift_[0] = {kIrCapture, kDebugIrLength};
      shift_[1] = {kIrCapture, kBoundaryIrLength};
      break;
    case TapState::UpdateIr:
      ir_[0] = static_cast<std::uint32_t>(shift_[0].bits);
      ir_[1] = static_cast<std::uint32_t>(shift_[1].bits);
      break;
    case TapState::CaptureDr:
      capture_dr();
      break;
    case TapState::UpdateDr:
      update_dr();
      break;
    default:
      break;
  }
}

void JtagChain::capture_dr() {
  switch (ir_[0]) {
    case ir::IDCODE:
      shift_[0] = {kDebugPortIdcode, kIdcodeLength};
      break;
    case ir::ABORT:
    case ir::DPACC:
    case ir::APACC:
      shift_[0] = {dp_.capture(), kAccessLength};
      break;
    default:  // BYPASS and the instructions the debug TAP does not have
      shift_[0] = {0, 1};
      break;
  }
  shift_[1] = ir_[1] == kBoundaryIdcodeIr ? Shifter{kBoundaryScanIdcode, kIdcodeLength} : Shifter{0, 1};
}

void JtagChain::update_dr() {
  // Only the debug port's access instructions act on Update-DR; IDCODE and bypass scans are
  // dropped.
  if (ir_[0] == ir::ABORT || ir_[0] == ir::DPACC || ir_[0] == ir::APACC) dp_.update(ir_[0], shift_[0].bits);
}

}  // namespace torval::sim::debug
