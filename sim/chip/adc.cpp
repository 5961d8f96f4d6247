/*
 * Models the converters of a pair and their shared common block. Each Adc attaches itself to its
 * pair's AdcCommon at construction, and CSR and CDR read both attached converters at read time. A
 * CR write is split into set-only bit requests; each request checks its preconditions, sends any
 * rule it breaks to the bus as a violation, and may schedule a PendingEvent for ready, calibration
 * or conversion. kick starts the next conversion step; begin schedules its end of sampling and end
 * of conversion. end_conversion stores the result, sets flags, moves the rank on and kicks again.
 * A phase that finds no clock stalls and is restarted from the clock-change listener.
 */
#include "chip/adc.hpp"

#include "chip/adc_sample.hpp"
#include "core/text.hpp"

namespace torval::sim::chip {

namespace {
using namespace adc;

// SMPRx hold a 3-bit sampling field per channel; SMPR1 indexes by the channel number itself, so
// its lowest field is never used.
constexpr unsigned kSmpBits = 3;
constexpr std::uint32_t kSmpMask = 7u;
// Channels 10 and up move to SMPR2, counted from its bit 0.
constexpr unsigned kSmpr2FirstChannel = 10;
// Every threshold register keeps its low limit in the low half and its high limit from bit 16.
constexpr unsigned kHighThresholdShift = 16;
constexpr std::uint32_t kTr1Threshold = 0xFFFu;
constexpr std::uint32_t kTr23Threshold = 0xFFu;
// The 8-bit watchdogs compare the 8 most significant bits of a 12-bit result.
constexpr unsigned kEightBitWatchdogShift = 4;
// Results of every resolution are scaled to 12 bits before the watchdogs compare them.
constexpr unsigned kFullBits = 12;

constexpr unsigned kSqFieldBits = 6;  // a 5-bit channel number every 6 bits
// OFR1 to OFR4 are searched in order.
constexpr unsigned kOffsetRegisters = 4;
// Each SQR register holds five 6-bit slots; SQR1's first slot is taken by L.
constexpr unsigned kSqSlotsPerRegister = 5;
constexpr std::uint32_t kChannelMask = 0x1Fu;
constexpr unsigned kJsqFirstShift = 8;
// In CSR and CDR the slave's half sits above the master's.
constexpr unsigned kSlaveFlagsShift = 16;
constexpr unsigned kSlaveDataShift = 16;

// Every CR bit that must be 0 before ADEN, ADCAL, ADVREGEN or DIFSEL may be touched.
constexpr std::uint32_t kCrActivity =
    cr::ADEN | cr::ADDIS | cr::ADSTART | cr::JADSTART | cr::ADSTP | cr::JADSTP | cr::ADCAL;

// Both converters of a pair share one clock gate.
ClockTree::Gate gate_of(AdcCommon::Pair pair) {
  return pair == AdcCommon::Pair::Adc12 ? ClockTree::Gate::ADC12 : ClockTree::Gate::ADC34;
}

// The master is the odd-numbered converter: Adc34 with Slot::Slave gives "ADC4".
std::string converter_name(AdcCommon::Pair pair, AdcCommon::Slot slot) {
  const int first = pair == AdcCommon::Pair::Adc12 ? 1 : 3;
  return "ADC" + std::to_string(first + (slot == AdcCommon::Slot::Slave ? 1 : 0));
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Common registers of a pair

AdcCommon::AdcCommon(const ClockTree& clocks, Pair pair)
    : GatedRegisterBlock(pair == Pair::Adc12 ? "ADC1_2" : "ADC3_4", clocks, gate_of(pair)), pair_(pair) {
  // CSR is composed on every read; an unattached converter contributes 0.
  add(CSR, "CSR", 0, 0).on_read = [this](Reg&) {
    return (master_ ? master_->flags() : 0u) | (slave_ ? slave_->flags() << kSlaveFlagsShift : 0u);
  };
  declare_registers();
  add(CDR, "CDR", 0, 0).on_read = [this](Reg&) {
    return (slave_ ? std::uint32_t{slave_->data()} << kSlaveDataShift : 0u) | (master_ ? master_->data() : 0u);
  };
}

// A second attach to the same slot replaces the first.
void AdcCommon::attach(Slot slot, Adc& adc) { (slot == Slot::Master ? master_ : slave_) = &adc; }

// Without a bus attached, violations are dropped.
void AdcCommon::report(const std::string& what) {
  if (bus_) bus_->violation(name(), what);
}

// CKMODE 1, 2 and 3 give HCLK shifted by 0, 1 and 2; with HCLK at 72 MHz, mode 3 gives 18 MHz.
std::uint64_t AdcCommon::adc_clock_hz() const {
  const unsigned mode = ckmode();
  if (mode == 0) return pair_ == Pair::Adc12 ? clocks().adc12_hz() : clocks().adc34_hz();
  return clocks().hclk_hz() >> (mode - 1);  // HCLK/1, /2, /4
}

// ---------------------------------------------------------------------------------------
// One converter

Adc::Adc(Scheduler& scheduler, ClockTree& clocks, AdcCommon& common, AdcCommon::Slot slot, IrqLine& irq)
    : GatedRegisterBlock(converter_name(common.pair(), slot), clocks, gate_of(common.pair())),
      Unassigned<AdcLinks>({scheduler, common, irq}) {
  // Attaching makes this converter visible in the pair's CSR and CDR; the clock listener resumes a
  // phase that stalled for want of a clock.
  common.attach(slot, *this);
  clocks.on_change([this] { on_clock_change(); });

  declare_registers();
}

// Events are cancelled first so that no callback fires into the reset state. Fault switches,
// inputs, vref and the counters are not touched here. update_irq then recomputes the line from the
// reset registers.
void Adc::reset() {
  for (PendingEvent* e : {&ready_event_, &calibration_event_, &sample_event_, &end_event_}) e->cancel();
  RegisterBlock::reset();
  regulator_ = Regulator::Off;
  ready_ = waiting_ready_ = calibrating_ = clock_stalled_ = busy_ = false;
  regular_rank_ = injected_rank_ = 0;
  injected_context_ = 0;
  input_reported_.fill(false);
  update_irq();
}

void Adc::report(const std::string& what) {
  if (bus_) bus_->violation(name(), what);
}

// True only when none of the activity bits are set in CR.
bool Adc::disabled_for_config() const { return (peek(CR) & kCrActivity) == 0; }

// The regulator counts as started once ADVREGEN is 01 and 10 us have passed since it was switched
// on.
bool Adc::regulator_ready() const {
  return regulator_ == Regulator::On && scheduler_.now() >= regulator_on_at_ + kRegulatorStartup;
}

// Channel 0 and channels past 18 are ignored without a report.
void Adc::set_channel_input(unsigned channel, Input input) {
  if (channel >= 1 && channel <= kLastChannel) inputs_[channel] = std::move(input);
}

// Turning the fault on drops the running conversion's events but leaves ADSTART and the rank, so
// turning it off resumes through kick at the same rank.
void Adc::set_conversion_never_ends(bool on) {
  never_ends_ = on;
  if (on && busy_) {
    // The conversion under way hangs where it is.
    sample_event_.cancel();
    end_event_.cancel();
    busy_ = false;
  }
  if (!on) kick();
}

// --- control register -------------------------------------------------------------------

void Adc::on_cr_write(std::uint32_t written, std::uint32_t lanes) {
  if (lanes & cr::ADVREGEN) write_regulator((written & cr::ADVREGEN) >> cr::ADVREGEN_SHIFT);
  // ADCALDIF changes only when the written bit differs, hence the XOR toggle.
  if ((lanes & cr::ADCALDIF) && ((written ^ peek(CR)) & cr::ADCALDIF)) {
    if (disabled_for_config())
      reg(CR).value ^= cr::ADCALDIF;
    else
      report("CR.ADCALDIF changed while the converter is enabled or calibrating; ignored");
  }
  // The other bits are set-only: writing 0 does nothing, nor does writing 1 to a bit already set.
  const std::uint32_t set = written & lanes & ~peek(CR);
  if (set & cr::ADCAL) request_calibration();
  if (set & cr::ADSTP) stop_regular();
  if (set & cr::JADSTP) stop_injected();
  if (set & cr::ADDIS) request_disable();
  if (set & cr::ADEN) request_enable();
  if (set & cr::ADSTART) request_regular_start();
  if (set & cr::JADSTART) request_injected_start();
}

void Adc::write_regulator(unsigned value) {
  std::uint32_t& v = reg(CR).value;
  const unsigned old = (v & cr::ADVREGEN) >> cr::ADVREGEN_SHIFT;
  if (value == old) return;
  if (!disabled_for_config()) {
    report("CR.ADVREGEN changed while the converter is enabled or busy; ignored");
    return;
  }
  // The field value 3 (both bits set) is refused.
  if (value == (cr::ADVREGEN >> cr::ADVREGEN_SHIFT)) {
    report("CR.ADVREGEN = 11 is reserved; ignored");
    return;
  }
  // A direct 01/10 switch is reported but still applied.
  if (value != cr::kRegulatorIntermediate && old != cr::kRegulatorIntermediate)
    report("CR.ADVREGEN switched between on and off without the intermediate state 00");
  v = (v & ~cr::ADVREGEN) | (value << cr::ADVREGEN_SHIFT);
  // The switch-on time is what request_enable and regulator_ready measure start-up from.
  if (value == cr::kRegulatorOn) {
    regulator_ = Regulator::On;
    regulator_on_at_ = scheduler_.now();
  } else {
    regulator_ = value == cr::kRegulatorIntermediate ? Regulator::Intermediate : Regulator::Off;
  }
}

// ADEN is latched even when the regulator is off or not yet started; waiting_ready_ then stays
// false, so ADRDY never comes for that enable.
void Adc::request_enable() {
  if (peek(CR) & kCrActivity) {
    report("CR.ADEN set while ADCAL, ADSTART, JADSTART, ADSTP, JADSTP or ADDIS is 1; ignored");
    return;
  }
  reg(CR).value |= cr::ADEN;
  if (regulator_ != Regulator::On) {
    report("CR.ADEN set with the voltage regulator off (ADVREGEN != 01): the converter never becomes ready");
    return;
  }
  // Picos are shown in ns; an enable 4 us after switch-on reports "4000 ns".
  const Picos since = scheduler_.now() - regulator_on_at_;
  if (since < kRegulatorStartup) {
    report("CR.ADEN set " + std::to_string(since / kPicosPerNs) +
           " ns after the voltage regulator was switched on, before its 10 us start-up time: the converter "
           "never becomes ready");
    return;
  }
  waiting_ready_ = true;
  start_ready_wait();
}

// With ready_never_comes_ set, waiting_ready_ stays true and no event is scheduled. When there is
// no clock, on_clock_change restarts this wait later.
void Adc::start_ready_wait() {
  if (ready_never_comes_) return;
  const std::uint64_t hz = checked_clock("enabled");
  if (hz == 0) return;
  ready_event_.schedule(adc_sample::half_cycles_time(kReadyHalfCycles, hz), [this] {
    waiting_ready_ = false;
    ready_ = true;
    set_flags(isr::ADRDY);
  });
}

// Disabling is immediate: ADEN and ADDIS are both cleared in the same step.
void Adc::request_disable() {
  if (!cr(cr::ADEN) || cr(cr::ADSTART | cr::JADSTART)) {
    report("CR.ADDIS set while the converter is not enabled or a conversion is under way; ignored");
    return;
  }
  ready_event_.cancel();
  waiting_ready_ = ready_ = false;
  // The converter is off at once; ADRDY stays as it was until software clears it.
  reg(CR).value &= ~(cr::ADEN | cr::ADDIS);
}

void Adc::request_calibration() {
  if (!disabled_for_config()) {
    report("CR.ADCAL set while the converter is enabled or busy; ignored");
    return;
  }
  if (!regulator_ready()) {
    report("CR.ADCAL set before the voltage regulator has started; ignored");
    return;
  }
  reg(CR).value |= cr::ADCAL;
  calibrating_ = true;
  start_calibration_run();
}

// On completion the fixed factor goes into the D field when ADCALDIF is set, otherwise into S;
// ADCAL clears last.
void Adc::start_calibration_run() {
  const std::uint64_t hz = checked_clock("calibrating");
  if (hz == 0) return;
  calibration_event_.schedule(adc_sample::half_cycles_time(kCalibrationHalfCycles, hz), [this] {
    calibrating_ = false;
    std::uint32_t& cr_value = reg(CR).value;
    std::uint32_t& factor = reg(CALFACT).value;
    if (cr_value & cr::ADCALDIF)
      factor = (factor & ~calfact::D) | (kCalibrationFactor << calfact::D_SHIFT);
    else
      factor = (factor & ~calfact::S) | kCalibrationFactor;
    cr_value &= ~cr::ADCAL;
  });
}

// Every accepted start restarts the regular sequence at rank 0.
void Adc::request_regular_start() {
  if (!cr(cr::ADEN) || cr(cr::ADDIS)) {
    report("CR.ADSTART set while the converter is not enabled; ignored");
    return;
  }
  if (!ready_) {
    report("CR.ADSTART set before the converter is ready (ADRDY); ignored");
    return;
  }
  if (cfgr(cfgr::CONT) && cfgr(cfgr::DISCEN))
    report("CFGR.CONT and CFGR.DISCEN both set, which is not allowed; converting continuously");
  reg(CR).value |= cr::ADSTART;
  regular_rank_ = 0;
  kick();
}

void Adc::request_injected_start() {
  if (!cr(cr::ADEN) || cr(cr::ADDIS)) {
    report("CR.JADSTART set while the converter is not enabled; ignored");
    return;
  }
  if (!ready_) {
    report("CR.JADSTART set before the converter is ready (ADRDY); ignored");
    return;
  }
  reg(CR).value |= cr::JADSTART;
  injected_rank_ = 0;
  // JSQR is latched, so writes to it during the sequence do not change the running one.
  injected_context_ = peek(JSQR);
  kick();
}

// Only a regular conversion in progress is abandoned; an injected one keeps running, and kick may
// then start pending injected work.
void Adc::stop_regular() {
  if (!cr(cr::ADSTART) || cr(cr::ADDIS)) {
    report("CR.ADSTP set while no regular conversion is under way; ignored");
    return;
  }
  if (busy_ && !current_.injected) {
    sample_event_.cancel();
    end_event_.cancel();
    busy_ = false;
  }
  reg(CR).value &= ~(cr::ADSTART | cr::ADSTP);
  kick();
}

void Adc::stop_injected() {
  if (!cr(cr::JADSTART) || cr(cr::ADDIS)) {
    report("CR.JADSTP set while no injected conversion is under way; ignored");
    return;
  }
  if (busy_ && current_.injected) {
    sample_event_.cancel();
    end_event_.cancel();
    busy_ = false;
  }
  reg(CR).value &= ~(cr::JADSTART | cr::JADSTP);
  kick();
}

// Returns 0 and marks a stall when the pair has no clock; callers then return, leaving their phase
// pending.
std::uint64_t Adc::checked_clock(const char* phase) {
  if (common_.ckmode() == 1 && clocks().hclk_hz() != clocks().sysclk_hz())
    report("CCR.CKMODE = 01 (HCLK/1) used while the AHB prescaler is not 1");
  const std::uint64_t hz = common_.adc_clock_hz();
  if (hz == 0) {
    report(std::string(phase) + " with no ADC clock (" +
           (common_.ckmode() == 0 ? "the pair's asynchronous clock is off" : "HCLK is 0") + ")");
    clock_stalled_ = true;
  }
  return hz;
}

// Acts only after a stall and once the clock is back; it restarts each phase whose event is not
// already pending.
void Adc::on_clock_change() {
  if (!clock_stalled_ || common_.adc_clock_hz() == 0) return;
  clock_stalled_ = false;
  if (waiting_ready_ && !ready_event_.pending()) start_ready_wait();
  if (calibrating_ && !calibration_event_.pending()) start_calibration_run();
  kick();
}

// --- conversion engine ------------------------------------------------------------------

void Adc::kick() {
  // One conversion runs at a time, and the never-ends fault blocks new ones.
  if (busy_ || never_ends_) return;
  // Injected conversions go first; a regular sequence waits for them to end.
  if (cr(cr::JADSTART) && !(injected_context_ & jsqr::JEXTEN)) {
    begin({true, injected_rank_, injected_channel(injected_rank_)});
  } else if (cr(cr::ADSTART) && !cfgr(cfgr::EXTEN)) {
    // With a hardware trigger selected the converter waits for it; no trigger is wired here.
    begin({false, regular_rank_, regular_channel(regular_rank_)});
  }
}

// Both events are timed from the same start, so sampling always ends before the conversion does.
// sampled_ is cleared so a missing sample converts as 0.
void Adc::begin(const Step& step) {
  const std::uint64_t hz = checked_clock("conversion started");
  if (hz == 0) return;
  busy_ = true;
  current_ = step;
  sampled_.reset();
  const unsigned bits = adc_sample::resolution_bits((peek(CFGR) & cfgr::RES) >> cfgr::RES_SHIFT);
  const std::uint32_t sampling = adc_sample::kSamplingHalfCycles[sampling_field(step.channel)];
  const std::uint32_t total = sampling + adc_sample::conversion_half_cycles(bits);
  const Picos start = scheduler_.now();
  sample_event_.schedule_at(start + adc_sample::half_cycles_time(sampling, hz), [this] { end_sampling(); });
  end_event_.schedule_at(start + adc_sample::half_cycles_time(total, hz), [this] { end_conversion(); });
}

void Adc::end_sampling() {
  // The hold capacitor is disconnected here: this is the voltage that gets converted.
  sampled_ = sample_input(current_.channel);
  if (!current_.injected) set_flags(isr::EOSMP);
}

// A lower-resolution code is shifted to 12 bits for the watchdogs; for example an 8-bit 0x80
// becomes 0x800.
void Adc::end_conversion() {
  busy_ = false;
  ++conversions_;
  const unsigned bits = adc_sample::resolution_bits((peek(CFGR) & cfgr::RES) >> cfgr::RES_SHIFT);
  const std::uint32_t code = adc_sample::code_of(sampled_.value_or(0.0), vref_, bits);
  last_code_ = code;
  const std::uint16_t data =
      adc_sample::data_register(code, bits, cfgr(cfgr::ALIGN), offset_for(current_.channel));
  watchdogs(current_.channel, code << (kFullBits - bits), current_.injected);

  std::uint32_t flags = 0;
  if (current_.injected) {
    // JDRx is picked by rank; JL's two bits limit the rank to 0 through 3.
    reg(JDR1 + 4 * current_.rank).value = data;
    flags |= isr::JEOC;
    if (++injected_rank_ >= injected_length()) {
      flags |= isr::JEOS;
      injected_rank_ = 0;
      reg(CR).value &= ~cr::JADSTART;
    }
  } else {
    // EOC still set means software never read the previous result, so OVR is raised.
    const bool unread = (peek(ISR) & isr::EOC) != 0;
    if (unread) flags |= isr::OVR;
    // OVRMOD = 0 keeps the unread result and drops the new one.
    if (!unread || cfgr(cfgr::OVRMOD)) reg(DR).value = data;
    flags |= isr::EOC;
    if (++regular_rank_ >= regular_length()) {
      flags |= isr::EOS;
      regular_rank_ = 0;
      // With CONT set, ADSTART stays and the rank wraps to 0, so kick begins the sequence again.
      if (!cfgr(cfgr::CONT)) reg(CR).value &= ~cr::ADSTART;
    }
  }
  set_flags(flags);
  kick();
}

// An unknown channel is reported every time; the short-circuit keeps it from indexing
// input_reported_.
std::optional<double> Adc::sample_input(unsigned channel) {
  const bool known = channel >= 1 && channel <= kLastChannel;
  const std::optional<double> volts = known && inputs_[channel] ? inputs_[channel]() : std::nullopt;
  if (!volts) {
    // Reported once until the input becomes valid again, so a polling loop does not flood the log.
    if (!known || !input_reported_[channel])
      report("converting channel " + std::to_string(channel) +
             " whose pin is not analog (no voltage on it); converted as 0");
    if (known) input_reported_[channel] = true;
    return std::nullopt;
  }
  input_reported_[channel] = false;
  return volts;
}

// AWD1 is enabled by JAWD1EN for injected and AWD1EN for regular conversions. AWD1SGL restricts it
// to the AWD1CH channel. A flag is raised when the code falls outside [low, high].
void Adc::watchdogs(unsigned channel, std::uint32_t code12, bool injected) {
  std::uint32_t flags = 0;
  const std::uint32_t c = peek(CFGR);
  const bool awd1_on = (c & (injected ? cfgr::JAWD1EN : cfgr::AWD1EN)) != 0;
  const bool awd1_channel = !(c & cfgr::AWD1SGL) || ((c & cfgr::AWD1CH) >> cfgr::AWD1CH_SHIFT) == channel;
  if (awd1_on && awd1_channel) {
    const std::uint32_t tr = peek(TR1);
    if (code12 < (tr & kTr1Threshold) || code12 > ((tr >> kHighThresholdShift) & kTr1Threshold))
      flags |= isr::AWD1;
  }
  // For example, 0xABC compares as 0xAB against the 8-bit limits.
  const std::uint32_t code8 = code12 >> kEightBitWatchdogShift;
  const struct {
    std::uint32_t config, thresholds, flag;
  } narrow[] = {{AWD2CR, TR2, isr::AWD2}, {AWD3CR, TR3, isr::AWD3}};
  for (const auto& w : narrow) {
    // AWD2CR and AWD3CR select channels by bitmask; the range check keeps the shift within 32
    // bits.
    if (channel > kLastChannel || !(peek(w.config) & (1u << channel))) continue;
    const std::uint32_t tr = peek(w.thresholds);
    if (code8 < (tr & kTr23Threshold) || code8 > ((tr >> kHighThresholdShift) & kTr23Threshold)) flags |= w.flag;
  }
  if (flags) set_flags(flags);
}

// Flags are only ever ORed in here, never cleared.
void Adc::set_flags(std::uint32_t bits) {
  reg(ISR).value |= bits;
  update_irq();
}

// The line is active while any flag that IER enables is set.
void Adc::update_irq() { irq_.set((peek(ISR) & peek(IER) & isr::ALL) != 0); }

// L counts from zero: L = 0 means a one-conversion sequence.
unsigned Adc::regular_length() const { return (peek(SQR1) & sqr1::L) + 1; }

unsigned Adc::injected_length() const { return (injected_context_ & jsqr::JL) + 1; }

// Rank 0 is SQR1's slot 1 at bit 6; rank 3 is at bit 24. Rank 4 moves to SQR2 at bit 0.
unsigned Adc::regular_channel(unsigned rank) const {
  // SQ1..SQ4 follow L in SQR1; SQR2..SQR4 hold five, five and two more.
  const unsigned position = rank + 1;
  const std::uint32_t value = peek(SQR1 + 4 * (position / kSqSlotsPerRegister));
  return (value >> (kSqFieldBits * (position % kSqSlotsPerRegister))) & kChannelMask;
}

unsigned Adc::injected_channel(unsigned rank) const {
  // JSQ1 starts at bit 8, with each later rank 6 bits higher.
  return (injected_context_ >> (kJsqFirstShift + kSqFieldBits * rank)) & kChannelMask;
}

// Channel 9 reads SMPR1 bits 27 to 29 and channel 10 reads SMPR2 bits 0 to 2; a channel past 18
// gets field 0.
unsigned Adc::sampling_field(unsigned channel) const {
  if (channel < kSmpr2FirstChannel) return (peek(SMPR1) >> (kSmpBits * channel)) & kSmpMask;
  if (channel <= kLastChannel) return (peek(SMPR2) >> (kSmpBits * (channel - kSmpr2FirstChannel))) & kSmpMask;
  return 0;
}

// The first enabled OFRx naming the channel wins.
std::optional<std::uint32_t> Adc::offset_for(unsigned channel) const {
  for (unsigned i = 0; i < kOffsetRegisters; ++i) {
    const std::uint32_t o = peek(OFR1 + 4 * i);
    if ((o & ofr::EN) && ((o & ofr::CH) >> ofr::CH_SHIFT) == channel) return o & ofr::OFFSET;
  }
  return std::nullopt;
}

}  // namespace torval::sim::chip
