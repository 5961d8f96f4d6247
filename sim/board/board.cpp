#include "board/board.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "board/halt_finder.hpp"
#include "board/netlist.hpp"
#include "chip/stm32f303.hpp"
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

const char* to_string(Halt::Kind kind) {
  switch (kind) {
    case Halt::Kind::ErrorHandler: return "error-handler";
    case Halt::Kind::FaultHandler: return "fault-handler";
    case Halt::Kind::DefaultHandler: return "default-handler";
    case Halt::Kind::MainReturned: return "main-returned";
    case Halt::Kind::Lockup: return "lockup";
    case Halt::Kind::Stuck: return "stuck";
    case Halt::Kind::BadAccess: return "bad-access";
    case Halt::Kind::Breakpoint: return "breakpoint";
  }
  return "?";
}

namespace {

parts::ButtonSettings button_settings(const BoardSettings& s) {
  parts::ButtonSettings b;
  b.released = s.button_released_high ? Drive::PullUp : Drive::PullDown;
  b.pressed = s.button_released_high ? Drive::Low : Drive::High;
  return b;
}

parts::Waveform::Shape shape_of(AnalogSetting::Kind kind) {
  switch (kind) {
    case AnalogSetting::Kind::Triangle: return parts::Waveform::Shape::Triangle;
    case AnalogSetting::Kind::Square: return parts::Waveform::Shape::Square;
    case AnalogSetting::Kind::Sawtooth: return parts::Waveform::Shape::Sawtooth;
    default: return parts::Waveform::Shape::Sine;
  }
}

void apply(parts::AnalogSource& source, const AnalogSetting& s) {
  switch (s.kind) {
    case AnalogSetting::Kind::Constant:
      source.set_constant(s.volts);
      break;
    case AnalogSetting::Kind::File: {
      parts::SampleOptions options;
      options.sample_rate_hz = s.sample_rate_hz;
      options.loop = s.loop;
      source.load_samples(s.file, options);
      break;
    }
    default: {
      parts::Waveform w;
      w.shape = shape_of(s.kind);
      w.frequency_hz = s.frequency_hz;
      w.amplitude = s.amplitude;
      w.offset = s.volts;
      source.set_waveform(w);
      break;
    }
  }
}

std::string hex(std::uint32_t v) { return cpu::hex32(v); }

}  // namespace

struct Board::Impl {
  explicit Impl(const BoardSettings& s)
      : settings(s),
        circuit(scheduler, 3.3),
        bus(scheduler),
        core(scheduler, bus),
        mcu(scheduler, bus, [this](unsigned irq, bool active) {
          if (active) core.set_irq_pending(irq);
        }),
        lcd(scheduler, "LCD"),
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

  void wire();
  std::optional<Halt> find_halt() const;
  RunResult run(Picos deadline, const std::function<bool()>* condition, Picos check_every);
  // Hands a halt to an attached debugger; true when the board may run on after it.
  bool debugger_resumes(const std::optional<Halt>& halt);

  BoardSettings settings;
  Scheduler scheduler;
  Circuit circuit;
  Bus bus;
  cpu::CortexM4 core;
  chip::Stm32f303 mcu;
  cpu::ElfImage image;
  HaltFinder halts{scheduler, core, image};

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

  TextTail console{Board::kConsoleWindow};
  std::vector<std::function<void(std::uint8_t)>> console_listeners;
  std::optional<Halt> bad_access_halt;
  bool console_changed = false;
  bool stop_at_halt = true;
  DebugAgent* debugger = nullptr;
  std::unique_ptr<parts::UartSender> sender;  // what is typed on the console
};

void Board::Impl::wire() {
  for (const Wire& w : kNetlist) circuit.connect(w.net, mcu.pin(w.mcu_pin));

  circuit.connect("LCD_RS", lcd.rs);
  circuit.connect("LCD_RW", lcd.rw);
  circuit.connect("LCD_E", lcd.e);
  for (int i = 0; i < 4; ++i) circuit.connect("LCD_D" + std::to_string(4 + i), lcd.db[4 + i]);

  circuit.connect("COIL_A", stepper.coil[0]);
  circuit.connect("COIL_B", stepper.coil[1]);
  circuit.connect("COIL_C", stepper.coil[2]);
  circuit.connect("COIL_D", stepper.coil[3]);

  circuit.connect("B1", b1.out);
  for (int i = 0; i < 4; ++i) {
    circuit.connect("BTN" + std::to_string(i + 1), btn[i].out);
    circuit.connect("LED" + std::to_string(i + 1), led[i].pin);
  }
  circuit.connect("INFRA", infrared.out);

  circuit.connect("LEDS_BAR_SER", bar.ser);
  circuit.connect("LEDS_BAR_SCK", bar.srclk);
  circuit.connect("LEDS_BAR_LAT", bar.rclk);
  for (unsigned i = 0; i < bar.stages(); ++i) circuit.connect("BAR_Q" + std::to_string(i), bar.q(i));

  circuit.connect("ACC_CS", accelerometer.cs);
  circuit.connect("SPI_SCK", accelerometer.sck);
  circuit.connect("SPI_MOSI", accelerometer.mosi);
  circuit.connect("SPI_MISO", accelerometer.miso);
  circuit.connect("FLASH_CS", flash.cs);
  circuit.connect("SPI_SCK", flash.sck);
  circuit.connect("SPI_MOSI", flash.mosi);
  circuit.connect("SPI_MISO", flash.miso);

  circuit.connect("AIN_PC4", ain_pc4.out);
  circuit.connect("AIN_PB1", ain_pb1.out);
  apply(ain_pc4, settings.analog_pc4);
  apply(ain_pb1, settings.analog_pb1);

  circuit.connect("USART_TX", terminal.rx);
  circuit.connect("USART_RX", terminal_tx);
  terminal_tx.drive(Drive::High);
  sender = std::make_unique<parts::UartSender>(scheduler, terminal_tx, terminal.settings());
  terminal.on_byte([this](const parts::UartByte& b) {
    if (b.framing_error) return;
    const auto c = static_cast<std::uint8_t>(b.value);
    console.push_back(static_cast<char>(c));
    console_changed = true;
    for (auto& cb : console_listeners) cb(c);
  });

  circuit.connect("PWM_OUT", pwm.in);

  // The core runs at HCLK; the RCC tells when it changes.
  mcu.rcc().on_change([this] { core.set_core_clock_hz(mcu.rcc().hclk_hz()); });
  core.set_core_clock_hz(mcu.rcc().hclk_hz());

  bus.set_strict(settings.strict);
  bus.on_stop_request([this](const BadAccess& a) {
    Halt h;
    h.kind = Halt::Kind::BadAccess;
    h.pc = a.pc;
    h.where = image.describe(a.pc);
    h.why = std::string(a.write ? "write to " : "read of ") + "unimplemented register " + hex(a.address) +
            (a.device.empty() ? "" : " (" + a.device + ")") + " at PC " + hex(a.pc);
    h.time = a.time;
    bad_access_halt = h;
    core.request_stop();
  });
  core.set_fast_forward(settings.fast_forward);
  // Flash programming: the interface writes the core's flash; stores to flash reach it.
  auto& flash_interface = mcu.flash_interface();
  flash_interface.connect_array({[this](std::uint32_t a, std::uint32_t n) { return core.read_bytes(a, n); },
                                 [this](std::uint32_t a, std::span<const std::uint8_t> b) { core.write_bytes(a, b); }});
  core.on_flash_store([&flash_interface](std::uint32_t a, unsigned size, std::uint32_t v) {
    return flash_interface.store(a, size, v);
  });
}

std::optional<Halt> Board::Impl::find_halt() const {
  if (bad_access_halt) return bad_access_halt;
  auto h = halts.find();
  // An attached debugger may end any loop by writing memory (a flash loader waits so).
  if (h && h->kind == Halt::Kind::Stuck && debugger && debugger->attached()) return std::nullopt;
  return h;
}

RunResult Board::Impl::run(Picos deadline, const std::function<bool()>* condition, Picos check_every) {
  // Each slice ends early when the firmware halts or the condition becomes true.
  for (;;) {
    if (debugger) {
      if (!core.debug_event() && debugger->wants_stop()) core.halt_for_debugger();
      if (core.debug_event()) {
        debugger->stopped(std::nullopt);
        core.clear_debug_event();
      }
    }
    if (bad_access_halt || stop_at_halt) {
      if (auto h = find_halt()) {
        if (debugger_resumes(h)) continue;
        return {RunResult::Reason::Halted, scheduler.now()};
      }
    }
    if (condition && (*condition)()) return {RunResult::Reason::ConditionMet, scheduler.now()};
    if (scheduler.now() >= deadline) return {RunResult::Reason::TimeReached, scheduler.now()};
    const Picos slice_end = condition ? std::min(deadline, scheduler.now() + check_every) : deadline;
    console_changed = false;
    const auto reason = core.run_until(slice_end, [this, condition] {
      if (bad_access_halt) return true;
      if (debugger && debugger->wants_stop()) {
        core.halt_for_debugger();
        return true;
      }
      if (condition && console_changed) {
        console_changed = false;
        if ((*condition)()) return true;
      }
      return stop_at_halt && core.state() == cpu::CoreState::Waiting && find_halt().has_value();
    });
    if (reason == cpu::StopReason::Lockup || reason == cpu::StopReason::Breakpoint ||
        reason == cpu::StopReason::BadAccess) {
      if (debugger_resumes(find_halt())) continue;
      return {RunResult::Reason::Halted, scheduler.now()};
    }
  }
}

bool Board::Impl::debugger_resumes(const std::optional<Halt>& halt) {
  if (!debugger || !debugger->attached()) return false;
  debugger->stopped(halt);
  core.clear_debug_event();
  // Only a debugger that cleared the halt (a reset, a load) lets the run go on.
  return !find_halt();
}

std::unique_ptr<Board> Board::load(const std::string& elf_path, const BoardSettings& settings) {
  auto impl = std::make_unique<Impl>(settings);
  impl->image = cpu::ElfImage::load(elf_path);
  impl->halts.index_traps();
  impl->wire();
  impl->core.load(impl->image);
  return std::unique_ptr<Board>(new Board(std::move(impl)));
}

Board::Board(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Board::~Board() = default;

const BoardSettings& Board::settings() const { return impl_->settings; }
Picos Board::now() const { return impl_->scheduler.now(); }

RunResult Board::run_for(Picos duration) { return impl_->run(now() + duration, nullptr, 0); }

RunResult Board::run_until(const std::function<bool()>& condition, Picos timeout, Picos check_every) {
  return impl_->run(now() + timeout, &condition, check_every);
}

std::optional<Halt> Board::halt() const { return impl_->find_halt(); }
void Board::set_stop_at_halt(bool stop) { impl_->stop_at_halt = stop; }

std::optional<std::uint32_t> Board::symbol(std::string_view name) const { return impl_->image.address_of(name); }

std::string Board::symbol_at(std::uint32_t address) const {
  const cpu::Symbol* s = impl_->image.function_at(address);
  return s ? s->name : std::string{};
}

std::uint32_t Board::read32(std::uint32_t address) const { return impl_->core.read32(address); }
void Board::write32(std::uint32_t address, std::uint32_t value) { impl_->core.write32(address, value); }
std::vector<std::uint8_t> Board::read_bytes(std::uint32_t address, std::size_t count) const {
  return impl_->core.read_bytes(address, static_cast<std::uint32_t>(count));
}

std::optional<std::uint32_t> Board::call(std::string_view function, const std::vector<std::uint32_t>& args,
                                         Picos timeout) {
  const auto address = impl_->image.address_of(function);
  if (!address) throw std::invalid_argument("the image has no function " + std::string(function));
  return impl_->core.call(*address, args, timeout);
}

void Board::press_key(char key) { impl_->keypad.press(key); }
void Board::release_key(char key) { impl_->keypad.release(key); }

void Board::set_button(int n, bool pressed) {
  if (n < 0 || n > 4) throw std::invalid_argument("no button " + std::to_string(n));
  parts::Button& b = n == 0 ? impl_->b1 : impl_->btn[n - 1];
  pressed ? b.press() : b.release();
}

void Board::set_infrared(bool high) { impl_->infrared.set_level(high); }

void Board::set_analog(std::string_view pin, const AnalogSetting& setting) {
  if (pin == "PC4") apply(impl_->ain_pc4, setting);
  else if (pin == "PB1") apply(impl_->ain_pb1, setting);
  else throw std::invalid_argument("no analog input on " + std::string(pin) + " (PC4 or PB1)");
}

void Board::set_accelerometer_identity(std::uint8_t id) { impl_->accelerometer.set_identity(id); }
void Board::set_flash_identity(std::array<std::uint8_t, 3> id) { impl_->flash.set_identity(id); }

void Board::inject(Fault fault, bool on) {
  auto& m = impl_->mcu;
  switch (fault) {
    case Fault::PllNeverLocks: m.rcc().set_pll_never_locks(on); break;
    case Fault::ClockSwitchStuck: m.rcc().set_clock_switch_stuck(on); break;
    case Fault::UartEnableAckStuck: m.usart2().set_enable_ack_stuck(on); break;
    case Fault::SpiModeFault: m.spi1().set_nss_held_low(on); break;
    case Fault::Adc2NeverEnds: m.adc(2).set_conversion_never_ends(on); break;
    case Fault::Adc3NeverEnds: m.adc(3).set_conversion_never_ends(on); break;
    case Fault::AccelerometerSilent: impl_->accelerometer.set_silent(on); break;
    case Fault::FlashSilent: impl_->flash.set_silent(on); break;
  }
}

const std::string& Board::console() const { return impl_->console.held(); }
std::uint64_t Board::console_bytes() const { return impl_->console.total(); }
std::uint64_t Board::console_start() const { return impl_->console.start(); }
std::string_view Board::console_tail() const { return impl_->console.last(); }
void Board::on_console_byte(std::function<void(std::uint8_t)> callback) {
  impl_->console_listeners.push_back(std::move(callback));
}

std::array<std::string, 2> Board::lcd_text() const {
  std::array<std::string, 2> out;
  const bool on = impl_->lcd.cursor().display_on;
  for (int i = 0; i < 2; ++i)
    out[i] = on ? impl_->lcd.window(i) : std::string(static_cast<std::size_t>(impl_->lcd.settings().columns), ' ');
  return out;
}

LcdCursor Board::lcd_cursor() const {
  const auto c = impl_->lcd.cursor();
  return {c.line, c.column, c.display_on, c.underline, c.blink};
}

std::vector<std::array<std::uint8_t, 8>> Board::lcd_pixels() const {
  return impl_->lcd.pixels();
}

std::array<bool, 4> Board::leds() const {
  return {impl_->led[0].lit(), impl_->led[1].lit(), impl_->led[2].lit(), impl_->led[3].lit()};
}

std::string Board::led_bar() const { return impl_->bar.pattern(); }

std::vector<bool> Board::led_bar_bits_shifted() const {
  std::vector<bool> bits;
  for (const auto& s : impl_->bar.bits_shifted()) bits.push_back(s.bit);
  return bits;
}

StepperState Board::stepper() const {
  const auto& m = impl_->stepper;
  StepperState s;
  s.position = static_cast<long>(std::lround(m.position()));
  s.direction = m.direction() == parts::Stepper::Direction::Forward    ? 1
                : m.direction() == parts::Stepper::Direction::Backward ? -1
                                                                       : 0;
  s.steps_per_second = m.steps_per_second();
  s.revolutions = m.revolutions();
  s.coils = m.coils();
  s.skipped = static_cast<unsigned>(m.violations().size());
  return s;
}

PwmState Board::pwm() const {
  const auto& p = impl_->pwm;
  PwmState s;
  s.running = p.running();
  s.frequency_hz = p.frequency_hz();
  s.period = p.period().value_or(0);
  s.high_time = p.high_time().value_or(0);
  s.edges = p.edges();
  return s;
}

Level Board::net_level(std::string_view net) const {
  const Net* n = impl_->circuit.find(std::string(net));
  if (!n) throw std::invalid_argument("no net " + std::string(net));
  return n->level();
}

std::vector<std::string> Board::net_names() const {
  std::vector<std::string> names;
  for (const auto& n : impl_->circuit.nets()) names.push_back(n->name());
  return names;
}

std::vector<Violation> Board::violations() const {
  std::vector<Violation> out;
  auto add_parts = [&out](const auto& v) {
    for (const auto& p : v) out.push_back({p.time, p.part, p.what});
  };
  add_parts(impl_->lcd.violations());
  add_parts(impl_->stepper.violations());
  add_parts(impl_->bar.violations());
  add_parts(impl_->accelerometer.violations());
  add_parts(impl_->flash.violations());
  add_parts(impl_->ain_pc4.violations());  // PC4 and PB1 are 3.3 V pins: -0.3 V to 4.0 V absolute
  add_parts(impl_->ain_pb1.violations());
  for (const auto& v : impl_->bus.violations()) out.push_back({v.time, v.device, v.what + " at PC " + hex(v.pc)});
  std::stable_sort(out.begin(), out.end(), [](const Violation& a, const Violation& b) { return a.time < b.time; });
  return out;
}

const BoundedLog<Contention>& Board::contentions() const { return impl_->circuit.contentions(); }

std::vector<std::string> Board::bad_accesses() const {
  std::vector<std::string> out;
  for (const auto& a : impl_->bus.bad_accesses())
    out.push_back(std::string(a.write ? "write " : "read ") + std::to_string(a.size * 8) + "-bit " + hex(a.address) +
                  (a.device.empty() ? "" : " (" + a.device + ")") + " at PC " + hex(a.pc) + " (" +
                  impl_->image.describe(a.pc) + ")");
  return out;
}

Clocks Board::clocks() const {
  const auto& r = impl_->mcu.rcc();
  return {r.sysclk_hz(), r.hclk_hz(), r.pclk1_hz(), r.pclk2_hz(),
          r.usart2_hz(), r.tim1_hz(), r.adc12_hz(), r.adc34_hz()};
}

std::string Board::where() const {
  const auto at = impl_->core.waiting_at();
  std::string text = impl_->image.describe(at ? *at : impl_->core.pc());
  // C++ names of the firmware's internal helpers read better unmangled.
  const auto plus = text.find('+');
  const std::string name = text.substr(0, plus);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  if (status == 0 && plain) text = plain.get() + (plus == std::string::npos ? std::string{} : text.substr(plus));
  return text;
}

std::uint64_t Board::instructions() const { return impl_->core.instructions_executed(); }
void Board::attach_debugger(DebugAgent* agent) { impl_->debugger = agent; }
void Board::send_console(std::string_view bytes) { impl_->sender->send(bytes); }
Board::ConsoleInput Board::console_input() const {
  auto& usart = impl_->mcu.usart2();
  const auto& e = usart.receive_errors();
  return {impl_->sender->bytes_sent(), usart.bytes_received(), e.overruns, e.framing, e.parity};
}
void Board::reset() {
  Impl& i = *impl_;
  auto& m = i.mcu;
  m.rcc().reset();
  for (char port = 'A'; port <= 'F'; ++port) m.port(port).reset();
  m.usart2().reset();
  m.spi1().reset();
  m.tim1().reset();
  for (unsigned n = 1; n <= 4; ++n) m.adc(n).reset();
  m.exti().reset();
  m.syscfg().reset();
  m.flash_interface().reset();
  i.bad_access_halt.reset();
  i.core.reset();
  i.core.set_core_clock_hz(m.rcc().hclk_hz());
}
Circuit& Board::circuit() { return impl_->circuit; }
Bus& Board::bus() { return impl_->bus; }
cpu::CortexM4& Board::core() { return impl_->core; }
chip::Stm32f303& Board::chip() { return impl_->mcu; }
Board::Parts Board::parts() {
  Impl& i = *impl_;
  return {i.lcd, i.keypad, i.stepper, i.bar, i.accelerometer, i.flash, i.terminal, i.pwm, i.ain_pc4, i.ain_pb1};
}
Scheduler& Board::scheduler() { return impl_->scheduler; }

}  // namespace torval::sim::board
