#include "uart_terminal.hpp"

#include "parts/violation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace torval::sim::parts {

namespace {

constexpr unsigned kMinDataBits = 5;
constexpr unsigned kMaxDataBits = 9;
constexpr unsigned kMaxStopBits = 2;


}  // namespace

const char* to_string(UartError::Kind kind) {
  switch (kind) {
    case UartError::Kind::FalseStart: return "false start";
    case UartError::Kind::Framing: return "framing error";
    case UartError::Kind::Parity: return "parity error";
    case UartError::Kind::Break: return "break";
    case UartError::Kind::Noise: return "noise";
  }
  return "?";
}

UartTerminal::UartTerminal(Scheduler& clock, std::string name, UartTerminalSettings settings)
    : Unassigned<UartTerminalLinks>({clock}), rx(name + ".RX"), name_(std::move(name)), settings_(settings) {
  if (!(settings_.baud > 0) || !std::isfinite(settings_.baud))
    throw std::invalid_argument(name_ + ": the baud rate must be above 0");
  if (settings_.data_bits < kMinDataBits || settings_.data_bits > kMaxDataBits)
    throw std::invalid_argument(name_ + ": data bits must be 5 to 9");
  if (settings_.stop_bits < 1 || settings_.stop_bits > kMaxStopBits)
    throw std::invalid_argument(name_ + ": stop bits must be 1 or 2");
  for (unsigned bit = 0; bit < frame_bits(); ++bit) {
    const double offset = (bit + 0.5) * static_cast<double>(kPicosPerSecond) / settings_.baud;
    sample_offsets_[bit] = static_cast<Picos>(std::llround(offset));
  }
  sample_offsets_[frame_bits()] = kNever;
  line_ = rx.level();
  rx.on_change([this](Level level) { on_line(level); });
  rx.set_frame_listener(this);
}

void UartTerminal::clear() {
  text_.clear();
  bytes_.clear();
  errors_.clear();
}

void UartTerminal::record(UartError::Kind kind, std::string what, Picos time) {
  errors_.push_back({time, kind, std::move(what)});
}

unsigned UartTerminal::frame_bits() const {
  return 1 + settings_.data_bits + (settings_.parity == Parity::None ? 0 : 1) + settings_.stop_bits;
}

std::optional<std::uint32_t> UartTerminal::judge(const Frame& frame, Picos start) const {
  const bool mark = settings_.idle_high;
  const auto edges = frame.edges();
  if (edges.front().time != start || edges.front().high == mark) return std::nullopt;
  const unsigned bits = frame_bits();
  std::uint32_t marks = 0;
  bool high = mark;
  unsigned bit = 0;  // edges and centres are both in time order
  for (const FrameEdge& e : edges) {
    const Picos at = e.time - start;
    // The centres before the edge see the level before it (the entry past the last stops the search).
    const unsigned from = bit;
    while (sample_offsets_[bit] < at) ++bit;
    if (high == mark) marks |= ((1u << bit) - 1u) & ~((1u << from) - 1u);
    // After the last centre the terminal is free again: a start bit there begins a new character.
    // An edge on a centre would be seen or not by the order of two events at one instant.
    if (bit == bits ? e.high != mark : sample_offsets_[bit] == at) return std::nullopt;
    high = e.high;
  }
  for (; bit < bits; ++bit) marks |= static_cast<std::uint32_t>(high == mark) << bit;
  if (marks & 1u) return std::nullopt;  // a glitch is judged edge by edge
  return marks;
}

bool UartTerminal::takes_frame(const Pin&, const Frame& frame) {
  if (receiving_ || line_ != (settings_.idle_high ? Level::High : Level::Low)) return false;
  const Picos start = clock_.now();
  const auto marks = judge(frame, start);
  if (!marks) return false;
  judged_ = {start, frame.end, frame.edges().back().time, *marks};
  return true;
}

void UartTerminal::frame_started(const Pin&, const Frame& frame) {
  receiving_ = true;
  frame_start_ = clock_.now();
  // The frame judged last is nearly always the one that starts: its bits are known already.
  const Judged j{frame_start_, frame.end, frame.edges().back().time, judged_.marks};
  whole_marks_ = j == judged_ ? judged_.marks : judge(frame, frame_start_).value_or(0);
  whole_frame_ = frame;  // its edges are listed only if it is cut
  line_ = settings_.idle_high ? Level::High : Level::Low;  // where the character leaves the line
  whole_ = true;
  start_check_place_ = clock_.take_place();
  finish_event_ = clock_.at(sample_time(frame_bits() - 1), [this] { finish_frame(); }, true);
}

void UartTerminal::frame_cut(const Pin&, bool high) {
  line_ = high ? Level::High : Level::Low;
  if (!std::exchange(whole_, false)) return;
  // The character's edges so far, as the edge path would have them; the rest comes as edges.
  const Picos until = std::min(clock_.now(), sample_time(frame_bits() - 1));
  edges_.clear();
  for (const FrameEdge& e : whole_frame_.edges()) {
    if (e.time > until) break;
    edges_.emplace_back(e.time, e.high ? Level::High : Level::Low);
  }
  if (!clock_.passed(sample_time(0), start_check_place_)) {
    clock_.cancel(finish_event_);
    clock_.at_place(sample_time(0), start_check_place_, [this] { check_start(); }, true);
  }
}

void UartTerminal::on_line(Level level) {
  const Level before = line_;
  line_ = level;
  if (receiving_) {
    edges_.emplace_back(clock_.now(), level);
    return;
  }
  const Level mark = settings_.idle_high ? Level::High : Level::Low;
  const Level space = settings_.idle_high ? Level::Low : Level::High;
  if (before != mark || level != space) return;
  receiving_ = true;
  frame_start_ = clock_.now();
  edges_.clear();
  edges_.emplace_back(frame_start_, level);
  clock_.at(sample_time(0), [this] { check_start(); }, true);  // a part reaches the chip only through pins
}

void UartTerminal::check_start() {
  const Level mark = settings_.idle_high ? Level::High : Level::Low;
  if (rx.level() == mark) {
    receiving_ = false;
    record(UartError::Kind::FalseStart, "start bit gone by its centre: a glitch, not a character", clock_.now());
    return;
  }
  clock_.at(sample_time(frame_bits() - 1), [this] { finish_frame(); }, true);
}

void UartTerminal::finish_frame() {
  receiving_ = false;
  const Level mark = settings_.idle_high ? Level::High : Level::Low;
  const Level space = settings_.idle_high ? Level::Low : Level::High;
  const unsigned frame_bits = this->frame_bits();
  // The frame's bits as marks (1) and spaces (0), bit 0 the start bit.
  std::uint32_t marks = 0;
  if (std::exchange(whole_, false)) {
    marks = whole_marks_;  // judged when it was taken
  } else {
    // Centres and edges are both in time order: one pass over each.
    Level level = edges_.front().second;
    std::size_t next_edge = 0;
    for (unsigned i = 0; i < frame_bits; ++i) {
      const Picos centre = sample_time(i);
      while (next_edge < edges_.size() && edges_[next_edge].first <= centre) level = edges_[next_edge++].second;
      if (level != mark && level != space)
        record(UartError::Kind::Noise,
               std::string("line ") + to_string(level) + " at the centre of bit " + std::to_string(i), centre);
      marks |= static_cast<std::uint32_t>(level != space) << i;
    }
  }

  const unsigned data_end = 1 + settings_.data_bits;
  const auto value = static_cast<std::uint16_t>((marks >> 1) & ((1u << settings_.data_bits) - 1u));
  bool parity_error = false;
  unsigned stop = data_end;
  if (settings_.parity != Parity::None) {
    const bool odd = std::popcount((marks >> 1) & ((1u << (settings_.data_bits + 1)) - 1u)) % 2;
    parity_error = settings_.parity == Parity::Even ? odd : !odd;
    ++stop;
  }
  const std::uint32_t stop_bits = ((1u << frame_bits) - 1u) & ~((1u << stop) - 1u);
  const bool framing_error = (marks & stop_bits) != stop_bits;
  const bool any_mark = (marks >> 1) != 0;

  const Picos now = clock_.now();
  if (!any_mark) {
    record(UartError::Kind::Break, "break: the line stayed at space for the whole frame", now);
    return;
  }
  if (framing_error) record(UartError::Kind::Framing, "stop bit at space after character " + hex(value), now);
  if (parity_error) record(UartError::Kind::Parity, "parity bit does not match character " + hex(value), now);

  const UartByte byte{frame_start_, now, value, framing_error, parity_error};
  bytes_.push_back(byte);
  text_.push_back(static_cast<char>(value & 0xFF));
  delivered_.emit(byte);
}

}  // namespace torval::sim::parts
