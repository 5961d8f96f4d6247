#include "parts/shift_register_bar.hpp"

#include <stdexcept>

#include "core/text.hpp"

namespace torval::sim::parts {

ShiftRegisterBar::ShiftRegisterBar(const Scheduler& clock, std::string name, ShiftRegisterBarSettings settings)
    : Unassigned<ClockLink>({clock}),
      ser(name + ".SER"),
      srclk(name + ".SRCLK"),
      rclk(name + ".RCLK"),
      name_(std::move(name)),
      settings_(settings),
      register_(settings.stages, false),
      latch_(settings.stages, false) {
  if (settings_.stages == 0 || settings_.stages > kMaxStages)
    throw std::invalid_argument("shift register " + name_ + ": stage count must be 1 to 64");
  for (unsigned stage = 0; stage < settings_.stages; ++stage) {
    outputs_.push_back(std::make_unique<Pin>(name_ + ".Q" + std::to_string(stage)));
    outputs_.back()->drive(Drive::Low);
  }
  ser.on_change([this](Level) { on_serial_change(); });
  srclk.on_change([this](Level level) { on_shift_clock(level); });
  rclk.on_change([this](Level level) { on_latch_clock(level); });
}

void ShiftRegisterBar::on_serial_change() {
  const Picos now = clock_.now();
  serial_changed_ = now;
  if (shift_clock_rose_ && now - *shift_clock_rose_ < settings_.hold)
    violation("SER changed " + ns_text(now - *shift_clock_rose_) + " after the SRCLK rising edge, under th " +
              ns_text(settings_.hold));
}

void ShiftRegisterBar::on_shift_clock(Level level) {
  const bool high = level == Level::High;
  const bool rising = high && !shift_clock_high_;
  shift_clock_high_ = high;
  if (!rising) return;
  const Picos now = clock_.now();
  if (serial_changed_ && now - *serial_changed_ < settings_.setup)
    violation("SER changed " + ns_text(now - *serial_changed_) + " before the SRCLK rising edge, under tsu " +
              ns_text(settings_.setup));
  shift_clock_rose_ = now;
  const bool bit = ser.level() == Level::High;
  register_.pop_back();
  register_.insert(register_.begin(), bit);
  shifted_.push_back({now, bit});
}

void ShiftRegisterBar::on_latch_clock(Level level) {
  const bool high = level == Level::High;
  const bool rising = high && !latch_clock_high_;
  latch_clock_high_ = high;
  if (!rising) return;
  latch_ = register_;
  for (unsigned stage = 0; stage < settings_.stages; ++stage) outputs_[stage]->drive(static_cast<bool>(latch_[stage]));
}

std::uint64_t ShiftRegisterBar::outputs() const {
  std::uint64_t bits = 0;
  for (unsigned stage = 0; stage < settings_.stages; ++stage)
    if (latch_[stage]) bits |= std::uint64_t{1} << stage;
  return bits;
}

std::string ShiftRegisterBar::pattern() const {
  std::string lights;
  for (bool on : latch_) lights += on ? '#' : '.';
  return lights;
}

void ShiftRegisterBar::violation(std::string what) { violations_.push_back({clock_.now(), name_, std::move(what)}); }

}  // namespace torval::sim::parts
