// The faults the board can inject: each is declared by its model; the board says which
// instance it applies to and names it after that instance.
#include "board/board_impl.hpp"

namespace torval::sim::board {

namespace {

struct BoardFault {
  Fault fault;
  std::string_view instance;  // the name's prefix: "adc2-", or "" where the model is one of a kind
  const FaultDeclaration& declaration;
  void (*set)(Board::Impl& board, bool on);
};

const BoardFault kFaults[] = {
    {Fault::PllNeverLocks, "", chip::Rcc::kPllNeverLocksFault,
     [](Board::Impl& b, bool on) { b.mcu.rcc().set_pll_never_locks(on); }},
    {Fault::ClockSwitchStuck, "", chip::Rcc::kClockSwitchStuckFault,
     [](Board::Impl& b, bool on) { b.mcu.rcc().set_clock_switch_stuck(on); }},
    {Fault::UartEnableAckStuck, "uart-", chip::Usart::kEnableAckStuckFault,
     [](Board::Impl& b, bool on) { b.mcu.usart2().set_enable_ack_stuck(on); }},
    {Fault::SpiModeFault, "spi-", chip::Spi::kModeFault, [](Board::Impl& b, bool on) { b.mcu.spi1().set_nss_held_low(on); }},
    {Fault::Adc2NeverEnds, "adc2-", chip::Adc::kNeverEndsFault,
     [](Board::Impl& b, bool on) { b.mcu.adc(2).set_conversion_never_ends(on); }},
    {Fault::Adc3NeverEnds, "adc3-", chip::Adc::kNeverEndsFault,
     [](Board::Impl& b, bool on) { b.mcu.adc(3).set_conversion_never_ends(on); }},
    {Fault::AccelerometerSilent, "accelerometer-", parts::SpiTargetPort::kSilentFault,
     [](Board::Impl& b, bool on) { b.accelerometer.set_silent(on); }},
    {Fault::FlashSilent, "flash-", parts::SpiTargetPort::kSilentFault,
     [](Board::Impl& b, bool on) { b.flash.set_silent(on); }},
};

}  // namespace

const std::vector<FaultInfo>& faults() {
  static const std::vector<FaultInfo> all = [] {
    std::vector<FaultInfo> out;
    for (const BoardFault& f : kFaults)
      out.push_back({f.fault, std::string(f.instance) + std::string(f.declaration.name), f.declaration.help,
                     f.declaration.applies});
    return out;
  }();
  return all;
}

void Board::inject(Fault fault, bool on) {
  for (const BoardFault& f : kFaults)
    if (f.fault == fault) return f.set(*impl_, on);
}

}  // namespace torval::sim::board
