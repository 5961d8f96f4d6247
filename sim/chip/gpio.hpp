// A general-purpose I/O port (GPIOA to GPIOF at 0x48000000 + 0x400 * n) and its 16 pins.
//
// The port owns the chip's pins ("MCU.PA2") and drives each one from its mode: an input
// contributes only its pull, a push-pull output its latch level, an open-drain output a low
// or its pull, an alternate function whatever the peripheral signal attached for that pin
// and function drives, an analog pin nothing. IDR follows the level of each pin's node; a
// floating or contended node reads 0, as does every pin in analog mode (its Schmitt trigger
// is off). Input edges are reported for the EXTI in every mode but analog.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/owned.hpp"
#include "chip/gated_register_block.hpp"
#include "chip/signals.hpp"
#include "core/circuit.hpp"

namespace torval::sim::chip {

namespace gpio {
constexpr std::uint32_t kBase = 0x48000000;
constexpr std::uint32_t kStride = 0x400;
constexpr unsigned kPorts = 6;  // A to F
constexpr unsigned kPins = 16;
constexpr unsigned kAlternateFunctions = 16;
constexpr std::uint32_t base_of(unsigned port) { return kBase + kStride * port; }

constexpr std::uint32_t MODER = 0x00;
constexpr std::uint32_t OTYPER = 0x04;
constexpr std::uint32_t OSPEEDR = 0x08;
constexpr std::uint32_t PUPDR = 0x0C;
constexpr std::uint32_t IDR = 0x10;
constexpr std::uint32_t ODR = 0x14;
constexpr std::uint32_t BSRR = 0x18;
constexpr std::uint32_t LCKR = 0x1C;
constexpr std::uint32_t AFRL = 0x20;
constexpr std::uint32_t AFRH = 0x24;
constexpr std::uint32_t BRR = 0x28;

constexpr std::uint32_t LCKK = 1u << 16;

enum class Mode : std::uint8_t { Input = 0, Output = 1, Alternate = 2, Analog = 3 };
enum class Pull : std::uint8_t { None = 0, Up = 1, Down = 2, Reserved = 3 };
}  // namespace gpio

// A pin that carries a peripheral's whole character (see core/frame.hpp) reads its level from
// the character when IDR is read; a pin whose edges the EXTI or a peripheral input wants is
// never left to whole characters.
class GpioPort : public GatedRegisterBlock, private FrameListener, private AfOutput::FrameSink {
 public:
  // `port` 0 is GPIOA, 5 is GPIOF.
  GpioPort(unsigned port, const ClockTree& clocks);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  GpioPort(const GpioPort&) = default;
  GpioPort& operator=(const GpioPort&) = default;

  unsigned index() const { return port_; }
  char letter() const { return static_cast<char>('A' + port_); }
  std::uint32_t base() const { return gpio::base_of(port_); }
  Pin& pin(unsigned n) { return *pins_.at(n); }

  // Hands `pin` to a peripheral signal pair for alternate function `af`; either may be null
  // (a receive-only or transmit-only function).
  void attach_af(unsigned pin, unsigned af, AfOutput* out, AfInput* in);
  // Called with (pin, rising) on every change of a pin's digital input.
  void on_input_edge(Signal<unsigned, bool>::Slot cb) { input_edges_.subscribe(std::move(cb)); }
  // Voltage on the pin while it is in analog mode (nothing otherwise, or when it floats).
  std::optional<double> analog_voltage(unsigned pin) const;

  // Back to the reset state (the RCC's port reset line, or a system reset); unlocks the port.
  void reset();

  gpio::Mode mode(unsigned pin) const;
  bool open_drain(unsigned pin) const;
  gpio::Pull pull(unsigned pin) const;
  unsigned speed(unsigned pin) const;
  unsigned alternate(unsigned pin) const;
  std::uint16_t output_latch() const;
  std::uint16_t input_data() const;
  // Whether an edge of pin n would reach anything outside the port (an armed EXTI line);
  // edge_interest_changed() is called when that may have changed.
  void set_edge_interest(std::function<bool(unsigned)> wanted) { edge_interest_ = std::move(wanted); }
  void edge_interest_changed();
  bool locked(unsigned pin) const { return (lock_mask_ >> pin) & 1u; }
  // Things worth knowing that the silicon does not punish: pins handed to an alternate
  // function nothing drives or samples, inputs read while floating.
  const std::vector<std::string>& info() const { return info_; }

 private:
  struct AfSlot {
    AfOutput* out = nullptr;
    AfInput* in = nullptr;
  };
  static constexpr unsigned kNoAlternate = gpio::kAlternateFunctions;

  void add_config(std::uint32_t offset, const char* name, const char* field_name, std::uint32_t reset,
                  unsigned bits_per_pin, unsigned first_pin);
  void config_written(Reg& r, std::uint32_t previous, unsigned bits_per_pin, unsigned first_pin);
  void write_lckr(Reg& r, std::uint32_t written, std::uint32_t lanes);
  std::uint32_t read_lckr(Reg& r);
  void set_output_latch(std::uint16_t value);

  void update_pins(std::uint16_t which, bool note_changes);
  void update_drive(unsigned n);
  Drive drive_for(unsigned n) const;
  void connect_af_input(unsigned n);
  void note_alternate(unsigned n);
  void on_level(unsigned n, Level level);
  void refresh_input(unsigned n);
  void record(const std::string& what);

  AfOutput::FrameAnswer offer_frame(unsigned n, unsigned af, AfOutput& out, const Frame& frame, bool commit) override;
  static unsigned index_of(const Pin& pin) { return pin.frame_tag(); }
  bool takes_frame(const Pin& pin, const Frame& frame) override;
  void frame_started(const Pin& pin, const Frame& frame) override;
  void frame_cut(const Pin& pin, bool high) override;
  void cut_frames(std::uint16_t which);
  bool input_high(unsigned n) const { return mode(n) != gpio::Mode::Analog && pins_[n]->level() == Level::High; }

  unsigned port_;
  std::array<Owned<Pin>, gpio::kPins> pins_;
  std::array<std::array<AfSlot, gpio::kAlternateFunctions>, gpio::kPins> af_{};
  std::array<AfInput*, gpio::kPins> connected_in_{};
  std::array<unsigned, gpio::kPins> alternate_seen_{};  // AF in use at the last update, or kNoAlternate
  std::array<std::uint16_t, gpio::kPins> unbacked_noted_{};  // AF numbers already reported per pin
  std::uint16_t floating_noted_ = 0;
  std::uint16_t contention_noted_ = 0;
  Signal<unsigned /*pin*/, bool /*rising*/> input_edges_;
  std::vector<std::string> info_;
  std::uint16_t idr_ = 0;
  std::uint16_t framed_ = 0;  // pins that took a character whole: their IDR bit follows it
  std::function<bool(unsigned)> edge_interest_;

  // The lock key sequence: three word writes (LCKK 1, 0, 1, same LCK bits) then one read.
  enum class LockStep : std::uint8_t { Idle, FirstWritten, SecondWritten, ThirdWritten, Locked };
  LockStep lock_step_ = LockStep::Idle;
  std::uint16_t lock_key_ = 0;
  std::uint16_t lock_mask_ = 0;
  std::deque<Lock> config_locks_;  // one per configuration register; its fields point at it
};

}  // namespace torval::sim::chip
