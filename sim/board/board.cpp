/*
 * Board is a thin front over Board::Impl, which owns the scheduler, the Cortex-M4 core, the
 * STM32F303 model, the circuit, the parts, the halt detector and an optional debugger. Impl::run
 * drives time in slices and checks the debugger, halts, the caller's condition and the deadline
 * between and inside slices. Most other methods forward to one part or turn its state into a plain
 * struct. load fixes the order of setup: the ELF image, then the trap index, then the wiring, and
 * only then the core's load of the image.
 */
#include "board/board.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "board/board_impl.hpp"
#include "core/text.hpp"

namespace torval::sim::board {

// While a debugger is attached, a Stuck halt is ignored, since the debugger may end that loop by
// writing memory. Every other halt kind is still reported.
std::optional<Halt> Board::Impl::find_halt() const {
  auto h = halts.find();
  // An attached debugger may end any loop by writing memory (a flash loader waits so).
  if (h && h->kind == Halt::Kind::Stuck && debugger && debugger->attached()) return std::nullopt;
  return h;
}

// Each pass of the loop first deals with the debugger, then any halt, then the condition and the
// deadline. It then runs the core to the end of a slice, with a service callback that can stop the
// slice early.
RunResult Board::Impl::run(Picos deadline, const std::function<bool()>* condition, Picos check_every) {
  // Each slice ends early when the firmware halts or the condition becomes true.
  for (;;) {
    if (debugger) {
      // A stop request halts the core unless a debug event is already pending. A pending event is
      // reported with no halt and then cleared.
      if (!core.debug_event() && debugger->wants_stop()) core.halt_for_debugger();
      if (core.debug_event()) {
        debugger->stopped(std::nullopt);
        core.clear_debug_event();
      }
    }
    // Halts are only looked for after a bad access, or when stop_at_halt asks for it.
    if (halts.stopped_at_bad_access() || stop_at_halt) {
      if (auto h = find_halt()) {
        if (debugger_resumes(h)) continue;
        return {RunResult::Reason::Halted, scheduler.now()};
      }
    }
    if (condition && (*condition)()) return {RunResult::Reason::ConditionMet, scheduler.now()};
    if (scheduler.now() >= deadline) return {RunResult::Reason::TimeReached, scheduler.now()};
    const Picos now = scheduler.now();
    // When a condition is given, each slice lasts check_every, but never past the deadline. With
    // now at 0, deadline at 10 ms and check_every at 1 ms, the slice ends at 1 ms; at now 9.5 ms
    // only 0.5 ms remain, so the slice ends at the deadline. Without a condition one slice spans
    // up to the deadline.
    const Picos slice_end = condition && check_every < deadline - now ? now + check_every : deadline;
    console_changed = false;
    // Whether a wait is a halt depends only on the wait: asked once per wait proven.
    std::optional<std::uint32_t> wait_asked;
    const auto reason = core.run_until(slice_end, [this, condition, &wait_asked] {
      if (halts.stopped_at_bad_access()) return true;
      if (debugger && debugger->wants_stop()) {
        core.halt_for_debugger();
        return true;
      }
      // The condition is only asked again inside a slice after console_changed has been set.
      // Otherwise it is checked once per slice.
      if (condition && console_changed) {
        console_changed = false;
        if ((*condition)()) return true;
      }
      // The same proof as last asked: the same wait, or one the core has left. Asked at every
      // service point, so the cheapest test comes first.
      if (!stop_at_halt) return false;
      const std::uint32_t proofs = core.wait_proofs();
      // wait_proofs identifies the wait last judged. The same count, or a core that is not
      // waiting, skips the costly halt search.
      if (wait_asked == proofs || core.state() != cpu::CoreState::Waiting) return false;
      wait_asked = proofs;
      return halts.wait_may_halt() && find_halt().has_value();
    });
    // Lockups, breakpoints and bad accesses end the run as Halted unless an attached debugger
    // clears the halt.
    if (reason == cpu::StopReason::Lockup || reason == cpu::StopReason::Breakpoint ||
        reason == cpu::StopReason::BadAccess) {
      if (debugger_resumes(find_halt())) continue;
      return {RunResult::Reason::Halted, scheduler.now()};
    }
  }
}

// Reports the halt to an attached debugger and clears the core's debug event. The run goes on only
// if no halt remains afterwards.
bool Board::Impl::debugger_resumes(const std::optional<Halt>& halt) {
  if (!debugger || !debugger->attached()) return false;
  debugger->stopped(halt);
  core.clear_debug_event();
  // Only a debugger that cleared the halt (a reset, a load) lets the run go on.
  return !find_halt();
}

// Trap indexing follows the image load, and the core loads the image only after wire.
std::unique_ptr<Board> Board::load(const std::string& elf_path, const BoardSettings& settings) {
  auto impl = std::make_unique<Impl>(settings);
  impl->image = cpu::ElfImage::load(elf_path, chip::kStm32f303Core.memory);
  impl->halts.index_traps();
  impl->wire();
  impl->core.load(impl->image);
  return std::unique_ptr<Board>(new Board(std::move(impl)));
}

Board::Board(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Board::~Board() = default;

const BoardSettings& Board::settings() const { return impl_->settings; }
Picos Board::now() const { return impl_->scheduler.now(); }

// With no condition, the check interval of 0 is never used, and the run slices straight to the
// deadline.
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
  // Button 0 is b1; buttons 1 to 4 map to btn[0] to btn[3].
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

const std::string& Board::console() const { return impl_->console.held(); }
std::uint64_t Board::console_bytes() const { return impl_->console.total(); }
std::uint64_t Board::console_start() const { return impl_->console.start(); }
std::string_view Board::console_tail() const { return impl_->console.last(); }
void Board::on_console_byte(std::function<void(std::uint8_t)> callback) {
  impl_->console_bytes.subscribe(std::move(callback));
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
  // The position is rounded to the nearest step. Forward, backward and any other direction map to
  // 1, -1 and 0.
  s.position = static_cast<long>(std::lround(m.position()));
  s.direction = m.direction() == parts::Stepper::Direction::Forward    ? 1
                : m.direction() == parts::Stepper::Direction::Backward ? -1
                                                                       : 0;
  s.steps_per_second = m.steps_per_second();
  s.revolutions = m.revolutions();
  s.coils = m.coils();
  // skipped is the number of violations the stepper has recorded.
  s.skipped = static_cast<unsigned>(m.violations().size());
  return s;
}

PwmState Board::pwm() const {
  const auto& p = impl_->pwm;
  PwmState s;
  s.running = p.running();
  s.frequency_hz = p.frequency_hz();
  // A period or high time that is not known yet reads as 0.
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
  for (const auto& v : impl_->bus.violations()) out.push_back({v.time, v.device, v.what + " at PC " + hex(v.pc, 8)});
  // A stable sort by time keeps entries with equal times in the order they were added: parts
  // first, then bus entries.
  std::stable_sort(out.begin(), out.end(), [](const Violation& a, const Violation& b) { return a.time < b.time; });
  return out;
}

const BoundedLog<Contention>& Board::contentions() const { return impl_->circuit.contentions(); }

std::vector<std::string> Board::bad_accesses() const {
  std::vector<std::string> out;
  for (const auto& a : impl_->bus.bad_accesses())
    out.push_back(std::string(a.write ? "write " : "read ") + std::to_string(a.size * 8) + "-bit " + hex(a.address, 8) +
                  (a.device.empty() ? "" : " (" + a.device + ")") + " at PC " + hex(a.pc, 8) + " (" +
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
  // While the core waits, the place it waits at is described rather than the bare PC.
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
// The chip's peripherals and the RCC are reset first. Halts are then cleared and the core reset,
// and the core clock is set from the RCC's HCLK after the RCC reset, so it matches the reset clock
// tree.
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
  i.halts.clear();
  i.core.reset();
  i.core.set_core_clock_hz(m.rcc().hclk_hz());
}
Circuit& Board::circuit() { return impl_->circuit; }
Bus& Board::bus() { return impl_->bus; }
cpu::CortexM4& Board::core() { return impl_->core; }
chip::Stm32f303& Board::chip() { return impl_->mcu; }
// Parts hands out references into Impl, which stay valid only as long as this Board exists.
Board::Parts Board::parts() {
  Impl& i = *impl_;
  return {i.lcd, i.keypad, i.stepper, i.bar, i.accelerometer, i.flash, i.terminal, i.pwm, i.ain_pc4, i.ain_pb1};
}
Scheduler& Board::scheduler() { return impl_->scheduler; }

}  // namespace torval::sim::board
