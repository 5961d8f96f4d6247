#include "parts/uart_sender.hpp"

#include <cmath>
#include <utility>

namespace torval::sim::parts {

UartSender::UartSender(Scheduler& clock, Pin& tx, UartTerminalSettings settings)
    : Unassigned<UartSenderLinks>({clock, tx}), settings_(settings) {
  tx_.drive(settings_.idle_high);
}

UartSender::~UartSender() = default;

Picos UartSender::bit_time() const {
  return static_cast<Picos>(std::llround(static_cast<double>(kPicosPerSecond) / settings_.baud));
}

void UartSender::send(std::string_view bytes) {
  for (char c : bytes) queue_.push_back(static_cast<std::uint8_t>(c));
  if (!sending_) start_next();
}

void UartSender::start_next() {
  if (queue_.empty()) {
    sending_ = false;
    return;
  }
  sending_ = true;
  const unsigned value = queue_.front() & ((1u << settings_.data_bits) - 1u);
  queue_.pop_front();
  // Data, parity and stop bits as levels relative to the mark level: 1 = mark.
  unsigned bits = value;
  unsigned count = settings_.data_bits;
  if (settings_.parity != Parity::None) {
    const unsigned ones = static_cast<unsigned>(__builtin_popcount(value));
    const unsigned parity = settings_.parity == Parity::Even ? (ones & 1u) : !(ones & 1u);
    bits |= parity << count++;
  }
  for (unsigned i = 0; i < settings_.stop_bits; ++i) bits |= 1u << count++;
  frame_ = static_cast<std::uint16_t>(bits);
  bits_left_ = count;
  frame_start_ = clock_.now();
  bit_index_ = 0;
  if (send_whole()) return;
  tx_.drive(!settings_.idle_high);  // start bit: space
  event_.schedule(bit_time(), [this] { next_bit(); });
}

bool UartSender::send_whole() {
  Frame whole;
  bool level = settings_.idle_high;
  auto put = [&](unsigned bit, bool mark) {
    const bool high = mark == settings_.idle_high;
    if (high != level) whole.push(frame_start_ + bit_time() * bit, high);
    level = high;
  };
  put(0, false);
  for (unsigned i = 0; i < bits_left_; ++i) put(i + 1, (frame_ >> i) & 1u);
  whole.end = frame_start_ + bit_time() * (bits_left_ + 1);
  if (!tx_.can_take_frame(whole)) return false;
  tx_.take_frame(whole, *this);
  // What is left is the edge path's last step: the last stop bit, then the frame's end.
  sending_whole_ = true;
  whole_bits_ = frame_;
  while (bits_left_ > 1) step_bit();
  event_.schedule_at(frame_start_ + bit_time() * (bit_index_ + 1), [this] { next_bit(); });
  return true;
}

void UartSender::frame_cut(bool) {
  if (!std::exchange(sending_whole_, false)) return;
  // Back to the bit on the line now, as the edge path would stand there.
  const Picos now = clock_.now();
  const unsigned count = bits_left_ + bit_index_;
  frame_ = whole_bits_;
  bits_left_ = count;
  bit_index_ = 0;
  while (bits_left_ > 1 && frame_start_ + bit_time() * (bit_index_ + 1) <= now) step_bit();
  event_.schedule_at(frame_start_ + bit_time() * (bit_index_ + 1), [this] { next_bit(); });
}

// Takes the next bit off the frame without driving it.
void UartSender::step_bit() {
  frame_ >>= 1;
  --bits_left_;
  ++bit_index_;
}

void UartSender::next_bit() {
  sending_whole_ = false;
  if (bits_left_ == 0) {
    ++sent_;
    start_next();
    return;
  }
  const bool mark = frame_ & 1u;
  step_bit();
  tx_.drive(mark == settings_.idle_high);
  // Bit edges from the frame's start, so rounding never accumulates.
  const Picos next = frame_start_ + bit_time() * (bit_index_ + 1);
  event_.schedule_at(next, [this] { next_bit(); });
}

}  // namespace torval::sim::parts
