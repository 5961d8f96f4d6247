#include "chip/spi.hpp"

#include <span>
#include <utility>

namespace torval::sim::chip {

namespace {
using namespace spi;

constexpr std::uint32_t kHalfWord = 0xFFFFu;
constexpr std::uint32_t kCr2Writable = 0x7FFFu;
constexpr std::uint32_t kI2sPrReset = 0x0002u;
constexpr std::uint32_t kCrcPolynomialReset = 0x0007u;

constexpr std::uint32_t kLowByte = 0x000000FFu;
constexpr std::uint32_t kLowHalf = 0x0000FFFFu;
constexpr unsigned kBitsPerByte = 8;

// DS codes below 4-bit frames are not used; the silicon stores 8-bit frames instead.
constexpr std::uint32_t kSmallestDsCode = 3;
constexpr std::uint32_t kDsEightBits = 7;

// The FIFO is "more than half full" from three bytes on: TXE drops, the level reads full.
constexpr unsigned kHalfFifo = ByteFifo::kCapacity / 2;

// Fields that must not change while the SPI is enabled.
struct Field {
  std::uint32_t bits;
  const char* name;
};
constexpr Field kCr1Fixed[] = {{cr1::BR, "BR"},     {cr1::CPOL, "CPOL"},         {cr1::CPHA, "CPHA"},
                               {cr1::MSTR, "MSTR"}, {cr1::LSBFIRST, "LSBFIRST"}, {cr1::CRCEN, "CRCEN"},
                               {cr1::CRCL, "CRCL"}, {cr1::RXONLY, "RXONLY"},     {cr1::BIDIMODE, "BIDIMODE"}};
constexpr Field kCr2Fixed[] = {{cr2::DS, "DS"}, {cr2::NSSP, "NSSP"}, {cr2::FRF, "FRF"}};

std::string changed_fields(std::span<const Field> fields, std::uint32_t changed) {
  std::string names;
  for (const Field& f : fields) {
    if (!(changed & f.bits)) continue;
    if (!names.empty()) names += "/";
    names += f.name;
  }
  return names;
}

std::uint32_t level_code(unsigned bytes) { return bytes < 3 ? bytes : 3; }
}  // namespace

Picos Spi::FrameClock::after_half_periods(unsigned half_periods) const {
  return half_periods * prescaler * kPicosPerSecond / (2 * bus_hz);
}

Spi::Spi(const spi::Instance& instance, Scheduler& scheduler, ClockTree& clocks, AfOutput& sck, AfOutput& mosi,
         AfInput& miso, IrqLine& irq)
    : GatedRegisterBlock(instance.name, clocks, instance.gate),
      Unassigned<SpiLinks>({scheduler, clocks, sck, mosi, miso, irq}),
      instance_(instance) {
  declare_registers();
  update_outputs();
  clocks_.on_change([this] { on_clock_change(); });
  sck_.on_frame_cut([this] { continue_as_edges(); });
  mosi_.on_frame_cut([this] { continue_as_edges(); });
  // MISO comes whole only inside a whole frame: its levels are read ahead at the sampling edges.
  miso_.on_frame([this](const Frame&) { return whole_; });
  // Any other change of MISO's pin (a pull, another driver, the pin handed elsewhere) makes the
  // levels read ahead stale: the rest of the frame goes as edges.
  miso_.on_change([this] {
    if (whole_ && !offering_) continue_as_edges();
  });
}

void Spi::declare_registers() {
  add(CR1, "CR1", 0, kHalfWord).on_write = [this](Reg& r, std::uint32_t w, std::uint32_t lanes) {
    write_cr1(r, w, lanes);
  };
  add(CR2, "CR2", cr2::kReset, kCr2Writable).on_write = [this](Reg& r, std::uint32_t w, std::uint32_t lanes) {
    write_cr2(r, w, lanes);
  };
  Reg& status_reg = add(SR, "SR", sr::kReset, sr::CRCERR);
  status_reg.on_read = [this](Reg&) { return read_sr(); };
  peek_with(SR, [this] { return status(); });
  status_reg.on_write = [this](Reg&, std::uint32_t w, std::uint32_t lanes) {
    if ((lanes & sr::CRCERR) && !(w & sr::CRCERR)) crcerr_ = false;  // rc_w0
    if (modf_) modf_clear_armed_ = true;
    update_irq();
  };
  Reg& data = add(DR, "DR", 0, kHalfWord);
  data.unstable = true;  // every read pops the RX FIFO
  data.on_read = [this](Reg&) { return read_dr(); };
  data.on_write = [this](Reg&, std::uint32_t w, std::uint32_t lanes) { write_dr(w, lanes); };
  add(CRCPR, "CRCPR", kCrcPolynomialReset, {field("CRCPOLY", kHalfWord)});
  add(RXCRCR, "RXCRCR", 0, 0);
  add(TXCRCR, "TXCRCR", 0, 0);
  add(I2SCFGR, "I2SCFGR", 0,
      {field("CHLEN", 1u << 0), field("DATLEN", 3u << 1), field("CKPOL", 1u << 3), field("I2SSTD", 3u << 4),
       field("PCMSYNC", 1u << 7), field("I2SCFG", 3u << 8), field("I2SE", 1u << 10),
       field("I2SMOD", i2scfgr::I2SMOD, {.not_modelled = true})});
  add(I2SPR, "I2SPR", kI2sPrReset, {field("I2SDIV", 0xFFu), field("ODD", 1u << 8), field("MCKOE", 1u << 9)});
}

bool Spi::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  read_size_ = size;
  read_offset_ = offset;
  return GatedRegisterBlock::read(offset, size, value);
}

void Spi::reset() {
  abort_frame();
  tx_fifo_.clear();
  rx_fifo_.clear();
  modf_ = ovr_ = crcerr_ = false;
  modf_clear_armed_ = ovr_clear_armed_ = false;
  RegisterBlock::reset();
  update_outputs();
  update_irq();
}

void Spi::violation(std::string what) {
  if (bus_) bus_->violation(name(), std::move(what));
}

std::uint64_t Spi::bus_hz() const { return (clocks_.*instance_.bus_hz)(); }

double Spi::sck_hz() const {
  const std::uint64_t prescaler = 2u << ((peek(CR1) & cr1::BR) >> cr1::BR_SHIFT);
  return static_cast<double>(bus_hz()) / static_cast<double>(prescaler);
}

unsigned Spi::mode() const { return (cr1_has(cr1::CPOL) ? 2u : 0u) | (cr1_has(cr1::CPHA) ? 1u : 0u); }

unsigned Spi::frame_bits() const { return ((peek(CR2) & cr2::DS) >> cr2::DS_SHIFT) + 1; }

bool Spi::busy() const { return in_frame_ || in_gap_ || (cr1_has(cr1::SPE | cr1::MSTR) && !tx_fifo_.empty()); }

std::uint32_t Spi::status() const {
  const unsigned rx_threshold = cr2_has(cr2::FRXTH) ? 1 : 2;
  std::uint32_t s = 0;
  if (rx_fifo_.size() >= rx_threshold) s |= sr::RXNE;
  if (tx_fifo_.size() <= kHalfFifo) s |= sr::TXE;
  if (crcerr_) s |= sr::CRCERR;
  if (modf_) s |= sr::MODF;
  if (ovr_) s |= sr::OVR;
  if (busy()) s |= sr::BSY;
  s |= level_code(rx_fifo_.size()) << sr::FRLVL_SHIFT;
  s |= level_code(tx_fifo_.size()) << sr::FTLVL_SHIFT;
  return s;
}

// ---- Registers ---------------------------------------------------------------------------

void Spi::write_cr1(Reg& r, std::uint32_t written, std::uint32_t lanes) {
  const std::uint32_t before = r.value;
  const std::uint32_t m = kHalfWord & lanes;
  std::uint32_t next = (before & ~m) | (written & m);

  if (modf_) {
    if (modf_clear_armed_) {
      modf_ = false;  // SR access then CR1 write: the mode fault is acknowledged
      modf_clear_armed_ = false;
    } else if (next & (cr1::SPE | cr1::MSTR)) {
      violation("SPE/MSTR set while MODF is pending (read SR, then write CR1, to clear it): ignored");
      next &= ~(cr1::SPE | cr1::MSTR);
    }
  }
  if ((before & cr1::SPE) && (next & cr1::SPE)) {
    const std::string fields = changed_fields(kCr1Fixed, before ^ next);
    if (!fields.empty()) violation("CR1 " + fields + " changed while SPE=1");
  }
  if ((before & cr1::SPE) && !(next & cr1::SPE) && busy()) {
    violation("SPE cleared while busy: the frame on the wire is cut short");
    abort_frame();
  }
  r.value = next;

  // With software NSS the SSI bit is the master's NSS input; low means another master.
  if ((next & (cr1::MSTR | cr1::SSM)) == (cr1::MSTR | cr1::SSM) && !(next & cr1::SSI)) {
    violation("MSTR with SSM=1 and SSI=0: mode fault (SPE and MSTR cleared)");
    mode_fault();
    return;
  }
  if (nss_held_low_ && (next & (cr1::SPE | cr1::MSTR)) == (cr1::SPE | cr1::MSTR)) {
    mode_fault();
    return;
  }
  if ((next & cr1::SPE) && !(before & cr1::SPE)) report_unmodelled_on_enable();
  update_outputs();
  start_frame();
  update_irq();
}

void Spi::write_cr2(Reg& r, std::uint32_t written, std::uint32_t lanes) {
  const std::uint32_t before = r.value;
  const std::uint32_t m = kCr2Writable & lanes;
  std::uint32_t next = (before & ~m) | (written & m);
  if (((next & cr2::DS) >> cr2::DS_SHIFT) < kSmallestDsCode) next = (next & ~cr2::DS) | (kDsEightBits << cr2::DS_SHIFT);
  if (cr1_has(cr1::SPE)) {
    const std::string fields = changed_fields(kCr2Fixed, before ^ next);
    if (!fields.empty()) violation("CR2 " + fields + " changed while SPE=1");
  }
  r.value = next;
  start_frame();
  update_irq();
}

void Spi::report_unmodelled_on_enable() {
  if (!cr1_has(cr1::MSTR)) violation("slave mode is not modelled");
  if (cr1_has(cr1::BIDIMODE)) violation("bidirectional mode is not modelled");
  if (cr1_has(cr1::RXONLY)) violation("receive-only mode is not modelled");
  if (cr1_has(cr1::CRCEN)) violation("CRC calculation is not modelled");
  if (cr2_has(cr2::FRF)) violation("TI frame format is not modelled");
  if (!cr1_has(cr1::SSM)) violation("hardware NSS is not modelled");
  if (peek(CR2) & (cr2::TXDMAEN | cr2::RXDMAEN)) violation("DMA requests are not modelled");
}

void Spi::write_dr(std::uint32_t written, std::uint32_t lanes) {
  unsigned count = 0;
  if ((lanes & kLowHalf) == kLowHalf) {
    count = 2;  // 16 or 32 bits: two bytes, two frames when they are 8 bits or less
  } else if ((lanes & kLowHalf) == kLowByte) {
    count = 1;
    if (frame_bits() > kBitsPerByte) violation("8-bit DR write with frames wider than 8 bits: half a frame");
  } else {
    violation("DR written outside its low byte or half-word: ignored");
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (!tx_fifo_.push(static_cast<std::uint8_t>(written >> (kBitsPerByte * i)))) {
      violation("DR written with the TX FIFO full: data lost");
      break;
    }
  }
  start_frame();
  update_irq();
}

std::uint32_t Spi::read_dr() {
  if (read_offset_ != DR) {
    violation("DR read outside its low byte or half-word");
    return 0;
  }
  if (ovr_) ovr_clear_armed_ = true;
  std::uint32_t value = 0;
  if (read_size_ == 1) {
    if (frame_bits() > kBitsPerByte) violation("8-bit DR read with frames wider than 8 bits: half a frame");
    if (rx_fifo_.empty()) violation("DR read with the RX FIFO empty: stale data");
    value = rx_fifo_.pop();
  } else {
    if (rx_fifo_.empty())
      violation("16-bit DR read with the RX FIFO empty: stale data");
    else if (rx_fifo_.size() == 1)
      violation("16-bit DR read with one byte in the RX FIFO: the upper byte is stale");
    const std::uint32_t low = rx_fifo_.pop();
    const std::uint32_t high = rx_fifo_.pop();
    value = low | (high << kBitsPerByte);
  }
  update_irq();
  return value;
}

std::uint32_t Spi::read_sr() {
  const std::uint32_t s = status();
  // Both error flags clear through a sequence that starts or ends with this read.
  if (modf_) {
    modf_clear_armed_ = true;
    if (bus_) bus_->note_unstable_read();
  }
  if (ovr_ && ovr_clear_armed_) {
    ovr_ = false;
    ovr_clear_armed_ = false;
    if (bus_) bus_->note_unstable_read();
    update_irq();
  }
  return s;
}

// ---- Mode fault and pins -----------------------------------------------------------------

void Spi::mode_fault() {
  modf_ = true;
  modf_clear_armed_ = false;
  value_of(CR1) &= ~(cr1::SPE | cr1::MSTR);
  abort_frame();
  update_outputs();
  update_irq();
}

void Spi::inject_mode_fault() {
  if (cr1_has(cr1::MSTR)) mode_fault();  // NSS low only faults a master
}

void Spi::set_nss_held_low(bool on) {
  nss_held_low_ = on;
  if (on) inject_mode_fault();
}

void Spi::update_outputs() {
  const bool driven = cr1_has(cr1::SPE | cr1::MSTR);
  // An idle master holds SCK at its CPOL level; a disabled SPI lets its pins float.
  if (driven && !in_frame_ && !in_gap_) sck_.set(cr1_has(cr1::CPOL));
  sck_.set_enabled(driven);
  mosi_.set_enabled(driven);
}

void Spi::on_clock_change() { start_frame(); }

// ---- Frames --------------------------------------------------------------------------------

bool Spi::frame_ready() const {
  return cr1_has(cr1::SPE | cr1::MSTR) && tx_fifo_.size() >= bytes_per_frame() && bus_hz() != 0;
}

void Spi::start_frame() {
  if (in_frame_ || in_gap_ || !frame_ready()) return;
  const std::uint32_t c1 = peek(CR1);
  bits_ = frame_bits();
  std::uint16_t word = tx_fifo_.pop();
  if (bytes_per_frame() == 2) word |= static_cast<std::uint16_t>(tx_fifo_.pop() << kBitsPerByte);
  tx_word_ = word;
  rx_word_ = 0;
  lsb_first_ = c1 & cr1::LSBFIRST;
  cpol_ = c1 & cr1::CPOL;
  cpha_ = c1 & cr1::CPHA;
  frame_clock_ = {2u << ((c1 & cr1::BR) >> cr1::BR_SHIFT), bus_hz()};
  frame_start_ = scheduler_.now();
  tick_ = 0;
  in_frame_ = true;
  on_tick();
  update_irq();
}

// Tick k of a frame is k half periods after its start. Even ticks shift a bit out, odd
// ticks sample MISO. With CPHA=0 the shift is on the trailing edge (tick 0 comes before
// the first edge) and the sample on the leading one; CPHA=1 swaps them. A frame lasts two
// ticks per bit.
void Spi::on_tick() {
  whole_ = false;  // a tick that runs as an event has the lines to itself
  const unsigned k = tick_;
  const unsigned last = 2 * bits_;
  const unsigned bit = k / 2;
  const bool shift_tick = k % 2 == 0;
  if (k == last) {
    if (!cpha_) sck_.set(cpol_);
    end_frame();
    return;
  }
  if (shift_tick) {
    sck_.set(cpha_ ? !cpol_ : cpol_);
    mosi_.set((tx_word_ >> wire_bit(bit)) & 1u);
  } else {
    sck_.set(cpha_ ? cpol_ : !cpol_);
    const bool level = miso_.sample().value_or(true);  // a floating MISO reads 1
    rx_word_ |= static_cast<std::uint16_t>(level) << wire_bit(bit);
  }
  ++tick_;
  if (k == 0 && send_whole()) return;
  schedule_tick();
}

void Spi::schedule_tick() {
  const Picos next = frame_start_ + frame_clock_.after_half_periods(tick_);
  event_.schedule(next - scheduler_.now(), [this] { on_tick(); });
}

// After tick 0: ticks 1 to the one before the last sampling tick go as characters.
bool Spi::send_whole() {
  if (cpol_ || cpha_ || bits_ > kBitsPerByte) return false;
  const unsigned last_sample = 2 * bits_ - 1;
  const auto at = [&](unsigned tick) { return frame_start_ + frame_clock_.after_half_periods(tick); };
  Frame mosi;
  bool level = mosi_.level();
  for (unsigned bit = 1; bit < bits_; ++bit) {
    const bool next = (tx_word_ >> wire_bit(bit)) & 1u;
    if (next != level) mosi.push(at(2 * bit), next);
    level = next;
  }
  mosi.end = at(last_sample);
  Frame sck;
  for (unsigned tick = 1; tick < last_sample; ++tick) sck.push(at(tick), tick % 2 == 1);
  sck.end = at(last_sample);
  whole_ = true;
  offering_ = true;  // the target's character on MISO starts while the clock's is offered
  const bool taken = (mosi.empty() || mosi_.offer_frame(mosi)) && sck_.offer_frame(sck);
  offering_ = false;
  if (!taken) {
    whole_ = false;
    mosi_.cut_frame();  // taken alone, if it was
    return false;
  }
  ++frames_whole_;
  for (unsigned bit = 0; bit + 1 < bits_; ++bit) {
    const bool high = miso_.sample_at(at(2 * bit + 1)).value_or(true);
    rx_word_ |= static_cast<std::uint16_t>(high) << wire_bit(bit);
  }
  tick_ = last_sample;
  schedule_tick();
  return true;
}

// A line of the whole frame was cut: the other two go on as edges too, from the first tick
// after now; samples not yet due are taken at their ticks.
void Spi::continue_as_edges() {
  if (!std::exchange(whole_, false)) return;
  sck_.cut_frame();
  mosi_.cut_frame();
  miso_.want_edges();
  const Picos now = scheduler_.now();
  const unsigned last_sample = 2 * bits_ - 1;
  unsigned tick = 1;
  while (tick < last_sample && frame_start_ + frame_clock_.after_half_periods(tick) <= now) ++tick;
  for (unsigned later = tick; later < last_sample; ++later) {
    if (later % 2 == 0) continue;
    const unsigned bit = later / 2;
    rx_word_ &= static_cast<std::uint16_t>(~(1u << wire_bit(bit)));
  }
  tick_ = tick;
  schedule_tick();
}

void Spi::end_frame() {
  in_frame_ = false;
  ++frames_exchanged_;
  receive(rx_word_);
  // NSS pulse mode puts one SCK period of idle clock between frames sent back to back.
  const bool pulse = cr2_has(cr2::NSSP) && !cpha_ && !cr2_has(cr2::FRF);
  if (pulse && frame_ready()) {
    in_gap_ = true;
    event_.schedule(frame_clock_.after_half_periods(2), [this] {
      in_gap_ = false;
      start_frame();
      update_irq();
    });
  } else {
    start_frame();
  }
  update_irq();
}

void Spi::abort_frame() {
  if (whole_) sck_.cut_frame();  // the lines stand where the frame has them now
  event_.cancel();
  in_frame_ = false;
  in_gap_ = false;
}

void Spi::receive(std::uint16_t word) {
  const unsigned bytes = bits_ > kBitsPerByte ? 2 : 1;
  if (force_overrun_) {
    force_overrun_ = false;
    ovr_ = true;
    ovr_clear_armed_ = false;
    return;
  }
  if (ovr_) return;  // while OVR stands every arriving frame is lost
  if (rx_fifo_.space() < bytes) {
    violation("RX FIFO overrun: the received frame is lost");
    ovr_ = true;
    ovr_clear_armed_ = false;
    return;
  }
  rx_fifo_.push(static_cast<std::uint8_t>(word));
  if (bytes == 2) rx_fifo_.push(static_cast<std::uint8_t>(word >> kBitsPerByte));
}

void Spi::update_irq() {
  const std::uint32_t s = status();
  const std::uint32_t c2 = peek(CR2);
  const bool active = ((c2 & cr2::TXEIE) && (s & sr::TXE)) || ((c2 & cr2::RXNEIE) && (s & sr::RXNE)) ||
                      ((c2 & cr2::ERRIE) && (s & (sr::MODF | sr::OVR | sr::CRCERR)));
  irq_.set(active);
}

}  // namespace torval::sim::chip
