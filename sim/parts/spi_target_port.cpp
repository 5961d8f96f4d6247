#include "spi_target_port.hpp"

#include <cstdio>
#include <utility>

#include "core/text.hpp"

namespace torval::sim::parts {

namespace {
constexpr unsigned kBitsPerByte = 8;  // most significant bit first
}

SpiTargetPort::SpiTargetPort(const Scheduler& clock, std::string part, const SpiTiming& timing, Pin& cs, Pin& sck,
                             Pin& mosi, Pin& miso, Device device)
    : Unassigned<SpiTargetPortLinks>({clock, cs, sck, mosi, miso}),
      part_(std::move(part)),
      timing_(timing),
      device_(std::move(device)) {
  cs_level_ = cs_.level();
  sck_level_ = sck_.level();
  cs_.on_change([this](Level level) { on_cs(level); });
  sck_.on_change([this](Level level) { on_sck(level); });
  mosi_.on_change([this](Level) { on_mosi(); });
}

void SpiTargetPort::record(std::string what) { violations_.push_back({clock_.now(), part_, std::move(what)}); }

void SpiTargetPort::record_once(Check kind, std::string what) {
  const auto bit = static_cast<unsigned>(kind);
  if (reported_ & bit) return;
  reported_ |= bit;
  record(std::move(what));
}

void SpiTargetPort::set_silent(bool silent) {
  silent_ = silent;
  if (selected_) drive_bit();
}

void SpiTargetPort::on_cs(Level level) {
  const Level before = cs_level_;
  cs_level_ = level;
  switch (level) {
    case Level::High:
      if (selected_) end_frame();
      stuck_low_reported_ = false;
      break;
    case Level::Low:
      if (before == Level::High) begin_frame();
      break;
    case Level::Floating:
    case Level::Conflict:
      if (selected_) {
        record(std::string("chip select went ") + to_string(level) + " during a frame");
        end_frame();
      }
      break;
  }
}

void SpiTargetPort::on_sck(Level level) {
  const Level before = sck_level_;
  sck_level_ = level;
  const bool rising = before == Level::Low && level == Level::High;
  const bool falling = before == Level::High && level == Level::Low;
  if (!selected_) {
    // The device ignores a clock it was never selected for; a real board that holds CS low
    // from power-on loses its first command this way.
    if (rising && cs_level_ == Level::Low && !stuck_low_reported_) {
      stuck_low_reported_ = true;
      record("no chip-select falling edge before command: the clock is ignored until CS goes high and low again");
    }
    return;
  }
  if (rising) {
    rising_edge();
  } else if (falling) {
    falling_edge();
  } else if (level == Level::Floating || level == Level::Conflict) {
    record_once(Check::LineFloating, std::string("SCK went ") + to_string(level) + " during a frame");
  }
}

void SpiTargetPort::on_mosi() {
  const Picos now = clock_.now();
  last_mosi_change_ = now;
  if (selected_ && last_rise_ && now - *last_rise_ < timing_.data_hold)
    record_once(Check::DataHold, "MOSI changed " + ns_text_trimmed(now - *last_rise_) +
                                     " after the SCK rising edge (hold time " + ns_text_trimmed(timing_.data_hold) + ")");
}

void SpiTargetPort::begin_frame() {
  selected_ = true;
  bits_ = 0;
  shift_in_ = 0;
  reported_ = 0;
  last_sck_edge_.reset();
  last_rise_.reset();

  SpiFrame frame;
  frame.start = clock_.now();
  if (sck_level_ == Level::Low) {
    frame.mode = 0;
  } else if (sck_level_ == Level::High) {
    frame.mode = 3;
  } else {
    record(std::string("SCK is ") + to_string(sck_level_) +
           " at the chip-select falling edge: neither mode 0 (idle low) nor mode 3 (idle high)");
  }
  frames_.push_back(std::move(frame));
  if (frames_.size() > kFramesKept) frames_.pop_front();

  out_ = device_.select ? device_.select() : std::nullopt;
  drive_bit();
}

void SpiTargetPort::end_frame() {
  selected_ = false;
  SpiFrame& frame = frames_.back();
  frame.end = clock_.now();
  const bool whole = bits_ == 0;
  if (!whole) {
    frame.dropped_bits = bits_;
    record("partial byte of " + std::to_string(bits_) + " bits dropped at the chip-select rising edge");
  }
  bits_ = 0;
  shift_in_ = 0;
  miso_.drive(Drive::None);
  if (device_.deselect) device_.deselect(whole);
}

void SpiTargetPort::check_clock_edge() {
  const Picos now = clock_.now();
  const SpiFrame& frame = frames_.back();
  if (!last_sck_edge_) {
    if (now - frame.start < timing_.select_setup)
      record_once(Check::SelectSetup, "first SCK edge " + ns_text_trimmed(now - frame.start) +
                                          " after the chip-select falling edge (setup time " +
                                          ns_text_trimmed(timing_.select_setup) + ")");
  } else if (now - *last_sck_edge_ < timing_.min_clock_period / 2) {
    record_once(Check::ClockPeriod, "SCK phase of " + ns_text_trimmed(now - *last_sck_edge_) +
                                        " is shorter than half the minimum clock period of " +
                                        ns_text_trimmed(timing_.min_clock_period));
  }
  last_sck_edge_ = now;
}

void SpiTargetPort::rising_edge() {
  check_clock_edge();
  const Picos now = clock_.now();
  if (last_mosi_change_ && now - *last_mosi_change_ < timing_.data_setup)
    record_once(Check::DataSetup, "MOSI changed " + ns_text_trimmed(now - *last_mosi_change_) +
                                      " before the SCK rising edge (setup time " + ns_text_trimmed(timing_.data_setup) +
                                      ")");
  const Level data = mosi_.level();
  if (data != Level::High && data != Level::Low)
    record_once(Check::LineFloating, std::string("MOSI is ") + to_string(data) + " at the SCK rising edge");

  shift_in_ = static_cast<std::uint8_t>((shift_in_ << 1) | (data == Level::High ? 1 : 0));
  ++bits_;
  last_rise_ = now;
  if (bits_ < kBitsPerByte) return;

  SpiFrame& frame = frames_.back();
  frame.mosi.push_back(shift_in_);
  frame.miso.push_back(silent_ ? std::nullopt : out_);
  bits_ = 0;
  const std::uint8_t in = shift_in_;
  shift_in_ = 0;
  out_ = device_.exchange ? device_.exchange(in) : std::nullopt;
}

void SpiTargetPort::falling_edge() {
  check_clock_edge();
  drive_bit();
}

void SpiTargetPort::drive_bit() {
  if (silent_ || !out_) {
    miso_.drive(Drive::None);
    return;
  }
  const bool bit = (*out_ >> (kBitsPerByte - 1 - bits_)) & 1;
  miso_.drive(bit ? Drive::High : Drive::Low);
}

}  // namespace torval::sim::parts
