/*
 * Turns level changes on CS, SCK and MOSI into byte exchanges with a device's select, exchange and
 * deselect callbacks in SPI modes 0 and 3, logging frames and timing findings. Edge by edge, on_cs
 * opens and closes frames, rising SCK edges sample MOSI through shift_in and falling ones put out
 * the next MISO bit. Pins may also offer whole frames of edges: takes_frame and judge_clock replay
 * them on a copy of Lines and accept only those that would record nothing and complete no byte.
 * Every handler calls catch_up first, so held edges reach lines_ before anything newer.
 */
#include "spi_target_port.hpp"

#include <cstdio>
#include <span>
#include <utility>

#include "core/text.hpp"

namespace torval::sim::parts {

namespace {
constexpr unsigned kBitsPerByte = 8;  // most significant bit first

Level level_of(bool high) { return high ? Level::High : Level::Low; }
}  // namespace

// The current CS and SCK levels are sampled so the first change is judged as an edge against the
// real state; only SCK and MOSI get a frame listener.
SpiTargetPort::SpiTargetPort(const Scheduler& clock, std::string part, const SpiTiming& timing, Pin& cs, Pin& sck,
                             Pin& mosi, Pin& miso, Device device)
    : Unassigned<SpiTargetPortLinks>({clock, cs, sck, mosi, miso}),
      part_(std::move(part)),
      timing_(timing),
      device_(std::move(device)) {
  cs_level_ = cs_.level();
  lines_.sck = sck_.level();
  cs_.on_change([this](Level level) { on_cs(level); });
  sck_.on_change([this](Level level) { on_sck(level); });
  mosi_.on_change([this](Level) { on_mosi(); });
  sck_.set_frame_listener(this);
  mosi_.set_frame_listener(this);
}

void SpiTargetPort::record(std::string what) { violations_.push_back({clock_.now(), part_, std::move(what)}); }

template <class What>
void SpiTargetPort::finding(Lines& s, Check kind, Picos t, bool judging, What what) {
  const auto bit = static_cast<unsigned>(kind);
  if (s.reported & bit) return;
  s.reported |= bit;
  if (judging) {
    judged_refused_ = true;
    return;
  }
  violations_.push_back({t, part_, what()});
}

void SpiTargetPort::set_silent(bool silent) {
  // Held edges are applied under the old setting first; a selected port then re-drives MISO at
  // once.
  catch_up();
  silent_ = silent;
  if (selected_) drive_bit();
}

void SpiTargetPort::on_cs(Level level) {
  catch_up();
  const Level before = cs_level_;
  cs_level_ = level;
  switch (level) {
    case Level::High:
      if (selected_) end_frame();
      // Cleared so that the next stuck-low episode is reported again.
      stuck_low_reported_ = false;
      break;
    case Level::Low:
      // Only a High to Low edge opens a frame; Low reached from Floating or Conflict does not.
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
  catch_up();
  const Level before = lines_.sck;
  lines_.sck = level;
  // Edges count only between Low and High; moves to or from Floating or Conflict are neither.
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
    clock_edge(lines_, clock_.now(), false);
    // The output changes on the falling edge; the bits taken so far choose the next bit of out_.
    drive_bit();
  } else if (level == Level::Floating || level == Level::Conflict) {
    finding(lines_, Check::LineFloating, clock_.now(), false,
            [&] { return std::string("SCK went ") + to_string(level) + " during a frame"; });
  }
}

void SpiTargetPort::on_mosi() {
  catch_up();
  mosi_changed(lines_, clock_.now(), false);
}

void SpiTargetPort::mosi_changed(Lines& s, Picos t, bool judging) {
  s.last_mosi_change = t;
  // Example: with a 15 ns hold, a MOSI change 10 ns after a rise is reported.
  if (selected_ && s.last_rise && t - *s.last_rise < timing_.data_hold) {
    const Picos after = t - *s.last_rise;
    finding(s, Check::DataHold, t, judging, [&] {
      return "MOSI changed " + ns_text_trimmed(after) + " after the SCK rising edge (hold time " +
             ns_text_trimmed(timing_.data_hold) + ")";
    });
  }
}

void SpiTargetPort::begin_frame() {
  selected_ = true;
  lines_.bits = 0;
  lines_.shift_in = 0;
  lines_.reported = 0;
  lines_.last_sck_edge.reset();
  lines_.last_rise.reset();

  SpiFrame frame;
  frame.start = clock_.now();
  // The SCK idle level at selection gives the mode; a Floating or Conflict SCK leaves frame.mode
  // as constructed and is recorded.
  if (lines_.sck == Level::Low) {
    frame.mode = 0;
  } else if (lines_.sck == Level::High) {
    frame.mode = 3;
  } else {
    record(std::string("SCK is ") + to_string(lines_.sck) +
           " at the chip-select falling edge: neither mode 0 (idle low) nor mode 3 (idle high)");
  }
  frames_.push_back(std::move(frame));
  // At most kFramesKept frames are kept, the oldest dropped first.
  if (frames_.size() > kFramesKept) frames_.pop_front();

  // The device's first answer is driven at once, so its top bit is on MISO before the first rising
  // edge.
  out_ = device_.select ? device_.select() : std::nullopt;
  drive_bit();
}

void SpiTargetPort::end_frame() {
  selected_ = false;
  SpiFrame& frame = frames_.back();
  frame.end = clock_.now();
  // bits counts an unfinished byte, so zero means the frame ended on a byte boundary; a partial
  // byte never reaches the device.
  const bool whole = lines_.bits == 0;
  if (!whole) {
    frame.dropped_bits = lines_.bits;
    record("partial byte of " + std::to_string(lines_.bits) + " bits dropped at the chip-select rising edge");
  }
  lines_.bits = 0;
  lines_.shift_in = 0;
  miso_.drive(Drive::None);
  if (device_.deselect) device_.deselect(whole);
}

void SpiTargetPort::clock_edge(Lines& s, Picos t, bool judging) {
  if (!s.last_sck_edge) {
    const Picos start = frames_.back().start;
    // The first edge is checked against select_setup from the frame start, each later edge against
    // half the minimum period: with a 100 ns period, edges under 50 ns apart are reported.
    if (t - start < timing_.select_setup)
      finding(s, Check::SelectSetup, t, judging, [&] {
        return "first SCK edge " + ns_text_trimmed(t - start) + " after the chip-select falling edge (setup time " +
               ns_text_trimmed(timing_.select_setup) + ")";
      });
  } else if (t - *s.last_sck_edge < timing_.min_clock_period / 2) {
    const Picos phase = t - *s.last_sck_edge;
    finding(s, Check::ClockPeriod, t, judging, [&] {
      return "SCK phase of " + ns_text_trimmed(phase) + " is shorter than half the minimum clock period of " +
             ns_text_trimmed(timing_.min_clock_period);
    });
  }
  s.last_sck_edge = t;
}

bool SpiTargetPort::shift_in(Lines& s, Picos t, Level data, bool judging) {
  clock_edge(s, t, judging);
  if (s.last_mosi_change && t - *s.last_mosi_change < timing_.data_setup) {
    const Picos before = t - *s.last_mosi_change;
    finding(s, Check::DataSetup, t, judging, [&] {
      return "MOSI changed " + ns_text_trimmed(before) + " before the SCK rising edge (setup time " +
             ns_text_trimmed(timing_.data_setup) + ")";
    });
  }
  if (data != Level::High && data != Level::Low)
    finding(s, Check::LineFloating, t, judging,
            [&] { return std::string("MOSI is ") + to_string(data) + " at the SCK rising edge"; });
  // Most significant bit first; a level that is neither High nor Low counts as 0. Bits 1 0 1 0 0 1
  // 0 1 give 0xA5, and true comes on the eighth.
  s.shift_in = static_cast<std::uint8_t>((s.shift_in << 1) | (data == Level::High ? 1 : 0));
  ++s.bits;
  s.last_rise = t;
  return s.bits == kBitsPerByte;
}

void SpiTargetPort::rising_edge() {
  if (!shift_in(lines_, clock_.now(), mosi_.level(), false)) return;
  SpiFrame& frame = frames_.back();
  frame.mosi.push_back(lines_.shift_in);
  // miso logs the byte driven during this byte, or nothing when silent; the exchange below sets
  // the byte for the next one.
  frame.miso.push_back(silent_ ? std::nullopt : out_);
  lines_.bits = 0;
  const std::uint8_t in = lines_.shift_in;
  lines_.shift_in = 0;
  out_ = device_.exchange ? device_.exchange(in) : std::nullopt;
}

// bits is the count already shifted, so 0 picks bit 7; out_ must hold a value.
bool SpiTargetPort::out_bit(unsigned bits) const { return (*out_ >> (kBitsPerByte - 1 - bits)) & 1; }

void SpiTargetPort::drive_bit() {
  if (silent_ || !out_) {
    miso_.drive(Drive::None);
    return;
  }
  const bool bit = out_bit(lines_.bits);
  miso_.drive(bit ? Drive::High : Drive::Low);
}

// ---- Whole bytes ---------------------------------------------------------------------------

bool SpiTargetPort::takes_frame(const Pin& pin, const Frame& frame) {
  // An SCK frame is refused while the last one runs; it catches up first unless a MOSI frame is
  // still running, so that data stays held for judge_clock. A MOSI frame is refused while anything
  // held runs, and is judged alone on a copy.
  const Picos now = clock_.now();
  if (&pin == &sck_) {
    if (sck_held_ && now < sck_frame_.end) return false;
    // The byte's data character may be on MOSI already; otherwise what is held is over.
    if (!(mosi_held_ && now < mosi_frame_.end)) catch_up();
    return judge_clock(frame);
  }
  if (in_progress()) return false;  // data first, then the clock, one byte at a time
  catch_up();
  // A data character alone: only its first edge can come close to a rising edge heard already.
  Lines s = lines_;
  judged_refused_ = false;
  for (const FrameEdge& e : frame.edges()) mosi_changed(s, e.time, true);
  // The level before the frame, from which held_mosi_at rebuilds MOSI at each instant.
  mosi_from_high_ = mosi_.level() == Level::High;
  return !judged_refused_;
}

bool SpiTargetPort::in_progress() const {
  const Picos now = clock_.now();
  return (sck_held_ && now < sck_frame_.end) || (mosi_held_ && now < mosi_frame_.end);
}

Level SpiTargetPort::held_mosi_at(Picos t) const {
  return mosi_held_ ? level_of(mosi_frame_.high_at(t, mosi_from_high_)) : mosi_level_;
}

// The clock's edges with the held data's, in time order (the clock first at one instant; an
// instant that has both a rising edge and a data change gives a finding either way).
bool SpiTargetPort::judge_clock(const Frame& sck) {
  // Refuses whenever the edges would call the device or record anything: a stuck-low report, a
  // finding, a completed byte (its exchange must run as an event), or a bit due while MISO is
  // released or contended. Otherwise miso_frame_ gathers only the falling edges that change MISO.
  Lines s = lines_;
  judged_refused_ = false;
  if (!mosi_held_) mosi_level_ = mosi_.level();
  bool miso = miso_.driving() == Drive::High;
  const bool answering = selected_ && !silent_ && out_ && (miso_.driving() == Drive::High || miso_.driving() == Drive::Low);
  miso_frame_ = Frame{};
  const auto data = mosi_held_ ? mosi_frame_.edges() : std::span<const FrameEdge>{};
  std::size_t d = 0;
  for (const FrameEdge& e : sck.edges()) {
    for (; d < data.size() && data[d].time < e.time; ++d) mosi_changed(s, data[d].time, true);
    const Level level = level_of(e.high);
    const bool rising = s.sck == Level::Low && level == Level::High;
    const bool falling = s.sck == Level::High && level == Level::Low;
    s.sck = level;
    if (!selected_) {
      if (rising && cs_level_ == Level::Low && !stuck_low_reported_) return false;
      continue;
    }
    if (rising) {
      if (shift_in(s, e.time, held_mosi_at(e.time), true)) return false;  // the exchange is an event
    } else if (falling) {
      clock_edge(s, e.time, true);
      if (answering) {
        const bool bit = out_bit(s.bits);
        if (bit != miso) miso_frame_.push(e.time, bit);
        miso = bit;
      } else if (!silent_ && out_) {
        return false;  // MISO released or contended while the device has a bit to give
      }
    }
    if (judged_refused_) return false;
  }
  // Data edges after the last clock edge are judged too.
  for (; d < data.size(); ++d) mosi_changed(s, data[d].time, true);
  if (judged_refused_) return false;
  miso_frame_.end = sck.end;
  if (!miso_frame_.empty() && !miso_.can_take_frame(miso_frame_)) return false;
  // Time, end and edge count let frame_started tell that this judgement belongs to the frame it
  // starts.
  judged_ = {s, clock_.now(), sck.end, sck.edges().size()};
  return true;
}

void SpiTargetPort::frame_started(const Pin& pin, const Frame& frame) {
  if (&pin == &mosi_) {
    mosi_frame_ = frame;  // mosi_from_high_ was noted when it was judged
    mosi_held_ = true;
    // Data comes before its clock frame, so an earlier judgement no longer holds.
    judged_valid_ = false;
    return;
  }
  sck_frame_ = frame;
  sck_held_ = true;
  // Judged just now with the data held: the state after it is known already.
  judged_valid_ = judged_.at == clock_.now() && judged_.end == frame.end && judged_.edges == frame.edges().size();
  ++whole_clocks_;
  // MISO is held and driven as a frame only if some bit changes.
  if (miso_frame_.empty()) return;
  miso_held_ = true;
  miso_.take_frame(miso_frame_, *this);
}

// A cut of any held frame cuts them all, keeping the held lines in step.
void SpiTargetPort::frame_cut(const Pin&, bool) { cut_all(); }
void SpiTargetPort::frame_cut(bool) { cut_all(); }

void SpiTargetPort::catch_up() {
  if (!holding()) return;
  // A frame still running is cut, and its remaining edges come as ordinary edges; a finished one
  // is applied whole.
  if (in_progress())
    cut_all();
  else
    take_held_edges(clock_.now());
}

void SpiTargetPort::cut_all() {
  if (!holding() && !miso_held_) return;
  take_held_edges(clock_.now());
  sck_.net()->cut_frame();
  mosi_.net()->cut_frame();
  // MISO's net is cut only if a MISO frame is still held, and the flag clears with it.
  if (std::exchange(miso_held_, false)) miso_.net()->cut_frame();
}

// The held edges up to `until` go into the state as the edge handlers would have taken them
// (they were judged to give no record); the rest, if any, comes as edges.
void SpiTargetPort::take_held_edges(Picos until) {
  const auto clock = sck_held_ ? sck_frame_.edges() : std::span<const FrameEdge>{};
  const auto data = mosi_held_ ? mosi_frame_.edges() : std::span<const FrameEdge>{};
  const bool all = (clock.empty() || clock.back().time <= until) && (data.empty() || data.back().time <= until);
  // When the judgement still matches and every held edge is past, lines_ takes the judged state
  // instead of replaying the edges.
  if (std::exchange(judged_valid_, false) && sck_held_ && all) {
    lines_ = judged_.lines;  // what the edges below would give: they were judged so
    sck_held_ = false;
    mosi_held_ = false;
    if (clock_.now() >= miso_frame_.end) miso_held_ = false;
    return;
  }
  std::size_t d = 0;
  for (const FrameEdge& e : clock) {
    if (e.time > until) break;
    // Data edges before each clock edge go first, the order judge_clock used, now recording for
    // real.
    for (; d < data.size() && data[d].time < e.time; ++d) mosi_changed(lines_, data[d].time, false);
    const Level level = level_of(e.high);
    const bool rising = lines_.sck == Level::Low && level == Level::High;
    const bool falling = lines_.sck == Level::High && level == Level::Low;
    lines_.sck = level;
    if (!selected_) continue;
    if (rising) shift_in(lines_, e.time, held_mosi_at(e.time), false);
    if (falling) clock_edge(lines_, e.time, false);
  }
  for (; d < data.size() && data[d].time <= until; ++d) mosi_changed(lines_, data[d].time, false);
  sck_held_ = false;
  mosi_held_ = false;
  if (clock_.now() >= miso_frame_.end) miso_held_ = false;  // over: MISO stands at its last bit
}

}  // namespace torval::sim::parts
