#include "chip/gpio.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace torval::sim::chip {

namespace {
using namespace gpio;

struct PortReset {
  std::uint32_t moder, ospeedr, pupdr;
};
// The debug port's pins leave reset in alternate function 0: PA13 SWDIO (pull-up, high
// speed), PA14 SWCLK (pull-down), PA15 JTDI (pull-up), PB3 JTDO/TRACESWO, PB4 NJTRST
// (pull-up). Every other pin is a floating input.
constexpr PortReset kPortAReset{0xA8000000, 0x0C000000, 0x64000000};
constexpr PortReset kPortBReset{0x00000280, 0x000000C0, 0x00000100};  // PB3 (TRACESWO) at high speed
constexpr PortReset kOtherPortReset{0, 0, 0};
constexpr unsigned kPortA = 0;
constexpr unsigned kPortB = 1;

constexpr std::uint32_t kPinBits = 0xFFFF;
constexpr unsigned kBsrrResetShift = 16;  // BR0..BR15 sit above BS0..BS15
constexpr unsigned kTwoBitField = 2;
constexpr unsigned kAfField = 4;
constexpr unsigned kPinsPerAfr = 8;
constexpr std::uint32_t kWordLanes = 0xFFFFFFFF;
constexpr std::uint16_t kAllPins = 0xFFFF;
constexpr unsigned kRegisterBits = 32;

// Field bits of `pins` in a register holding `bits`-wide fields for pins from `first` on.
std::uint32_t field_mask(std::uint16_t pins, unsigned bits, unsigned first) {
  std::uint32_t mask = 0;
  const std::uint32_t ones = (1u << bits) - 1;
  for (unsigned i = 0; i * bits < kRegisterBits && first + i < kPins; ++i)
    if ((pins >> (first + i)) & 1u) mask |= ones << (i * bits);
  return mask;
}

// Pins whose field differs between two values of such a register.
std::uint16_t pins_of(std::uint32_t field_bits, unsigned bits, unsigned first) {
  std::uint16_t pins = 0;
  const std::uint32_t ones = (1u << bits) - 1;
  for (unsigned i = 0; i * bits < kRegisterBits && first + i < kPins; ++i)
    if ((field_bits >> (i * bits)) & ones) pins |= static_cast<std::uint16_t>(1u << (first + i));
  return pins;
}

unsigned field_of(std::uint32_t word, unsigned index, unsigned bits) { return (word >> (index * bits)) & ((1u << bits) - 1); }
}  // namespace

GpioPort::GpioPort(unsigned port, const ClockTree& clocks)
    : GatedRegisterBlock(std::string("GPIO") + static_cast<char>('A' + port), clocks,
                         static_cast<ClockTree::Gate>(static_cast<unsigned>(ClockTree::Gate::GPIOA) + port)),
      port_(port) {
  if (port >= kPorts) throw std::out_of_range("no GPIO port " + std::to_string(port));
  const PortReset r = port == kPortA ? kPortAReset : port == kPortB ? kPortBReset : kOtherPortReset;

  add_config(MODER, "MODER", "MODER", r.moder, kTwoBitField, 0);
  add_config(OTYPER, "OTYPER", "OT", 0, 1, 0);
  add_config(OSPEEDR, "OSPEEDR", "OSPEEDR", r.ospeedr, kTwoBitField, 0);
  add_config(PUPDR, "PUPDR", "PUPDR", r.pupdr, kTwoBitField, 0);
  add(IDR, "IDR", 0, 0).on_read = [this](Reg&) {
    if (framed_) {
      // A character on a pin changes the bit between events: a loop reading it is no wait.
      for (unsigned n = 0; n < kPins; ++n)
        if (((framed_ >> n) & 1u) && pins_[n]->net()->in_frame() && bus_) bus_->note_unstable_read();
    }
    return std::uint32_t{input_data()};
  };
  peek_with(IDR, [this] { return std::uint32_t{input_data()}; });
  add(ODR, "ODR", 0, kPinBits).after_write = [this](Reg& odr, std::uint32_t previous) {
    update_pins(static_cast<std::uint16_t>(odr.value ^ previous), true);
  };
  // BSRR and BRR are write-only and read 0; when one store both sets and resets a pin, set wins.
  add(BSRR, "BSRR", 0, 0).on_write = [this](Reg&, std::uint32_t written, std::uint32_t lanes) {
    const std::uint32_t w = written & lanes;
    set_output_latch(static_cast<std::uint16_t>((output_latch() & ~(w >> kBsrrResetShift)) | (w & kPinBits)));
  };
  add(LCKR, "LCKR").on_write = [this](Reg& r, std::uint32_t w, std::uint32_t l) { write_lckr(r, w, l); };
  reg(LCKR).on_read = [this](Reg& r) { return read_lckr(r); };
  peek_with(LCKR, [this] { return RegisterBlock::peek(LCKR); });
  add_config(AFRL, "AFRL", "AFRL", 0, kAfField, 0);
  add_config(AFRH, "AFRH", "AFRH", 0, kAfField, kPinsPerAfr);
  add(BRR, "BRR", 0, 0).on_write = [this](Reg&, std::uint32_t written, std::uint32_t lanes) {
    set_output_latch(static_cast<std::uint16_t>(output_latch() & ~(written & lanes & kPinBits)));
  };

  for (unsigned n = 0; n < kPins; ++n) {
    pins_[n] = std::make_unique<Pin>(std::string("MCU.P") + letter() + std::to_string(n));
    pins_[n]->on_change([this, n](Level level) { on_level(n, level); });
    pins_[n]->set_frame_listener(this, n);
  }
  update_pins(kAllPins, false);
}

// One field per pin; a pin locked through LCKR keeps its fields until reset.
void GpioPort::add_config(std::uint32_t offset, const char* name, const char* field_name, std::uint32_t reset,
                          unsigned bits_per_pin, unsigned first_pin) {
  const Lock& lock = config_locks_.emplace_back(
      Lock{[this] { return lock_mask_ != 0; }, std::string("write to locked pin configuration in ") + name + " ignored",
           {}, [this, bits_per_pin, first_pin] { return field_mask(lock_mask_, bits_per_pin, first_pin); }});
  std::vector<Field> pins;
  for (unsigned i = 0; i * bits_per_pin < kRegisterBits && first_pin + i < kPins; ++i)
    pins.push_back(field(field_name + std::to_string(first_pin + i), ((1u << bits_per_pin) - 1) << (i * bits_per_pin),
                         {.locked_while = &lock}));
  add(offset, name, reset, pins).after_write = [this, bits_per_pin, first_pin](Reg& r, std::uint32_t previous) {
    config_written(r, previous, bits_per_pin, first_pin);
  };
}

void GpioPort::reset() {
  RegisterBlock::reset();
  lock_step_ = LockStep::Idle;
  lock_mask_ = 0;
  update_pins(kAllPins, false);
}

gpio::Mode GpioPort::mode(unsigned pin) const {
  return static_cast<Mode>(field_of(peek(MODER), pin, kTwoBitField));
}
bool GpioPort::open_drain(unsigned pin) const { return (peek(OTYPER) >> pin) & 1u; }
gpio::Pull GpioPort::pull(unsigned pin) const { return static_cast<Pull>(field_of(peek(PUPDR), pin, kTwoBitField)); }
unsigned GpioPort::speed(unsigned pin) const { return field_of(peek(OSPEEDR), pin, kTwoBitField); }
unsigned GpioPort::alternate(unsigned pin) const {
  return pin < kPinsPerAfr ? field_of(peek(AFRL), pin, kAfField) : field_of(peek(AFRH), pin - kPinsPerAfr, kAfField);
}
std::uint16_t GpioPort::output_latch() const { return static_cast<std::uint16_t>(peek(ODR)); }

std::optional<double> GpioPort::analog_voltage(unsigned pin) const {
  if (mode(pin) != Mode::Analog) return std::nullopt;
  return pins_.at(pin)->voltage();
}

void GpioPort::attach_af(unsigned pin, unsigned af, AfOutput* out, AfInput* in) {
  if (pin >= kPins || af >= kAlternateFunctions)
    throw std::out_of_range("no alternate function " + std::to_string(af) + " on pin " + std::to_string(pin));
  af_[pin][af] = {out, in};
  if (out) {
    out->on_change([this, pin] { update_drive(pin); });
    out->add_frame_sink(*this, pin, af);
    out->add_frame_cutter([this, pin] { cut_frames(static_cast<std::uint16_t>(1u << pin)); });
  }
  update_pins(static_cast<std::uint16_t>(1u << pin), false);
}

void GpioPort::record(const std::string& what) {
  if (bus_) bus_->violation(name(), what);
}

void GpioPort::config_written(Reg& r, std::uint32_t previous, unsigned bits_per_pin, unsigned first_pin) {
  const std::uint16_t changed = pins_of(previous ^ r.value, bits_per_pin, first_pin);
  if (r.offset == PUPDR) {
    for (unsigned n = 0; n < kPins; ++n)
      if (((changed >> n) & 1u) && pull(n) == Pull::Reserved)
        record("reserved pull setting 11 on " + pins_[n]->name() + " (no pull applied)");
  }
  update_pins(changed, true);
}

void GpioPort::set_output_latch(std::uint16_t value) {
  Reg& odr = reg(ODR);
  const auto changed = static_cast<std::uint16_t>(odr.value ^ value);
  odr.value = value;
  update_pins(changed, true);
}

void GpioPort::write_lckr(Reg& r, std::uint32_t written, std::uint32_t lanes) {
  if (lock_step_ == LockStep::Locked) {
    record("LCKR written while the port is locked (ignored until reset)");
    return;
  }
  r.value = (r.value & ~(lanes & kPinBits)) | (written & lanes & kPinBits);
  // LCKK and the LCK bits have to arrive together, so only word writes take part in the sequence.
  if (lanes != kWordLanes) {
    if (lock_step_ != LockStep::Idle) record("lock key sequence aborted by a narrow LCKR write");
    lock_step_ = LockStep::Idle;
    return;
  }
  const auto key = static_cast<std::uint16_t>(written & kPinBits);
  const bool lckk = (written & LCKK) != 0;
  const bool same_key = key == lock_key_;
  if (lock_step_ == LockStep::FirstWritten && !lckk && same_key) {
    lock_step_ = LockStep::SecondWritten;
    return;
  }
  if (lock_step_ == LockStep::SecondWritten && lckk && same_key) {
    lock_step_ = LockStep::ThirdWritten;
    return;
  }
  if (lock_step_ != LockStep::Idle) record("lock key sequence aborted by an out-of-order LCKR write");
  lock_step_ = lckk ? LockStep::FirstWritten : LockStep::Idle;
  lock_key_ = key;
}

std::uint32_t GpioPort::read_lckr(Reg& r) {
  if (lock_step_ == LockStep::ThirdWritten) {
    // The read that ends the key sequence freezes the configuration of the LCK pins.
    lock_step_ = LockStep::Locked;
    lock_mask_ = lock_key_;
    r.value = lock_key_ | LCKK;
    if (bus_) bus_->note_unstable_read();
  }
  return r.value;
}

void GpioPort::update_pins(std::uint16_t which, bool note_changes) {
  // A pin's setup changes between a character's edges: the rest of it goes as edges.
  if (framed_ & which) cut_frames(which);
  for (unsigned n = 0; n < kPins; ++n) {
    if (!((which >> n) & 1u)) continue;
    const unsigned alt = mode(n) == Mode::Alternate ? alternate(n) : kNoAlternate;
    if (note_changes && alt != alternate_seen_[n] && alt != kNoAlternate) note_alternate(n);
    alternate_seen_[n] = alt;
    connect_af_input(n);
    update_drive(n);
    refresh_input(n);
  }
}

void GpioPort::note_alternate(unsigned n) {
  const unsigned alt = alternate(n);
  const AfSlot& slot = af_[n][alt];
  if (slot.out || slot.in || ((unbacked_noted_[n] >> alt) & 1u)) return;
  unbacked_noted_[n] |= static_cast<std::uint16_t>(1u << alt);
  info_.push_back(pins_[n]->name() + " in AF " + std::to_string(alt) + " with no peripheral behind it");
}

void GpioPort::connect_af_input(unsigned n) {
  AfInput* wanted = mode(n) == Mode::Alternate ? af_[n][alternate(n)].in : nullptr;
  AfInput* current = connected_in_[n];
  if (wanted == current) return;
  connected_in_[n] = wanted;
  if (current) {
    current->on_edges_wanted({});
    current->connect({});
    current->changed();
  }
  if (wanted) {
    wanted->on_edges_wanted([this, n] { cut_frames(static_cast<std::uint16_t>(1u << n)); });
    const auto digital = [](Level level) -> std::optional<bool> {
      if (level == Level::High) return true;
      if (level == Level::Low) return false;
      return std::nullopt;
    };
    wanted->connect([p = pins_[n].get(), digital] { return digital(p->level()); },
                    [p = pins_[n].get(), digital](Picos t) { return digital(p->level_at(t)); });
    wanted->changed();
  }
}

Drive GpioPort::drive_for(unsigned n) const {
  const Pull p = pull(n);
  const Drive released = p == Pull::Up ? Drive::PullUp : p == Pull::Down ? Drive::PullDown : Drive::None;
  auto output = [&](bool high) {
    if (open_drain(n)) return high ? released : Drive::Low;
    return high ? Drive::High : Drive::Low;
  };
  switch (mode(n)) {
    case Mode::Input:
      return released;
    case Mode::Output:
      return output((output_latch() >> n) & 1u);
    case Mode::Alternate: {
      const AfOutput* out = af_[n][alternate(n)].out;
      if (!out || !out->enabled()) return released;
      return output(out->level());
    }
    case Mode::Analog:
      return Drive::None;  // the analog switch disconnects the pulls
  }
  return Drive::None;
}

void GpioPort::update_drive(unsigned n) { pins_[n]->drive(drive_for(n)); }

void GpioPort::on_level(unsigned n, Level level) {
  // Noted once per pin and kind: a bus line that floats between transfers would repeat it forever.
  const bool floating = level == Level::Floating;
  std::uint16_t& noted = floating ? floating_noted_ : contention_noted_;
  const auto bit = static_cast<std::uint16_t>(1u << n);
  if ((floating || level == Level::Conflict) && mode(n) != Mode::Analog && !(noted & bit)) {
    noted |= bit;
    info_.push_back(pins_[n]->name() + (floating ? " floats" : " is contended") + ": its input reads 0");
  }
  refresh_input(n);
  if (connected_in_[n]) connected_in_[n]->changed();
}

void GpioPort::refresh_input(unsigned n) {
  const bool high = mode(n) != Mode::Analog && pins_[n]->level() == Level::High;
  const auto bit = static_cast<std::uint16_t>(1u << n);
  if (high == ((idr_ & bit) != 0)) return;
  idr_ = static_cast<std::uint16_t>(high ? idr_ | bit : idr_ & ~bit);
  state_changed();
  input_edges_.emit(n, high);
}

// ---- Whole characters ------------------------------------------------------------------

std::uint16_t GpioPort::input_data() const {
  std::uint16_t idr = idr_;
  for (unsigned n = 0; n < kPins; ++n) {
    if (!((framed_ >> n) & 1u)) continue;
    const auto bit = static_cast<std::uint16_t>(1u << n);
    idr = static_cast<std::uint16_t>(input_high(n) ? idr | bit : idr & ~bit);
  }
  return idr;
}

AfOutput::FrameAnswer GpioPort::offer_frame(unsigned n, unsigned af, AfOutput& out, const Frame& frame, bool commit) {
  using Answer = AfOutput::FrameAnswer;
  if (mode(n) != Mode::Alternate || alternate(n) != af) return Answer::NotCarried;
  // An open-drain high is the pull's level, not the signal's: such a line goes edge by edge.
  if (!out.enabled() || open_drain(n)) return Answer::Refuses;
  if (!commit) return pins_[n]->can_take_frame(frame) ? Answer::Takes : Answer::Refuses;
  pins_[n]->take_frame(frame, out);
  return Answer::Takes;
}

bool GpioPort::takes_frame(const Pin& pin, const Frame& frame) {
  const unsigned n = index_of(pin);
  if (edge_interest_ && edge_interest_(n)) return false;
  return !connected_in_[n] || (mode(n) != Mode::Analog && connected_in_[n]->takes_frame(frame));
}

void GpioPort::frame_started(const Pin& pin, const Frame& frame) {
  const unsigned n = index_of(pin);
  const auto bit = static_cast<std::uint16_t>(1u << n);
  framed_ |= bit;
  // IDR reads the line live while the character lasts; past it, the bit holds its last level,
  // the level a later edge is told from.
  const bool last = mode(n) != Mode::Analog && pin.level_at(frame.end) == Level::High;
  if (last != ((idr_ & bit) != 0)) {
    idr_ = static_cast<std::uint16_t>(last ? idr_ | bit : idr_ & ~bit);
    state_changed();
  }
  // The start edge is the one a receiver on the pin hears.
  if (connected_in_[n]) connected_in_[n]->changed();
}

void GpioPort::frame_cut(const Pin& pin, bool high) {
  const unsigned n = index_of(pin);
  const auto bit = static_cast<std::uint16_t>(1u << n);
  framed_ &= static_cast<std::uint16_t>(~bit);
  // The bit takes the line's level without an edge: nothing outside the port wanted the edges.
  const bool input = mode(n) != Mode::Analog && high;
  if (input != ((idr_ & bit) != 0)) {
    idr_ = static_cast<std::uint16_t>(input ? idr_ | bit : idr_ & ~bit);
    state_changed();
  }
}

void GpioPort::cut_frames(std::uint16_t which) {
  for (unsigned n = 0; n < kPins; ++n)
    if (((framed_ & which) >> n) & 1u) {
      framed_ &= static_cast<std::uint16_t>(~(1u << n));
      pins_[n]->net()->cut_frame();
    }
}

void GpioPort::edge_interest_changed() {
  if (!framed_ || !edge_interest_) return;
  std::uint16_t wanted = 0;
  for (unsigned n = 0; n < kPins; ++n)
    if (((framed_ >> n) & 1u) && edge_interest_(n)) wanted |= static_cast<std::uint16_t>(1u << n);
  cut_frames(wanted);
}

}  // namespace torval::sim::chip
