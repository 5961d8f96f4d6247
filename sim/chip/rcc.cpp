#include "chip/rcc.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace torval::sim::chip {

namespace {
using namespace rcc;
using Gate = ClockTree::Gate;

constexpr std::uint32_t kCirFlags = cir::LSIRDYF | cir::LSERDYF | cir::HSIRDYF | cir::HSERDYF | cir::PLLRDYF;
constexpr std::uint32_t kCirEnables = kCirFlags << cir::IE_SHIFT;
constexpr std::uint32_t kCirClearable = kCirFlags | cir::CSSF;
constexpr std::uint32_t kBdcrReset = bdcr::LSEDRV;  // strongest LSE drive after a backup-domain reset
constexpr std::uint32_t kBdcrWritable = bdcr::LSEON | bdcr::LSEBYP | bdcr::LSEDRV | bdcr::RTCSEL | bdcr::RTCEN | bdcr::BDRST;

constexpr unsigned kPllSrcHsiHalf = 0;
constexpr unsigned kPllSrcHsiPrediv = 1;
constexpr unsigned kPllSrcHseReserved = 3;
constexpr unsigned kHsiHalfDivider = 2;
constexpr unsigned kPllMulMax = 16;
constexpr unsigned kPllMulOffset = 2;  // PLLMUL code 0 multiplies by 2
constexpr std::uint32_t kSwReserved = 3;

constexpr std::uint64_t kPllInMinHz = 1'000'000;
constexpr std::uint64_t kPllInMaxHz = 24'000'000;
constexpr std::uint64_t kPllOutMinHz = 16'000'000;
constexpr std::uint64_t kPllOutMaxHz = 72'000'000;
constexpr std::uint64_t kSysclkMaxHz = 72'000'000;
constexpr std::uint64_t kApb1MaxHz = 36'000'000;
constexpr std::uint64_t kApb2MaxHz = 72'000'000;
constexpr std::uint64_t kAdcMaxHz = 72'000'000;

constexpr std::array<unsigned, 8> kAhbDividers = {2, 4, 8, 16, 64, 128, 256, 512};  // HPRE 1000 .. 1111
constexpr unsigned kHpreDivides = 0x8;
constexpr unsigned kPpreDivides = 0x4;
// ADCxPRES 10000 .. 11011 divide the PLL clock; codes above 11011 also divide by 256.
constexpr std::array<unsigned, 16> kAdcDividers = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256, 256, 256, 256, 256};
constexpr unsigned kAdcPresEnable = 0x10;

struct GateBits {
  Gate gate;
  std::uint32_t enable_reg;
  std::uint32_t reset_reg;
  std::uint32_t bit;
};
constexpr std::uint32_t kIopBit(unsigned port) { return ahbenr::IOPAEN << port; }
constexpr std::array<GateBits, 13> kGates = {{
    {Gate::GPIOA, AHBENR, AHBRSTR, kIopBit(0)},
    {Gate::GPIOB, AHBENR, AHBRSTR, kIopBit(1)},
    {Gate::GPIOC, AHBENR, AHBRSTR, kIopBit(2)},
    {Gate::GPIOD, AHBENR, AHBRSTR, kIopBit(3)},
    {Gate::GPIOE, AHBENR, AHBRSTR, kIopBit(4)},
    {Gate::GPIOF, AHBENR, AHBRSTR, kIopBit(5)},
    {Gate::SYSCFG, APB2ENR, APB2RSTR, apb2enr::SYSCFGEN},
    {Gate::PWR, APB1ENR, APB1RSTR, apb1enr::PWREN},
    {Gate::USART2, APB1ENR, APB1RSTR, apb1enr::USART2EN},
    {Gate::SPI1, APB2ENR, APB2RSTR, apb2enr::SPI1EN},
    {Gate::TIM1, APB2ENR, APB2RSTR, apb2enr::TIM1EN},
    {Gate::ADC12, AHBENR, AHBRSTR, ahbenr::ADC12EN},
    {Gate::ADC34, AHBENR, AHBRSTR, ahbenr::ADC34EN},
}};

constexpr bool gates_in_order() {
  for (std::size_t i = 0; i < kGates.size(); ++i)
    if (static_cast<std::size_t>(kGates[i].gate) != i) return false;
  return true;
}
static_assert(gates_in_order(), "Rcc::enabled indexes kGates by gate");

const char* source_name(SysclkSource s) {
  switch (s) {
    case SysclkSource::Hsi: return "HSI";
    case SysclkSource::Hse: return "HSE";
    case SysclkSource::Pll: return "PLL";
  }
  return "?";
}

std::uint32_t merge(std::uint32_t old, std::uint32_t written, std::uint32_t mask) {
  return (old & ~mask) | (written & mask);
}

unsigned adc_divider(std::uint32_t pres) { return kAdcDividers[pres & (kAdcPresEnable - 1)]; }
}  // namespace

Rcc::Rcc(Scheduler& scheduler, const FlashInterface& flash)
    : RegisterBlock("RCC"),
      Unassigned<RccLinks>({scheduler, flash}),
      hsi_event_(scheduler),
      hse_event_(scheduler),
      pll_event_(scheduler),
      lsi_event_(scheduler),
      lse_event_(scheduler),
      switch_event_(scheduler) {
  declare_registers();
  refresh_gates();
  last_ = compute();
}

void Rcc::add_reset_register(std::uint32_t offset, const char* name, std::uint32_t writable) {
  add(offset, name, 0, writable).after_write = [this](Reg& r, std::uint32_t previous) {
    const std::uint32_t asserted = r.value & ~previous;
    for (const auto& g : kGates)
      if (g.reset_reg == r.offset && (asserted & g.bit))
        peripheral_resets_.emit(g.gate);
  };
}

void Rcc::reset() {
  for (PendingEvent* e : {&hsi_event_, &hse_event_, &pll_event_, &lsi_event_, &lse_event_, &switch_event_}) e->cancel();
  RegisterBlock::reset();
  refresh_gates();
  update_irq_line();
  settle();
}

void Rcc::record(const std::string& what) {
  if (bus_) bus_->violation(name(), what);
}

// ---- Frequencies ----------------------------------------------------------------------

bool Rcc::hsi_ready() const { return peek(CR) & cr::HSIRDY; }
bool Rcc::hse_ready() const { return peek(CR) & cr::HSERDY; }
bool Rcc::pll_ready() const { return peek(CR) & cr::PLLRDY; }
bool Rcc::lsi_ready() const { return peek(CSR) & csr::LSIRDY; }
bool Rcc::lse_ready() const { return peek(BDCR) & bdcr::LSERDY; }

SysclkSource Rcc::sysclk_source() const {
  return static_cast<SysclkSource>((peek(CFGR) & cfgr::SWS) >> cfgr::SWS_SHIFT);
}
unsigned Rcc::pll_source() const { return (peek(CFGR) & cfgr::PLLSRC) >> cfgr::PLLSRC_SHIFT; }
unsigned Rcc::pll_multiplier() const {
  return std::min(((peek(CFGR) & cfgr::PLLMUL) >> cfgr::PLLMUL_SHIFT) + kPllMulOffset, kPllMulMax);
}
unsigned Rcc::prediv() const { return (peek(CFGR2) & cfgr2::PREDIV) + 1; }
unsigned Rcc::hsi_trim() const { return (peek(CR) & cr::HSITRIM) >> cr::HSITRIM_SHIFT; }

unsigned Rcc::ahb_divider() const {
  const unsigned code = (peek(CFGR) & cfgr::HPRE) >> cfgr::HPRE_SHIFT;
  return code & kHpreDivides ? kAhbDividers[code & (kHpreDivides - 1)] : 1;
}
unsigned Rcc::apb1_divider() const {
  const unsigned code = (peek(CFGR) & cfgr::PPRE1) >> cfgr::PPRE1_SHIFT;
  return code & kPpreDivides ? 2u << (code & (kPpreDivides - 1)) : 1;
}
unsigned Rcc::apb2_divider() const {
  const unsigned code = (peek(CFGR) & cfgr::PPRE2) >> cfgr::PPRE2_SHIFT;
  return code & kPpreDivides ? 2u << (code & (kPpreDivides - 1)) : 1;
}

std::uint64_t Rcc::pll_input_nominal_hz() const {
  switch (pll_source()) {
    case kPllSrcHsiHalf: return kHsiHz / kHsiHalfDivider;
    case kPllSrcHsiPrediv: return kHsiHz / prediv();
    default: return hse_source_hz_ / prediv();
  }
}

std::uint64_t Rcc::pll_input_hz() const {
  const bool running = pll_source() == kPllSrcHsiHalf || pll_source() == kPllSrcHsiPrediv ? hsi_ready() : hse_ready();
  return running ? pll_input_nominal_hz() : 0;
}

std::uint64_t Rcc::pll_hz() const { return pll_ready() ? pll_input_hz() * pll_multiplier() : 0; }

std::uint64_t Rcc::source_hz(SysclkSource source) const {
  switch (source) {
    case SysclkSource::Hsi: return kHsiHz;
    case SysclkSource::Hse: return hse_source_hz_;
    case SysclkSource::Pll: return pll_input_nominal_hz() * pll_multiplier();
  }
  return 0;
}

bool Rcc::source_ready(SysclkSource source) const {
  switch (source) {
    case SysclkSource::Hsi: return hsi_ready();
    case SysclkSource::Hse: return hse_ready();
    case SysclkSource::Pll: return pll_ready();
  }
  return false;
}

Rcc::Frequencies Rcc::compute() const {
  Frequencies f;
  switch (sysclk_source()) {
    case SysclkSource::Hsi: f.sysclk = hsi_ready() ? kHsiHz : 0; break;
    case SysclkSource::Hse: f.sysclk = hse_ready() ? hse_source_hz_ : 0; break;
    case SysclkSource::Pll: f.sysclk = pll_hz(); break;
  }
  f.hclk = f.sysclk / ahb_divider();
  f.pclk1 = f.hclk / apb1_divider();
  f.pclk2 = f.hclk / apb2_divider();
  const std::uint32_t sel = peek(CFGR3);
  // Timers on a divided APB bus run at twice its clock; TIM1 may instead take the PLL's VCO (2 x PLL).
  f.tim1 = (sel & cfgr3::TIM1SW) ? 2 * pll_hz() : (apb2_divider() == 1 ? f.pclk2 : 2 * f.pclk2);
  switch ((sel & cfgr3::USART2SW) >> cfgr3::USART2SW_SHIFT) {
    case 0: f.usart2 = f.pclk1; break;
    case 1: f.usart2 = f.sysclk; break;
    case 2: f.usart2 = lse_ready() ? lse_source_hz_ : 0; break;
    default: f.usart2 = hsi_ready() ? kHsiHz : 0; break;
  }
  const std::uint32_t presc = peek(CFGR2);
  const unsigned adc12 = (presc & cfgr2::ADC12PRES) >> cfgr2::ADC12PRES_SHIFT;
  const unsigned adc34 = (presc & cfgr2::ADC34PRES) >> cfgr2::ADC34PRES_SHIFT;
  f.adc12 = adc12 & kAdcPresEnable ? pll_hz() / adc_divider(adc12) : 0;
  f.adc34 = adc34 & kAdcPresEnable ? pll_hz() / adc_divider(adc34) : 0;
  return f;
}

// Every register write and every oscillator or switch event ends in settle(), so the tree
// computed there is the one the registers show.
std::uint64_t Rcc::sysclk_hz() const { return last_.sysclk; }
std::uint64_t Rcc::hclk_hz() const { return last_.hclk; }
std::uint64_t Rcc::pclk1_hz() const { return last_.pclk1; }
std::uint64_t Rcc::pclk2_hz() const { return last_.pclk2; }
std::uint64_t Rcc::tim1_hz() const { return last_.tim1; }
std::uint64_t Rcc::usart2_hz() const { return last_.usart2; }
std::uint64_t Rcc::adc12_hz() const { return last_.adc12; }
std::uint64_t Rcc::adc34_hz() const { return last_.adc34; }

void Rcc::set_hse_hz(std::uint64_t hz) {
  hse_source_hz_ = hz;
  settle();
}

void Rcc::set_lse_hz(std::uint64_t hz) {
  lse_source_hz_ = hz;
  settle();
}

bool Rcc::enabled(Gate gate) const {
  // Asked on every access to a gated block: kept as one bit per gate, in the order of the gates.
  const auto i = static_cast<unsigned>(gate);
  return i < kGates.size() && ((gates_on_ >> i) & 1u);
}

void Rcc::refresh_gates() {
  std::uint32_t on = 0;
  for (std::size_t i = 0; i < kGates.size(); ++i)
    if (peek(kGates[i].enable_reg) & kGates[i].bit) on |= 1u << i;
  gates_on_ = on;
}

void Rcc::settle() {
  const Frequencies now = compute();
  if (now == last_) return;
  const Frequencies before = last_;
  last_ = now;
  check_limits(before, now);
  notify();
}

void Rcc::check_limits(const Frequencies& before, const Frequencies& now) {
  if (now.sysclk != before.sysclk && now.sysclk > kSysclkMaxHz)
    record("SYSCLK " + frequency_text(now.sysclk) + " above the 72 MHz maximum");
  // Code fetched with too few wait states is garbage on the silicon: the latency must be
  // raised before HCLK goes up.
  if (now.hclk != before.hclk && flash_.latency() < flash::required_latency(now.hclk))
    record("flash latency " + std::to_string(flash_.latency()) + " too low for HCLK " + frequency_text(now.hclk));
  if (now.pclk1 != before.pclk1 && now.pclk1 > kApb1MaxHz)
    record("APB1 clock " + frequency_text(now.pclk1) + " above the 36 MHz maximum");
  if (now.pclk2 != before.pclk2 && now.pclk2 > kApb2MaxHz)
    record("APB2 clock " + frequency_text(now.pclk2) + " above the 72 MHz maximum");
  if (now.adc12 != before.adc12 && now.adc12 > kAdcMaxHz)
    record("ADC12 clock " + frequency_text(now.adc12) + " above the 72 MHz maximum");
  if (now.adc34 != before.adc34 && now.adc34 > kAdcMaxHz)
    record("ADC34 clock " + frequency_text(now.adc34) + " above the 72 MHz maximum");
}

// ---- Oscillators and PLL --------------------------------------------------------------

bool Rcc::hsi_in_use() const {
  const SysclkSource s = sysclk_source();
  return s == SysclkSource::Hsi ||
         (s == SysclkSource::Pll && (pll_source() == kPllSrcHsiHalf || pll_source() == kPllSrcHsiPrediv));
}

bool Rcc::hse_in_use() const {
  const SysclkSource s = sysclk_source();
  return s == SysclkSource::Hse || (s == SysclkSource::Pll && pll_source() > kPllSrcHsiPrediv);
}

void Rcc::start_pll() {
  check_pll_configuration();
  if (pll_ready()) pll_event_.cancel();  // switched back on before it had stopped: still locked
  maybe_start_pll_lock();
}

void Rcc::start_hsi() {
  if (hsi_ready()) {
    hsi_event_.cancel();  // a stop still in progress is called off
    return;
  }
  hsi_event_.schedule(kHsiStartup, [this] {
    reg(CR).value |= cr::HSIRDY;
    ready(Oscillator::Hsi);
  });
}

void Rcc::stop_hsi() {
  hsi_event_.schedule(kStopCycles * period_of(kHsiHz), [this] {
    reg(CR).value &= ~cr::HSIRDY;
    stopped(Oscillator::Hsi);
  });
}

void Rcc::start_hse() {
  if (hse_ready()) {
    hse_event_.cancel();
    return;
  }
  hse_event_.cancel();
  if (hse_source_hz_ == 0) return;  // nothing on OSC_IN: HSERDY never sets
  // An external clock (bypass) needs no crystal start-up.
  const Picos delay = (peek(CR) & cr::HSEBYP) ? kStopCycles * period_of(hse_source_hz_) : kHseStartup;
  hse_event_.schedule(delay, [this] {
    reg(CR).value |= cr::HSERDY;
    ready(Oscillator::Hse);
  });
}

void Rcc::stop_hse() {
  hse_event_.schedule(kStopCycles * period_of(hse_source_hz_), [this] {
    reg(CR).value &= ~cr::HSERDY;
    stopped(Oscillator::Hse);
  });
}

void Rcc::check_pll_configuration() {
  if (pll_source() == kPllSrcHseReserved) record("PLLSRC value 11 is reserved");
  const std::uint64_t in = pll_input_nominal_hz();
  const std::uint64_t out = in * pll_multiplier();
  if (in < kPllInMinHz || in > kPllInMaxHz)
    record("PLL input " + frequency_text(in) + " outside the 1 MHz to 24 MHz range");
  if (out > kPllOutMaxHz) record("PLL output " + frequency_text(out) + " above the 72 MHz maximum");
  if (out < kPllOutMinHz) record("PLL output " + frequency_text(out) + " below the 16 MHz minimum");
}

void Rcc::maybe_start_pll_lock() {
  if (!(peek(CR) & cr::PLLON) || pll_ready() || pll_event_.pending() || pll_never_locks_) return;
  if (pll_input_hz() == 0) return;  // locks once its input oscillator runs
  pll_event_.schedule(kPllLockTime, [this] {
    reg(CR).value |= cr::PLLRDY;
    ready(Oscillator::Pll);
  });
}

void Rcc::stop_pll() {
  const std::uint64_t in = pll_input_nominal_hz();
  pll_event_.schedule(in ? kStopCycles * period_of(in) : 0, [this] {
    reg(CR).value &= ~cr::PLLRDY;
    stopped(Oscillator::Pll);
  });
}

void Rcc::ready(Oscillator osc) {
  static constexpr std::array<std::uint32_t, 5> kFlag = {cir::HSIRDYF, cir::HSERDYF, cir::PLLRDYF, cir::LSIRDYF,
                                                         cir::LSERDYF};
  const std::uint32_t flag = kFlag[static_cast<unsigned>(osc)];
  Reg& cir_reg = reg(CIR);
  if (cir_reg.value & (flag << cir::IE_SHIFT)) {
    cir_reg.value |= flag;
    update_irq_line();
  }
  maybe_start_pll_lock();
  // A switch requested before its target was ready goes ahead now.
  const auto wanted = static_cast<SysclkSource>(peek(CFGR) & cfgr::SW);
  if (wanted != sysclk_source() && static_cast<std::uint32_t>(wanted) != kSwReserved && source_ready(wanted) &&
      !switch_event_.pending())
    begin_switch(wanted);
  settle();
}

void Rcc::stopped(Oscillator osc) {
  // The PLL loses lock when its input oscillator stops; it relocks when the input returns.
  const bool feeds_pll = osc == Oscillator::Hsi ? pll_source() <= kPllSrcHsiPrediv
                         : osc == Oscillator::Hse ? pll_source() > kPllSrcHsiPrediv
                                                  : false;
  if (feeds_pll) {
    pll_event_.cancel();
    reg(CR).value &= ~cr::PLLRDY;
  }
  maybe_start_pll_lock();  // PLLON set again while it was stopping
  settle();
}

// ---- Clock switch and configuration ---------------------------------------------------

void Rcc::request_switch() {
  switch_event_.cancel();
  const std::uint32_t code = peek(CFGR) & cfgr::SW;
  if (code == kSwReserved) {
    record("SW value 11 is not allowed (no switch)");
    return;
  }
  const auto target = static_cast<SysclkSource>(code);
  if (target == sysclk_source()) return;
  if (!source_ready(target)) {
    record(std::string("SW selects ") + source_name(target) + " while it is not ready (no switch until it is)");
    return;
  }
  begin_switch(target);
}

void Rcc::begin_switch(SysclkSource target) {
  if (switch_stuck_) return;
  switch_event_.schedule(kClockSwitchCycles * period_of(source_hz(target)), [this, target] {
    Reg& cfg = reg(CFGR);
    if ((cfg.value & cfgr::SW) != static_cast<std::uint32_t>(target) || !source_ready(target)) return;
    cfg.value = merge(cfg.value, static_cast<std::uint32_t>(target) << cfgr::SWS_SHIFT, cfgr::SWS);
    settle();
  });
}

// ---- Interrupt flags, backup domain, status -------------------------------------------

void Rcc::write_cir(Reg& r, std::uint32_t written, std::uint32_t lanes) {
  const std::uint32_t w = written & lanes;
  r.value = merge(r.value, written, kCirEnables & lanes);
  r.value &= ~((w >> cir::CLEAR_SHIFT) & kCirClearable);
  update_irq_line();
}

void Rcc::update_irq_line() {
  const std::uint32_t cir_value = peek(CIR);
  irq_line_.set((cir_value & (cir_value >> cir::IE_SHIFT) & kCirFlags) != 0);
}

void Rcc::write_bdcr(Reg& r, std::uint32_t written, std::uint32_t lanes) {
  if (!backup_writable_ || !backup_writable_()) {
    record("BDCR written while the backup domain is write-protected (PWR_CR.DBP = 0): ignored");
    return;
  }
  std::uint32_t next = merge(r.value, written, kBdcrWritable & lanes);
  if ((next & bdcr::BDRST)) {
    lse_event_.cancel();
    r.value = kBdcrReset | bdcr::BDRST;  // the whole domain is held in reset
    settle();
    return;
  }
  if (((next ^ r.value) & bdcr::RTCSEL) && (r.value & bdcr::RTCSEL)) {
    next = merge(next, r.value, bdcr::RTCSEL);
    record("RTCSEL changed after a source was selected (only a backup-domain reset frees it)");
  }
  if (((next ^ r.value) & bdcr::LSEBYP) && (r.value & bdcr::LSEON)) {
    next = merge(next, r.value, bdcr::LSEBYP);
    record("LSEBYP changed while LSE is on (ignored)");
  }
  const std::uint32_t on = next & ~r.value;
  const std::uint32_t off = r.value & ~next;
  r.value = next;
  if ((on & bdcr::LSEON) && lse_source_hz_ && !lse_ready())
    lse_event_.schedule(kLseStartup, [this] {
      reg(BDCR).value |= bdcr::LSERDY;
      ready(Oscillator::Lse);
    });
  if (off & bdcr::LSEON) {
    lse_event_.cancel();
    r.value &= ~bdcr::LSERDY;
  }
  settle();
}

void Rcc::start_lsi() {
  if (lsi_ready()) return;
  lsi_event_.schedule(kLsiStartup, [this] {
    reg(CSR).value |= csr::LSIRDY;
    ready(Oscillator::Lsi);
  });
}

void Rcc::stop_lsi() {
  lsi_event_.schedule(kStopCycles * period_of(kLsiHz), [this] {
    reg(CSR).value &= ~csr::LSIRDY;
    stopped(Oscillator::Lsi);
  });
}

}  // namespace torval::sim::chip
