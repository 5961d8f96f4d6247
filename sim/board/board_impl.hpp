// What a board is made of: the chip, the parts and their shared clock, for the board's own
// units (the facade, the wiring, the faults). Nothing outside sim/board includes it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "board/board.hpp"
#include "board/halt_finder.hpp"
#include "chip/stm32f303.hpp"
#include "chip/stm32f303_core.hpp"
#include "core/bus.hpp"
#include "core/signal.hpp"
#include "cpu/cortex_m4.hpp"
#include "cpu/elf_image.hpp"
#include "parts/analog_source.hpp"
#include "parts/button.hpp"
#include "parts/hd44780.hpp"
#include "parts/infrared.hpp"
#include "parts/keypad.hpp"
#include "parts/led.hpp"
#include "parts/pwm_probe.hpp"
#include "parts/shift_register_bar.hpp"
#include "parts/spi_accelerometer.hpp"
#include "parts/spi_flash.hpp"
#include "parts/stepper.hpp"
#include "parts/uart_sender.hpp"
#include "parts/uart_terminal.hpp"

namespace torval::sim::board {

parts::ButtonSettings button_settings(const BoardSettings& s);
// Feeds an analog input what the setting says.
void apply(parts::AnalogSource& source, const AnalogSetting& s);

// What the chip and the parts are built on: the settings, virtual time, the nets, the bus.
struct BoardGround {
  explicit BoardGround(const BoardSettings& s) : settings(s), circuit(scheduler, 3.3), bus(scheduler) {}

  BoardSettings settings;
  Scheduler scheduler;
  Circuit circuit;
  Bus bus;
};

// The board's parts around the chip. Kept as one value, so that a snapshot takes them all.
struct BoardParts {
  BoardParts(Scheduler& scheduler, Circuit& circuit, const BoardSettings& s)
      : lcd(scheduler, "LCD"),
        keypad(circuit, {"KEYPAD_ROW1", "KEYPAD_ROW2", "KEYPAD_ROW3", "KEYPAD_ROW4"},
               {"KEYPAD_COL1", "KEYPAD_COL2", "KEYPAD_COL3", "KEYPAD_COL4"}),
        stepper(scheduler, "M1", {.steps_per_revolution = s.steps_per_revolution}),
        b1("B1", button_settings(s)),
        btn{parts::Button("BTN1", button_settings(s)), parts::Button("BTN2", button_settings(s)),
            parts::Button("BTN3", button_settings(s)), parts::Button("BTN4", button_settings(s))},
        led{parts::Led(scheduler, "LED1"), parts::Led(scheduler, "LED2"), parts::Led(scheduler, "LED3"),
            parts::Led(scheduler, "LED4")},
        infrared("IR1", {.high = s.infrared_high}),
        bar(scheduler, "BAR", {.stages = s.led_bar_stages}),
        accelerometer(scheduler, "ACC", {.identity = s.accelerometer_identity}),
        flash(scheduler, "FLASH", {.jedec_id = s.flash_identity}),
        ain_pc4(scheduler, "AIN_PC4", {.vdda = s.vref}),
        ain_pb1(scheduler, "AIN_PB1", {.vdda = s.vref}),
        terminal(scheduler, "TERM"),
        pwm(scheduler, "PWM"),
        terminal_tx("TERM.TX") {}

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
  Pin terminal_tx;  // the terminal's transmit line to USART_RX: idle high, or what is typed (sender)
};

struct Board::Impl : BoardGround, BoardParts {
  explicit Impl(const BoardSettings& s)
      : BoardGround(s),
        BoardParts(scheduler, circuit, settings),
        core(scheduler, bus, chip::kStm32f303Core),
        mcu(scheduler, bus, [this](unsigned irq, bool active) {
          if (active) core.set_irq_pending(irq);
        }) {}

  void wire();  // wiring.cpp
  // What stops the board now; a stuck loop is none while a debugger is attached.
  std::optional<Halt> find_halt() const;
  RunResult run(Picos deadline, const std::function<bool()>* condition, Picos check_every);
  // Hands a halt to an attached debugger; true when the board may run on after it.
  bool debugger_resumes(const std::optional<Halt>& halt);

  cpu::CortexM4 core;
  chip::Stm32f303 mcu;
  cpu::ElfImage image;
  HaltFinder halts{scheduler, core, image};

  TextTail console{Board::kConsoleWindow};
  Signal<std::uint8_t> console_bytes;
  bool console_changed = false;
  bool stop_at_halt = true;
  DebugAgent* debugger = nullptr;
  std::unique_ptr<parts::UartSender> sender;  // what is typed on the console
};

}  // namespace torval::sim::board
