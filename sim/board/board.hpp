// The TORVAL64 board: the STM32F303RE model, the board's parts, the netlist that joins them,
// and the one facade that tests and the torval-sim command use.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bounded_log.hpp"
#include "core/circuit.hpp"
#include "core/time.hpp"

namespace torval::sim {
class Bus;
namespace cpu { class CortexM4; }
namespace chip { class Stm32f303; }
namespace parts {
class Hd44780; class Keypad; class Stepper; class ShiftRegisterBar; class SpiAccelerometer; class SpiFlash;
class UartTerminal; class PwmProbe; class AnalogSource;
}
}  // namespace torval::sim

namespace torval::sim::board {

// What an analog input is fed with.
struct AnalogSetting {
  enum class Kind { Constant, Sine, Triangle, Square, Sawtooth, File };
  Kind kind = Kind::Constant;
  double volts = 0.0;      // Constant: the level; waveforms: the offset (mid level)
  double amplitude = 0.0;  // waveforms: peak deviation from the offset
  double frequency_hz = 0.0;
  std::string file;        // File: samples, `time_s,volts` rows or one voltage per line
  double sample_rate_hz = 0.0;  // File with plain voltages
  bool loop = false;            // File: start again after the last sample
};

struct BoardSettings {
  std::uint8_t accelerometer_identity = 0x33;
  std::array<std::uint8_t, 3> flash_identity{0xEF, 0x40, 0x16};
  AnalogSetting analog_pc4;  // ADC2 channel 5
  AnalogSetting analog_pb1;  // ADC3 channel 1
  double vref = 3.3;
  // Push-buttons (BTN1-BTN4 and B1): level while released and while pressed. The usual
  // board wiring is a pull-up with the key to ground: released high, pressed low.
  bool button_released_high = true;
  bool infrared_high = false;
  unsigned led_bar_stages = 8;
  unsigned steps_per_revolution = 200;
  // Every access to a register no model implements stops the firmware (tests use this).
  bool strict = false;
  // Jump the clock over pure waits of the CPU; never changes what can be observed.
  bool fast_forward = true;
};

// How the firmware stopped, if it did.
struct Halt {
  enum class Kind {
    ErrorHandler,    // in Error_Handler with interrupts masked
    FaultHandler,    // spinning in a fault handler (HardFault_Handler, NMI_Handler, ...)
    DefaultHandler,  // spinning in Default_Handler for a device interrupt
    MainReturned,    // in the reset path's endless loop after main
    Lockup,          // a fault the core could not handle
    Stuck,           // a loop nothing can end, in code without a name above (interrupts masked)
    BadAccess,       // strict mode: a register no model implements
    Breakpoint,
  };
  Kind kind;
  std::string where;           // symbol of the spinning code, e.g. "Error_Handler", or its address
  std::uint32_t pc = 0;
  std::optional<std::string> caller;  // function that called it or was interrupted, if known
  std::string why;             // one sentence, e.g. "hard fault: read of unmapped address 0x60000000 at PC 0x08000123 (main)"
  Picos time = 0;
  bool interrupts_masked = false;
  std::optional<std::uint32_t> caller_pc;  // in the caller: the call, or the interrupted instruction
};

const char* to_string(Halt::Kind kind);

enum class Fault {
  PllNeverLocks,
  ClockSwitchStuck,
  UartEnableAckStuck,
  SpiModeFault,       // SPI1's NSS held low: a mode fault now and whenever it is enabled as master
  Adc2NeverEnds,      // ADC2's conversions never end
  Adc3NeverEnds,
  AccelerometerSilent,  // the accelerometer leaves MISO floating
  FlashSilent,          // the flash leaves MISO floating
};

// A fault as the board offers it: the model's declaration, named after the instance.
struct FaultInfo {
  Fault fault;
  std::string name;  // "adc2-never-ends": what --inject, scenarios and the debugger take
  std::string_view help;
  std::string_view applies;
};
// Every fault the board can inject, in the order messages list them (faults.cpp).
const std::vector<FaultInfo>& faults();

struct LcdCursor {
  int line = 0;  // 0 or 1; -1 when the address counter is outside the visible window
  int column = 0;
  bool display_on = false;
  bool underline = false;
  bool blink = false;
};

struct StepperState {
  long position = 0;       // full steps, signed
  int direction = 0;       // +1, -1, 0 when it has not moved yet
  double steps_per_second = 0.0;
  double revolutions = 0.0;
  std::array<bool, 4> coils{};  // A, B, C, D energised
  unsigned skipped = 0;         // phase changes that skipped or reversed a phase
};

struct PwmState {
  bool running = false;
  double frequency_hz = 0.0;
  Picos period = 0;
  Picos high_time = 0;
  std::uint64_t edges = 0;
};

// A misuse that a part or the chip recorded (protocol or timing violation).
struct Violation {
  Picos time;
  std::string source;  // part or peripheral
  std::string what;
};

// The clock tree as the RCC has it programmed now, in Hz.
struct Clocks {
  std::uint64_t sysclk = 0, hclk = 0, pclk1 = 0, pclk2 = 0, usart2 = 0, tim1 = 0, adc12 = 0, adc34 = 0;
};

// A debugger attached to the board (the GDB server). While it has the core stopped, nothing
// runs: virtual time and every part stand still.
class DebugAgent {
 public:
  virtual ~DebugAgent() = default;
  // Asked often while the core runs; keep it cheap. True: stop the core now.
  virtual bool wants_stop() = 0;
  // The core stopped for the debugger (core().debug_event() says why), or the firmware halted
  // (`halt`). Returns when the debugger lets the board run on.
  virtual void stopped(const std::optional<struct Halt>& halt) = 0;
  // A debugger is there to be told about halts.
  virtual bool attached() const = 0;
};

struct RunResult {
  enum class Reason { TimeReached, ConditionMet, Halted };
  Reason reason;
  Picos time;
};

class Board {
 public:
  // Loads an ELF image; throws ImageError (from sim/cpu) with a one-line message on bad input.
  static std::unique_ptr<Board> load(const std::string& elf_path, const BoardSettings& settings = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardSettings& settings() const;

  // Time.
  Picos now() const;
  RunResult run_for(Picos duration);
  // Runs until `condition` holds (checked at least every `check_every` of virtual time and
  // after every console byte), the firmware halts, or `timeout` passes.
  RunResult run_until(const std::function<bool()>& condition, Picos timeout, Picos check_every = us(100));
  std::optional<Halt> halt() const;
  // Whether a halt in a trap loop (Error_Handler, a fault handler, ...) ends a run. When it
  // does not, time goes on as on the real chip: the core spins with interrupts masked and the
  // peripherals (a running PWM, say) keep going. Lockup and bad accesses always end a run.
  void set_stop_at_halt(bool stop);

  // Firmware access (unit-level checks of the real image).
  std::optional<std::uint32_t> symbol(std::string_view name) const;
  std::string symbol_at(std::uint32_t address) const;  // enclosing function, "" if none
  std::uint32_t read32(std::uint32_t address) const;
  void write32(std::uint32_t address, std::uint32_t value);
  std::vector<std::uint8_t> read_bytes(std::uint32_t address, std::size_t count) const;
  // Calls a firmware function by name with up to four 32-bit arguments from the current
  // state; time runs and interrupts are served. Nothing when it does not return in time.
  std::optional<std::uint32_t> call(std::string_view function, const std::vector<std::uint32_t>& args = {},
                                    Picos timeout = seconds(10));

  // Inputs.
  void press_key(char key);
  void release_key(char key);
  // n = 1..4 for BTN1-BTN4, 0 for the user button B1.
  void set_button(int n, bool pressed);
  void set_infrared(bool high);
  void set_analog(std::string_view pin /* "PC4" or "PB1" */, const AnalogSetting& setting);
  void set_accelerometer_identity(std::uint8_t id);
  void set_flash_identity(std::array<std::uint8_t, 3> id);
  void inject(Fault fault, bool on = true);

  // Outputs.
  // Bytes the UART terminal decoded: at least the last kConsoleWindow of them (all of a run
  // that wrote fewer), so memory stays flat however long the board runs.
  static constexpr std::size_t kConsoleWindow = 64 * 1024;
  const std::string& console() const;
  std::uint64_t console_bytes() const;  // every byte decoded since the start
  std::uint64_t console_start() const;  // position of console()'s first byte among them
  std::string_view console_tail() const;  // exactly the last kConsoleWindow bytes (or all)
  void on_console_byte(std::function<void(std::uint8_t)> callback);
  std::array<std::string, 2> lcd_text() const;   // the two visible lines; glyph codes 0-7 as \x00-\x07
  LcdCursor lcd_cursor() const;
  // 5x8 dots per cell, one byte per dot row (bit 4 = leftmost), cursor and blink applied.
  std::vector<std::array<std::uint8_t, 8>> lcd_pixels() const;
  std::array<bool, 4> leds() const;              // LED1-LED4 lit
  std::string led_bar() const;                   // one char per stage: '#' lit, '.' dark
  std::vector<bool> led_bar_bits_shifted() const;
  StepperState stepper() const;
  PwmState pwm() const;
  Level net_level(std::string_view net) const;
  std::vector<std::string> net_names() const;
  std::vector<Violation> violations() const;     // parts and chip
  const BoundedLog<Contention>& contentions() const;  // the latest
  std::vector<std::string> bad_accesses() const;  // registers no model implements, with PC

  Clocks clocks() const;
  // Where the firmware is now: the enclosing function of the PC ("HAL_Delay+0x12").
  std::string where() const;

  // Performance counters.
  std::uint64_t instructions() const;

  // Debugging: the agent is asked between slices of a run (nullptr to detach).
  void attach_debugger(DebugAgent* agent);
  // Console input: bytes sent to USART2's RX pin as a terminal sends them, at the line's
  // rate, one after the other (queued behind bytes still on their way).
  void send_console(std::string_view bytes);
  // What the console input did: bytes sent on the RX line, characters USART2 took, and the
  // receive errors it flagged.
  struct ConsoleInput {
    std::uint64_t sent = 0, received = 0, overruns = 0, framing_errors = 0, parity_errors = 0;
  };
  ConsoleInput console_input() const;
  // A reset as the reset pin gives it: the core and the chip's models restart, the parts keep
  // their state (they are powered on as before). The image in flash stays as it is.
  void reset();

  // The whole board at this instant: the core and its memories (flash included), every chip
  // model and part, the nets, the pending events, the console and the halt state. Restoring
  // it on this same board (at any later time, whatever ran in between) makes the board go on
  // exactly as it would have from that instant. Who listens to what (tracers, callbacks) is
  // not part of it and stays as it is. Snapshots are values: keep and restore one many times.
  class Snapshot {
   public:
    Picos time() const;

   private:
    friend class Board;
    struct State;
    std::shared_ptr<const State> state_;
  };
  Snapshot snapshot() const;
  // Throws std::invalid_argument for a snapshot of another board.
  void restore(const Snapshot& snapshot);

  // The wiring, for tracers (VCD) and the live panel.
  Circuit& circuit();
  Scheduler& scheduler();

  // The models themselves, for checks at register and protocol level.
  Bus& bus();
  cpu::CortexM4& core();
  chip::Stm32f303& chip();
  struct Parts {
    parts::Hd44780& lcd;
    parts::Keypad& keypad;
    parts::Stepper& stepper;
    parts::ShiftRegisterBar& led_bar;
    parts::SpiAccelerometer& accelerometer;
    parts::SpiFlash& flash;
    parts::UartTerminal& terminal;
    parts::PwmProbe& pwm;
    parts::AnalogSource& analog_pc4;
    parts::AnalogSource& analog_pb1;
  };
  Parts parts();

  struct Impl;

 private:
  explicit Board(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torval::sim::board
