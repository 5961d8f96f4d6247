// The board's snapshot: a copy of every model as a value. Each model's copy constructor
// takes its state and its copy assignment puts it back in place, leaving the wiring (Signal
// subscribers, the references and pointers between models) as it is; the core, whose state
// is partly inside the emulator, saves and restores itself.
#include <optional>
#include <stdexcept>

#include "board/board_impl.hpp"

namespace torval::sim::board {

struct Board::Snapshot::State {
  explicit State(const Board::Impl& i)
      : board(&i),
        settings(i.settings),
        scheduler(i.scheduler),
        circuit(i.circuit),
        bus(i.bus),
        core(i.core.save()),
        mcu(i.mcu),
        bad_access(i.halts.recorded()),
        lcd(i.lcd),
        keypad(i.keypad),
        stepper(i.stepper),
        b1(i.b1),
        btn(i.btn),
        led(i.led),
        infrared(i.infrared),
        bar(i.bar),
        accelerometer(i.accelerometer),
        flash(i.flash),
        ain_pc4(i.ain_pc4),
        ain_pb1(i.ain_pb1),
        terminal(i.terminal),
        pwm(i.pwm),
        terminal_tx(i.terminal_tx),
        sender(*i.sender),
        console(i.console),
        console_changed(i.console_changed),
        stop_at_halt(i.stop_at_halt) {}

  void restore(Board::Impl& i) const {
    i.settings = settings;
    i.scheduler = scheduler;
    i.circuit = circuit;
    i.bus = bus;
    i.core.restore(*core);
    i.mcu = mcu;
    i.halts.set_recorded(bad_access);
    i.lcd = lcd;
    i.keypad = keypad;
    i.stepper = stepper;
    i.b1 = b1;
    i.btn = btn;
    i.led = led;
    i.infrared = infrared;
    i.bar = bar;
    i.accelerometer = accelerometer;
    i.flash = flash;
    i.ain_pc4 = ain_pc4;
    i.ain_pb1 = ain_pb1;
    i.terminal = terminal;
    i.pwm = pwm;
    i.terminal_tx = terminal_tx;
    *i.sender = sender;
    i.console = console;
    i.console_changed = console_changed;
    i.stop_at_halt = stop_at_halt;
  }

  const Board::Impl* board;
  BoardSettings settings;
  Scheduler scheduler;
  Circuit circuit;
  Bus bus;
  std::shared_ptr<const cpu::CortexM4::Saved> core;
  chip::Stm32f303 mcu;
  std::optional<Halt> bad_access;
  parts::Hd44780 lcd;
  parts::Keypad keypad;
  parts::Stepper stepper;
  parts::Button b1;
  std::array<parts::Button, 4> btn;
  std::array<parts::Led, 4> led;
  parts::InfraredSensor infrared;
  parts::ShiftRegisterBar bar;
  parts::SpiAccelerometer accelerometer;
  parts::SpiFlash flash;
  parts::AnalogSource ain_pc4;
  parts::AnalogSource ain_pb1;
  parts::UartTerminal terminal;
  parts::PwmProbe pwm;
  Pin terminal_tx;
  parts::UartSender sender;
  TextTail console;
  bool console_changed;
  bool stop_at_halt;
};

Picos Board::Snapshot::time() const { return state_ ? state_->scheduler.now() : 0; }

Board::Snapshot Board::snapshot() const {
  Snapshot s;
  s.state_ = std::make_shared<const Snapshot::State>(*impl_);
  return s;
}

void Board::restore(const Snapshot& snapshot) {
  if (!snapshot.state_ || snapshot.state_->board != impl_.get())
    throw std::invalid_argument("the snapshot was not taken of this board");
  snapshot.state_->restore(*impl_);
}

}  // namespace torval::sim::board
