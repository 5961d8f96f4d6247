#include "chip/usart.hpp"

#include <bit>
#include <utility>

namespace torval::sim::chip {

namespace {
using namespace usart;

constexpr std::uint32_t kDataMask = 0x1FFu;  // TDR and RDR hold up to 9 bits
constexpr std::uint32_t kRqrWritable = rqr::ABRRQ | rqr::SBKRQ | rqr::MMRQ | rqr::RXFRQ | rqr::TXFRQ;
constexpr std::uint32_t kIcrClearable = isr::PE | isr::FE | isr::NF | isr::ORE | isr::IDLE | isr::TC | isr::LBDF |
                                        isr::CTSIF | isr::RTOF | isr::EOBF | isr::CMF | isr::WUF;
constexpr std::uint32_t kAcks = isr::TEACK | isr::REACK;
constexpr std::uint32_t kBrrValue = 0xFFFFu;

// Below this the oversampling has too few clocks per bit; the reference manual requires 16.
constexpr std::uint32_t kMinDivisor = 16;
// BRR[3] has no meaning with OVER8=1 and must stay clear.
constexpr std::uint32_t kBrrOver8Reserved = 1u << 3;
constexpr std::uint32_t kBrrOver8Fraction = 0x7u;
constexpr std::uint32_t kBrrMantissa = 0xFFF0u;

// TEACK and REACK follow TE and RE after the enable crosses into the kernel clock domain.
constexpr std::uint64_t kEnableAckClocks = 2;

// The control bits the transmitter's character format and bit rate depend on.
constexpr std::uint32_t kTxPlanCr1 = cr1::OVER8 | cr1::M1 | cr1::M0 | cr1::PCE | cr1::PS;
constexpr std::uint32_t kTxPlanCr2 = cr2::STOP | cr2::MSBFIRST | cr2::DATAINV | cr2::TXINV;

}  // namespace

Picos Usart::BitClock::after_half_bits(unsigned half_bits) const {
  // At most ~30 half bits of a 16-bit divisor: the product stays far below 2^64.
  return half_bits * divisor * kPicosPerSecond / half_bits_per_divisor_second;
}

Usart::Usart(const usart::Instance& instance, Scheduler& scheduler, ClockTree& clocks, AfOutput& tx, AfInput& rx,
             IrqLine& irq)
    : GatedRegisterBlock(instance.name, clocks, instance.gate),
      Unassigned<UsartLinks>({scheduler, clocks, tx, rx, irq}),
      instance_(instance) {
  declare_registers();
  // The pin is the GPIO's until the transmitter is enabled.
  tx_.set_enabled(false);
  rx_.on_change([this] { on_rx_edge(); });
  tx_.on_frame_cut([this] { continue_as_edges(); });
  rx_.on_frame([this](const Frame& frame) { return takes_rx_frame(frame); });
  clocks_.on_change([this] { on_clock_change(); });
}

// Fields marked locked are taken only while UE=0; a write with UE=1 leaves them as they were.
void Usart::declare_registers() {
  const Field unmodelled{.not_modelled = true};
  const Field locked{.locked_while = &cr1_locked_};
  add(CR1, "CR1", 0,
      {field("UE", cr1::UE), field("UESM", cr1::UESM), field("RE", cr1::RE), field("TE", cr1::TE),
       field("IDLEIE", cr1::IDLEIE), field("RXNEIE", cr1::RXNEIE), field("TCIE", cr1::TCIE),
       field("TXEIE", cr1::TXEIE), field("PEIE", cr1::PEIE), field("PS", cr1::PS, locked),
       field("PCE", cr1::PCE, locked), field("WAKE", cr1::WAKE, locked), field("M0", cr1::M0, locked),
       field("MME", cr1::MME, unmodelled), field("CMIE", cr1::CMIE), field("OVER8", cr1::OVER8, locked),
       field("DEDT", cr1::DEDT, locked), field("DEAT", cr1::DEAT, locked), field("RTOIE", cr1::RTOIE),
       field("EOBIE", cr1::EOBIE), field("M1", cr1::M1, locked)})
      .after_write = [this](Reg& r, std::uint32_t before) { apply_enables(before, r.value); };
  const Field frame{.locked_while = &cr2_locked_};
  const Field frame_unmodelled{.locked_while = &cr2_locked_, .not_modelled = true};
  add(CR2, "CR2", 0,
      {field("ADDM7", cr2::ADDM7, frame), field("LBDL", cr2::LBDL, frame), field("LBDIE", cr2::LBDIE),
       field("LBCL", cr2::LBCL, frame), field("CPHA", cr2::CPHA, frame), field("CPOL", cr2::CPOL, frame),
       field("CLKEN", cr2::CLKEN, frame_unmodelled), field("STOP", cr2::STOP, frame),
       field("LINEN", cr2::LINEN, frame_unmodelled), field("SWAP", cr2::SWAP, frame_unmodelled),
       field("RXINV", cr2::RXINV, frame), field("TXINV", cr2::TXINV, frame), field("DATAINV", cr2::DATAINV, frame),
       field("MSBFIRST", cr2::MSBFIRST, frame), field("ABREN", cr2::ABREN, unmodelled),
       field("ABRMOD", cr2::ABRMOD, frame), field("RTOEN", cr2::RTOEN, unmodelled), field("ADD", cr2::ADD, frame)});
  const Field mode{.locked_while = &cr3_locked_};
  const Field mode_unmodelled{.locked_while = &cr3_locked_, .not_modelled = true};
  add(CR3, "CR3", 0,
      {field("EIE", cr3::EIE), field("IREN", cr3::IREN, mode_unmodelled), field("IRLP", cr3::IRLP, mode),
       field("HDSEL", cr3::HDSEL, mode_unmodelled), field("NACK", cr3::NACK, mode),
       field("SCEN", cr3::SCEN, mode_unmodelled), field("DMAR", cr3::DMAR, unmodelled),
       field("DMAT", cr3::DMAT, unmodelled), field("RTSE", cr3::RTSE, mode_unmodelled),
       field("CTSE", cr3::CTSE, mode_unmodelled), field("CTSIE", cr3::CTSIE), field("ONEBIT", cr3::ONEBIT, mode),
       field("OVRDIS", cr3::OVRDIS, mode), field("DDRE", cr3::DDRE, mode), field("DEM", cr3::DEM, mode_unmodelled),
       field("DEP", cr3::DEP, mode), field("SCARCNT", cr3::SCARCNT, mode), field("WUS", cr3::WUS, mode),
       field("WUFIE", cr3::WUFIE)})
      .after_write = [this](Reg&, std::uint32_t) { update_irq(); };
  add(BRR, "BRR", 0, {field("BRR", kBrrValue, {.locked_while = &brr_locked_})});
  add(GTPR, "GTPR", 0, {field("PSC", 0x00FFu), field("GT", 0xFF00u)});
  add(RTOR, "RTOR", 0, {field("RTO", 0x00FF'FFFFu), field("BLEN", 0xFF00'0000u)});
  add(RQR, "RQR", 0, 0).on_write = [this](Reg&, std::uint32_t w, std::uint32_t lanes) {
    write_rqr(w & lanes & kRqrWritable);
  };
  add(ISR, "ISR", isr::kReset, 0).on_write = [this](Reg&, std::uint32_t, std::uint32_t) {
    violation("ISR written: it is read-only (flags clear through ICR)");
  };
  add(ICR, "ICR", 0, 0).on_write = [this](Reg&, std::uint32_t w, std::uint32_t lanes) {
    value_of(ISR) &= ~(w & lanes & kIcrClearable);
    update_irq();
  };
  Reg& rdr = add(RDR, "RDR", 0, 0);
  rdr.unstable = true;  // reading clears RXNE
  rdr.on_read = [this](Reg&) { return read_rdr(); };
  rdr.on_write = [this](Reg&, std::uint32_t, std::uint32_t) { violation("RDR written: it is read-only"); };
  add(TDR, "TDR", 0, kDataMask).on_write = [this](Reg&, std::uint32_t w, std::uint32_t lanes) {
    write_tdr(w & lanes & kDataMask);
  };
}

void Usart::reset() {
  disable();
  RegisterBlock::reset();
  update_irq();
}

void Usart::violation(std::string what) {
  if (bus_) bus_->violation(name(), std::move(what));
}

std::uint64_t Usart::kernel_hz() const { return (clocks_.*instance_.kernel_hz)(); }

std::uint32_t Usart::divisor() const {
  const std::uint32_t brr = peek(BRR) & kBrrValue;
  if (!(peek(CR1) & cr1::OVER8)) return brr;
  // With 8-fold oversampling BRR[2:0] holds USARTDIV[3:1].
  return (brr & kBrrMantissa) | ((brr & kBrrOver8Fraction) << 1);
}

std::optional<Usart::BitClock> Usart::bit_clock() const {
  const std::uint64_t hz = kernel_hz();
  const std::uint32_t div = divisor();
  if (hz == 0 || div == 0) return std::nullopt;
  const std::uint64_t half_bits_per_clock = (peek(CR1) & cr1::OVER8) ? 4 : 2;
  return BitClock{div, hz * half_bits_per_clock};
}

double Usart::baud() const {
  const auto clock = bit_clock();
  if (!clock) return 0.0;
  return static_cast<double>(clock->half_bits_per_divisor_second) / 2.0 / static_cast<double>(clock->divisor);
}

Picos Usart::bit_time() const {
  const auto clock = bit_clock();
  return clock ? clock->after_half_bits(2) : 0;
}

CharacterFormat Usart::format(bool receive) const {
  const std::uint32_t c1 = peek(CR1);
  const std::uint32_t c2 = peek(CR2);
  CharacterFormat f;
  const bool m1 = c1 & cr1::M1;
  const bool m0 = c1 & cr1::M0;
  f.word_bits = m1 ? (m0 ? 8 : 7) : (m0 ? 9 : 8);  // M=11 is reserved; taken as 8 bits
  f.parity = c1 & cr1::PCE;
  f.odd_parity = c1 & cr1::PS;
  constexpr unsigned kStopHalfBits[] = {2, 1, 4, 3};  // STOP = 1, 0.5, 2, 1.5 stop bits
  f.stop_half_bits = kStopHalfBits[(c2 & cr2::STOP) >> cr2::STOP_SHIFT];
  f.msb_first = c2 & cr2::MSBFIRST;
  f.data_inverted = c2 & cr2::DATAINV;
  f.line_inverted = c2 & (receive ? cr2::RXINV : cr2::TXINV);
  return f;
}

const Usart::TxPlan* Usart::tx_plan() {
  const std::uint64_t hz = kernel_hz();
  if (hz == 0) return nullptr;
  const std::uint32_t c1 = peek(CR1) & kTxPlanCr1;
  const std::uint32_t c2 = peek(CR2) & kTxPlanCr2;
  const std::uint32_t brr = peek(BRR);
  TxPlan& p = tx_plan_;
  if (p.kernel_hz != hz || p.cr1 != c1 || p.cr2 != c2 || p.brr != brr) {
    const auto clock = bit_clock();
    p.kernel_hz = hz;
    p.cr1 = c1;
    p.cr2 = c2;
    p.brr = brr;
    p.clock = clock.value_or(BitClock{});
    p.format = format(false);
    CharacterTiming& t = p.timing;
    t.bits = 1 + p.format.word_bits;
    if (clock) {
      for (unsigned k = 0; k <= t.bits; ++k) t.offsets[k] = clock->after_half_bits(2 * k);
      t.offsets[t.bits + 1] = clock->after_half_bits(2 * t.bits + p.format.stop_half_bits);
    }
  }
  return p.clock.divisor ? &p : nullptr;  // BRR=0: nothing moves until that changes
}

void Usart::apply_enables(std::uint32_t before, std::uint32_t after) {
  // A receiver switched on or off mid-character would hear its later edges.
  if ((before ^ after) & (cr1::UE | cr1::RE)) rx_.want_edges();
  const bool was_on = before & cr1::UE;
  const bool on = after & cr1::UE;
  if (was_on && !on) {
    disable();
  } else if (on) {
    if (!was_on) check_setup_on_enable();
    const bool tx_was = was_on && (before & cr1::TE);
    const bool tx_now = after & cr1::TE;
    if (tx_now && !tx_was) start_transmitter();
    if (!tx_now && tx_was) stop_transmitter();
    if (!(after & cr1::RE) && rx_busy_) {
      // Clearing RE drops the character being received.
      rx_event_.cancel();
      rx_busy_ = false;
    }
    update_acks();
  }
  update_irq();
}

void Usart::check_setup_on_enable() {
  const std::uint32_t div = divisor();
  if (div < kMinDivisor) violation("enabled with USARTDIV " + std::to_string(div) + " (below 16): no valid baud rate");
  if ((peek(CR1) & cr1::OVER8) && (peek(BRR) & kBrrOver8Reserved))
    violation("BRR[3] set with OVER8=1: it must be kept clear");
  if (cr1_has(cr1::M1 | cr1::M0)) violation("M1:M0 = 11 is reserved");
}

void Usart::disable() {
  // UE=0 stops the USART at once: transfers in progress are dropped and every status flag
  // returns to its reset value.
  for (PendingEvent* event : {&line_event_, &rx_event_, &ack_event_}) event->cancel();
  sending_whole_ = false;
  rx_.want_edges();
  if (tx_state_ != TxState::Released) release_line();
  idle_pending_ = false;
  rx_busy_ = false;
  value_of(ISR) = isr::kReset;
}

void Usart::on_clock_change() {
  // A transmitter or an acknowledgement that waited for a running kernel clock can go on.
  update_acks();
  pump();
}

void Usart::write_tdr(std::uint32_t data) {
  if (!cr1_has(cr1::UE)) {
    violation("TDR written while UE=0: ignored");
    return;
  }
  std::uint32_t& status = value_of(ISR);
  if (!(status & isr::TXE)) violation("TDR written while full (TXE=0): the waiting character is lost");
  value_of(TDR) = data;
  status &= ~(isr::TXE | isr::TC);
  pump();
  update_irq();
}

void Usart::write_rqr(std::uint32_t request) {
  std::uint32_t& status = value_of(ISR);
  if ((request & rqr::SBKRQ) && cr1_has(cr1::UE | cr1::TE)) {
    status |= isr::SBKF;
    pump();
  }
  if (request & rqr::RXFRQ) status &= ~isr::RXNE;
  if (request & rqr::TXFRQ) status |= isr::TXE;  // the waiting character is discarded
  if (request & (rqr::ABRRQ | rqr::MMRQ)) violation("auto-baud and mute requests are not modelled");
  update_irq();
}

std::uint32_t Usart::read_rdr() {
  value_of(ISR) &= ~isr::RXNE;
  update_irq();
  return peek(RDR);
}

// ---- Transmitter ----------------------------------------------------------------------

void Usart::start_transmitter() {
  if (tx_state_ == TxState::Released) {
    tx_.set(format(false).idle_level());
    tx_.set_enabled(true);
    tx_state_ = TxState::Idle;
  }
  // Enabling the transmitter (or a TE pulse during a character) queues an idle character.
  idle_pending_ = true;
  pump();
}

void Usart::stop_transmitter() {
  idle_pending_ = false;
  // A character on the line is finished first; end_frame() then lets go of the pin.
  if (tx_state_ == TxState::Idle) release_line();
}

void Usart::release_line() {
  tx_.set_enabled(false);
  tx_state_ = TxState::Released;
}

void Usart::pump() {
  if (tx_state_ != TxState::Idle) return;
  const TxPlan* plan = tx_plan();
  if (!plan) return;  // no kernel clock or BRR=0: nothing moves until that changes
  const CharacterFormat& f = plan->format;
  std::uint32_t& status = value_of(ISR);
  if (idle_pending_) {
    idle_pending_ = false;
    begin_frame(idle_frame(f), FrameKind::Idle, plan->clock);
  } else if (status & isr::SBKF) {
    begin_frame(break_frame(f), FrameKind::Break, plan->clock);
  } else if (!(status & isr::TXE)) {
    // The shift register takes the character: TDR is free again.
    status |= isr::TXE;
    const auto data = static_cast<std::uint16_t>(peek(TDR));
    if (!send_whole(*plan, data)) begin_frame(data_frame(f, data), FrameKind::Data, plan->clock);
    update_irq();
  }
}

void Usart::begin_frame(LineFrame frame, FrameKind kind, const BitClock& clock) {
  tx_state_ = TxState::Sending;
  frame_ = std::move(frame);
  frame_kind_ = kind;
  segment_ = 0;
  elapsed_half_bits_ = 0;
  frame_start_ = scheduler_.now();
  frame_clock_ = clock;
  next_segment();
}

bool Usart::send_whole(const TxPlan& plan, std::uint16_t data) {
  const Picos start = scheduler_.now();
  const Frame whole = whole_data_frame(plan.format, plan.timing, data, start, tx_.level());
  tx_state_ = TxState::Sending;
  frame_kind_ = FrameKind::Data;
  frame_start_ = start;
  frame_clock_ = plan.clock;
  if (!tx_.offer_frame(whole)) return false;
  // Nothing is left to do on the line until the character's end.
  sending_whole_ = true;
  whole_data_ = data;
  line_event_.schedule_at(whole.end, [this] { end_frame(); });
  return true;
}

void Usart::continue_as_edges() {
  if (!std::exchange(sending_whole_, false)) return;
  // The segment on the line now; the edge path would have stepped through every one before it.
  frame_ = data_frame(format(false), whole_data_);
  const Picos now = scheduler_.now();
  std::size_t on_line = 0;
  unsigned through = frame_[0].half_bits;
  while (on_line + 1 < frame_.size() && frame_start_ + frame_clock_.after_half_bits(through) <= now)
    through += frame_[++on_line].half_bits;
  if (on_line + 1 == frame_.size()) return;  // in the stop bits: the character's end is already due
  segment_ = on_line + 1;
  elapsed_half_bits_ = through;
  const Picos edge = frame_start_ + frame_clock_.after_half_bits(through);
  line_event_.schedule(edge - now, [this] { next_segment(); }, true);
}

void Usart::next_segment() {
  if (segment_ == frame_.size()) {
    end_frame();
    return;
  }
  const LineSegment s = frame_[segment_++];
  // The break flag drops as the break's stop bits begin.
  if (frame_kind_ == FrameKind::Break && segment_ == frame_.size()) value_of(ISR) &= ~isr::SBKF;
  tx_.set(s.level);
  elapsed_half_bits_ += s.half_bits;
  // Every edge is placed from the character's start, so rounding never accumulates.
  const Picos edge = frame_start_ + frame_clock_.after_half_bits(elapsed_half_bits_);
  // The next edge only moves the TX line, unless it ends the frame or the break (flags change).
  const bool quiet = segment_ < frame_.size() && !(frame_kind_ == FrameKind::Break && segment_ + 1 == frame_.size());
  line_event_.schedule(edge - scheduler_.now(), [this] { next_segment(); }, quiet);
}

void Usart::end_frame() {
  sending_whole_ = false;
  tx_state_ = TxState::Idle;
  if (frame_kind_ == FrameKind::Data) ++bytes_sent_;
  if (cr1_has(cr1::TE))
    pump();
  else
    release_line();
  std::uint32_t& status = value_of(ISR);
  if (tx_state_ != TxState::Sending && (status & isr::TXE)) status |= isr::TC;
  // A data character that pump() put on the line has brought the interrupt up to date.
  if (tx_state_ != TxState::Sending || frame_kind_ != FrameKind::Data) update_irq();
}

// ---- Receiver --------------------------------------------------------------------------

bool Usart::takes_rx_frame(const Frame& frame) const {
  if (rx_busy_ || !cr1_has(cr1::UE | cr1::RE)) return false;
  const auto clock = bit_clock();
  if (!clock) return false;
  const CharacterFormat f = format(true);
  const Picos start = scheduler_.now();
  const auto edges = frame.edges();
  if (edges.front().time != start || edges.front().high == f.idle_level()) return false;
  // Samples at the centres of the start bit, the word's bits and the first stop bit.
  const unsigned samples = f.word_bits + 2;
  auto centre = [&](unsigned k) { return start + clock->after_half_bits(2 * k + 1); };
  unsigned k = 0;
  for (const FrameEdge& e : edges) {
    // Once the stop bit is sampled the receiver is free: a new start bit then begins a character.
    if (e.time > centre(samples - 1) && e.high != f.idle_level()) return false;
    // An edge on a centre would be seen or not by the order of two events at one instant.
    while (k < samples && centre(k) < e.time) ++k;
    if (k < samples && centre(k) == e.time) return false;
  }
  return frame.high_at(centre(0), f.idle_level()) != f.idle_level();  // noise is left to the edges
}

void Usart::on_rx_edge() {
  if (rx_busy_ || !cr1_has(cr1::UE | cr1::RE)) return;
  const CharacterFormat f = format(true);
  const auto level = rx_.sample();
  // Only the leading edge of a start bit begins a character; a floating line is idle.
  if (!level || *level == f.idle_level()) return;
  const auto clock = bit_clock();
  if (!clock) return;
  rx_busy_ = true;
  rx_start_ = scheduler_.now();
  rx_clock_ = *clock;
  rx_format_ = f;
  rx_bit_ = 0;
  rx_word_ = 0;
  rx_event_.schedule(rx_clock_.after_half_bits(1), [this] { sample_rx_bit(); });
}

void Usart::sample_rx_bit() {
  const CharacterFormat& f = rx_format_;
  const bool mark = rx_.sample().value_or(f.idle_level()) == f.idle_level();
  if (rx_bit_ == 0) {
    if (mark) {  // the line went back to idle before mid start bit: noise, not a character
      rx_busy_ = false;
      return;
    }
  } else if (rx_bit_ <= f.word_bits) {
    const bool one = f.data_inverted ? !mark : mark;
    rx_word_ |= static_cast<std::uint16_t>(one) << (rx_bit_ - 1);
  } else {
    finish_rx_character(mark);
    return;
  }
  ++rx_bit_;
  // Samples sit in the middle of each bit, counted from the start bit's edge.
  const Picos centre = rx_start_ + rx_clock_.after_half_bits(2 * rx_bit_ + 1);
  rx_event_.schedule(centre - scheduler_.now(), [this] { sample_rx_bit(); });
}

void Usart::finish_rx_character(bool stop_bit_ok) {
  rx_busy_ = false;
  const CharacterFormat& f = rx_format_;
  const unsigned n = f.data_bits();
  std::uint16_t data = rx_word_ & static_cast<std::uint16_t>((1u << n) - 1u);
  if (f.msb_first) {
    std::uint16_t reversed = 0;
    for (unsigned i = 0; i < n; ++i) reversed |= static_cast<std::uint16_t>(((data >> i) & 1u) << (n - 1 - i));
    data = reversed;
  }
  std::uint16_t value = data;
  bool parity_ok = true;
  if (f.parity) {
    const unsigned parity_bit = (rx_word_ >> n) & 1u;
    const bool odd_count = (std::popcount(data) + parity_bit) % 2 != 0;
    parity_ok = odd_count == f.odd_parity;
    // RDR shows the received parity bit in the word's top position.
    value |= static_cast<std::uint16_t>(parity_bit << n);
  }
  ++bytes_received_;
  std::uint32_t& status = value_of(ISR);
  if ((status & isr::RXNE) && !(peek(CR3) & cr3::OVRDIS)) {
    status |= isr::ORE;  // RDR keeps the unread character; this one is lost
    ++receive_errors_.overruns;
  } else {
    value_of(RDR) = value;
    status |= isr::RXNE;
    if (!stop_bit_ok) status |= isr::FE;
    if (!parity_ok) status |= isr::PE;
    receive_errors_.framing += !stop_bit_ok;
    receive_errors_.parity += !parity_ok;
  }
  update_irq();
}

// ---- Acknowledgements and interrupt -----------------------------------------------------

std::uint32_t Usart::wanted_acks() const {
  std::uint32_t up = 0;
  if (cr1_has(cr1::UE | cr1::TE)) up |= isr::TEACK;
  if (cr1_has(cr1::UE | cr1::RE)) up |= isr::REACK;
  if (ack_stuck_) up &= peek(ISR);  // a stuck acknowledgement can still fall, never rise
  return up;
}

void Usart::update_acks() {
  if (ack_event_.pending()) return;  // the pending one re-checks when it lands
  if ((peek(ISR) & kAcks) == wanted_acks()) return;
  const std::uint64_t hz = kernel_hz();
  if (hz == 0) return;  // no kernel clock, no acknowledgement; a clock change re-checks
  ack_event_.schedule(kEnableAckClocks * kPicosPerSecond / hz, [this] {
    std::uint32_t& status = value_of(ISR);
    status = (status & ~kAcks) | wanted_acks();
    update_acks();
  });
}

void Usart::update_irq() {
  const std::uint32_t s = peek(ISR);
  const std::uint32_t c1 = peek(CR1);
  const bool active = ((c1 & cr1::TXEIE) && (s & isr::TXE)) || ((c1 & cr1::TCIE) && (s & isr::TC)) ||
                      ((c1 & cr1::RXNEIE) && (s & (isr::RXNE | isr::ORE))) || ((c1 & cr1::PEIE) && (s & isr::PE)) ||
                      ((peek(CR3) & cr3::EIE) && (s & (isr::FE | isr::NF | isr::ORE)));
  irq_.set(active);
}

}  // namespace torval::sim::chip
