#include "cpu/systick.hpp"

namespace torval::sim::cpu {

namespace {
constexpr std::uint64_t kResetCoreHz = 8'000'000;  // HSI
}

SysTick::SysTick(Scheduler& scheduler, ExceptionState& exceptions)
    : RegisterBlock("SysTick"), Unassigned<SysTickLinks>({scheduler, exceptions}), core_hz_(kResetCoreHz) {
  auto& ctrl = add(kCtrl, "CTRL");
  ctrl.on_read = [this](Reg&) { return read_ctrl(); };
  peek_with(kCtrl, [this] { return ctrl_; });
  ctrl.on_write = [this](Reg&, std::uint32_t data, std::uint32_t lanes) {
    write_ctrl((ctrl_ & ~lanes) | (data & lanes));
  };
  auto& load = add(kLoad, "LOAD");
  load.on_read = [this](Reg&) { return load_; };
  load.on_write = [this](Reg&, std::uint32_t data, std::uint32_t lanes) {
    write_load((load_ & ~lanes) | (data & lanes));
  };
  auto& val = add(kVal, "VAL");
  val.on_read = [this](Reg&) {
    if (running() && bus_) bus_->note_unstable_read();
    return value();
  };
  val.on_write = [this](Reg&, std::uint32_t, std::uint32_t) { write_val(); };
  auto& calib = add(kCalib, "CALIB", kCalibValue, 0);
  calib.on_read = [](Reg&) { return kCalibValue; };
}

void SysTick::reset_state() {
  wrap_event_.cancel();
  ctrl_ = 0;
  load_ = 0;
  stopped_value_ = 0;
  origin_value_ = 0;
}

Picos SysTick::tick_period() const {
  const std::uint64_t hz = (ctrl_ & kClockSource) ? core_hz_ : core_hz_ / kReferenceDivider;
  return period_of(hz);
}

std::uint64_t SysTick::ticks_since_anchor() const {
  const Picos period = tick_period();
  const Picos now = scheduler_.now();
  return period && now > origin_ ? (now - origin_) / period : 0;
}

std::uint32_t SysTick::value() const {
  if (!running()) return stopped_value_;
  const std::uint64_t ticks = ticks_since_anchor();
  if (ticks <= origin_value_) return origin_value_ - static_cast<std::uint32_t>(ticks);
  // Past zero: each further decrement first reloads LOAD, then counts it down to zero again.
  const std::uint64_t after_zero = ticks - origin_value_;
  return load_ - static_cast<std::uint32_t>((after_zero - 1) % (std::uint64_t{load_} + 1));
}

std::uint32_t SysTick::read_ctrl() {
  const std::uint32_t v = ctrl_;
  if (ctrl_ & kCountFlag) {
    ctrl_ &= ~kCountFlag;  // read-to-clear: the read changes the device
    if (bus_) bus_->note_unstable_read();
  }
  return v;
}

void SysTick::write_ctrl(std::uint32_t value) {
  const std::uint32_t writable = kEnable | kTickInt | kClockSource;
  const bool was_running = running();
  const std::uint32_t current = this->value();
  const Picos edge = last_edge();
  const std::uint32_t previous = ctrl_;
  ctrl_ = (ctrl_ & ~writable) | (value & writable);
  if (!running()) {
    wrap_event_.cancel();
    stopped_value_ = current;
  } else if (!was_running) {
    restart(stopped_value_, scheduler_.now());  // counting starts from VAL now
  } else if ((previous ^ ctrl_) & kClockSource) {
    restart(current, edge);  // same count, new tick period
  }
}

void SysTick::write_load(std::uint32_t value) {
  const std::uint32_t current = this->value();
  load_ = value & kCounterMask;
  // The new reload value is used from the next reload on.
  if (running()) restart(current, last_edge());
}

void SysTick::write_val() {
  // Any write clears the counter and COUNTFLAG; the next decrement reloads LOAD.
  ctrl_ &= ~kCountFlag;
  stopped_value_ = 0;
  if (running()) restart(0, last_edge());
}

void SysTick::set_core_clock_hz(std::uint64_t hz) {
  if (hz == core_hz_) return;
  const std::uint32_t current = value();
  const Picos edge = last_edge();
  core_hz_ = hz;
  if (running()) restart(current, edge);
}

Picos SysTick::last_edge() const { return origin_ + ticks_since_anchor() * tick_period(); }

void SysTick::restart(std::uint32_t value, Picos edge) {
  origin_ = edge;
  origin_value_ = value;
  schedule_wrap();
}

void SysTick::schedule_wrap() {
  wrap_event_.cancel();
  const Picos period = tick_period();
  if (!running() || !period) return;
  // The next 1 -> 0 transition: from the held count, or a whole reload cycle after a zero.
  std::uint64_t ticks;
  if (origin_value_ > 0)
    ticks = origin_value_;
  else if (load_ > 0)
    ticks = std::uint64_t{load_} + 1;
  else
    return;  // LOAD 0: the counter stays at zero and never fires
  wrap_event_.schedule_at(origin_ + ticks * period, [this] { wrap(); });
}

void SysTick::wrap() {
  ctrl_ |= kCountFlag;
  if (ctrl_ & kTickInt) exceptions_.set_pending(exception::kSysTick, true);
  restart(0, scheduler_.now());
}

}  // namespace torval::sim::cpu
