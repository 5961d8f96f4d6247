// The RCC's register map, field by field as the reference manual lists it.
#include "chip/rcc.hpp"

namespace torval::sim::chip {

namespace {
using namespace rcc;

// Mid-scale factory calibration; the firmware never reads it.
constexpr std::uint32_t kFactoryHsiCal = 0x80;
// Mid-range of the 5-bit HSITRIM field (0 to 31).
constexpr std::uint32_t kDefaultHsiTrim = 16;
// At power-on the HSI is both enabled and ready, because SW reads 0 (HSI) after reset and the
// system must have a running clock from the start.
constexpr std::uint32_t kCrReset =
    cr::HSION | cr::HSIRDY | (kDefaultHsiTrim << cr::HSITRIM_SHIFT) | (kFactoryHsiCal << cr::HSICAL_SHIFT);
// CFGR2 and CFGR each hold a copy of this bit. The PLLXTPRE on_change handler and the CFGR2
// after_write keep the two copies equal.
constexpr std::uint32_t kPrediv0 = 1u;  // PREDIV[0] is also CFGR.PLLXTPRE

// Enable and reset bits that exist on this device.
constexpr std::uint32_t kAhbEnWritable = 0x31FF0077;
constexpr std::uint32_t kAhbRstWritable = 0x31FF0020;
constexpr std::uint32_t kApb2Writable = 0x0017F801;
constexpr std::uint32_t kApb1Writable = 0x76FEC837;
// SRAM and the flash interface are clocked out of reset, so the core can fetch and use RAM before
// software opens any gate.
constexpr std::uint32_t kAhbEnReset = ahbenr::SRAMEN | ahbenr::FLITFEN;

constexpr std::uint32_t kBdcrReset = bdcr::LSEDRV;  // strongest LSE drive after a backup-domain reset
constexpr std::uint32_t kCsrReset = csr::PORRSTF | csr::PINRSTF;  // a power-on reset also pulls NRST
constexpr std::uint32_t kCsrResetFlags = 0xFE800000;              // bits 23 and 25-31
}  // namespace

// Each lock pairs a predicate on the current register state with the message reported when a write
// to a guarded field is refused.
void Rcc::declare_locks() {
  // The predicate needs HSION set, so only clearing HSION is blocked. Setting it while it is
  // already off is never refused.
  hsi_lock_ = {[this] { return (peek(CR) & cr::HSION) && hsi_in_use(); },
               "HSION cleared while HSI clocks the system (ignored)"};
  hse_lock_ = {[this] { return (peek(CR) & cr::HSEON) && hse_in_use(); },
               "HSEON cleared while HSE clocks the system (ignored)"};
  pll_lock_ = {[this] { return (peek(CR) & cr::PLLON) && sysclk_source() == SysclkSource::Pll; },
               "PLLON cleared while the PLL clocks the system (ignored)"};
  // HSERDY is included so that HSEBYP stays locked after HSEON is cleared, until the HSE has
  // actually stopped and its ready flag has dropped.
  bypass_lock_ = {[this] { return (peek(CR) & (cr::HSEON | cr::HSERDY)) != 0; }, "HSEBYP changed while HSE is on (ignored)"};
  // This looks only at PLLON, not PLLRDY, so the configuration may be written again as soon as
  // PLLON is cleared.
  pll_config_lock_ = {[this] { return (peek(CR) & cr::PLLON) != 0; },
                      "PLL configuration in CFGR written while the PLL is on (ignored)"};
  prediv_lock_ = {[this] { return (peek(CR) & cr::PLLON) != 0; }, "PREDIV written while the PLL is on (ignored)"};
}

// The fields keep pointers to the lock members, so the locks are filled in before any field refers
// to them.
void Rcc::declare_registers() {
  declare_locks();
  const Field read_only{.access = Access::ReadOnly};
  add(CR, "CR", kCrReset,
      {field("HSION", cr::HSION, {.locked_while = &hsi_lock_, .on_change = [this](std::uint32_t, std::uint32_t on) {
                                    // `on` is the field's new value: nonzero starts the HSI and
                                    // zero stops it. Readiness then follows later in virtual time.
                                    on ? start_hsi() : stop_hsi();
                                  }}),
       field("HSIRDY", cr::HSIRDY, read_only), field("HSITRIM", cr::HSITRIM), field("HSICAL", cr::HSICAL, read_only),
       field("HSEON", cr::HSEON, {.locked_while = &hse_lock_, .on_change = [this](std::uint32_t, std::uint32_t on) {
                                    on ? start_hse() : stop_hse();
                                  }}),
       field("HSERDY", cr::HSERDY, read_only), field("HSEBYP", cr::HSEBYP, {.locked_while = &bypass_lock_}),
       field("CSSON", cr::CSSON),
       field("PLLON", cr::PLLON, {.locked_while = &pll_lock_, .on_change = [this](std::uint32_t, std::uint32_t on) {
                                    on ? start_pll() : stop_pll();
                                  }}),
       field("PLLRDY", cr::PLLRDY, read_only)})
      .after_write = [this](Reg&, std::uint32_t) { settle(); };

  // PLLSRC and PLLMUL share this lock. PLLXTPRE is written out separately because it also needs an
  // on_change handler.
  const Field pll_config{.locked_while = &pll_config_lock_};
  add(CFGR, "CFGR", 0,
      {field("SW", cfgr::SW), field("SWS", cfgr::SWS, read_only), field("HPRE", cfgr::HPRE),
       field("PPRE1", cfgr::PPRE1), field("PPRE2", cfgr::PPRE2), field("PLLSRC", cfgr::PLLSRC, pll_config),
       field("PLLXTPRE", cfgr::PLLXTPRE,
             {.locked_while = &pll_config_lock_,
              .on_change = [this](std::uint32_t, std::uint32_t on) {
                // CFGR2's value is written directly, so CFGR2's after_write and its PREDIV lock
                // are not run. The pll_config lock has already applied the same PLLON condition.
                Reg& div = reg(CFGR2);
                div.value = (div.value & ~kPrediv0) | (on ? kPrediv0 : 0);
              }}),
       field("PLLMUL", cfgr::PLLMUL, pll_config), field("USBPRE", cfgr::USBPRE), field("I2SSRC", cfgr::I2SSRC),
       field("MCO", cfgr::MCO), field("MCOPRE", cfgr::MCOPRE), field("PLLNODIV", cfgr::PLLNODIV)})
      .after_write = [this](Reg& r, std::uint32_t before) {
    // Only a real change of SW starts a switch. For example, rewriting SW=2 while SW already holds
    // 2 does nothing, but going from 0 to 2 calls request_switch().
    if ((r.value ^ before) & cfgr::SW) request_switch();
    settle();
  };

  // CIR has no declared fields. Its ready flags, enables and clear bits are handled entirely by
  // write_cir().
  add(CIR, "CIR").on_write = [this](Reg& r, std::uint32_t w, std::uint32_t l) { write_cir(r, w, l); };
  add_reset_register(APB2RSTR, "APB2RSTR", kApb2Writable);
  add_reset_register(APB1RSTR, "APB1RSTR", kApb1Writable);
  // A gate is a clock too: peripherals re-time themselves when theirs opens or closes.
  auto gate_changed = [this](Reg& r, std::uint32_t previous) {
    // An unchanged write returns early, so listeners are not woken needlessly.
    if (r.value == previous) return;
    // The gates are refreshed before notify(), so listeners that call enabled() see the new state.
    refresh_gates();
    notify();
  };
  add(AHBENR, "AHBENR", kAhbEnReset, kAhbEnWritable).after_write = gate_changed;
  add(APB2ENR, "APB2ENR", 0, kApb2Writable).after_write = gate_changed;
  add(APB1ENR, "APB1ENR", 0, kApb1Writable).after_write = gate_changed;
  // write_bdcr() decides what a BDCR write may change, including the backup-domain write
  // protection.
  add(BDCR, "BDCR", kBdcrReset).on_write = [this](Reg& r, std::uint32_t w, std::uint32_t l) { write_bdcr(r, w, l); };

  // LSION starts or stops the LSI, in the same way HSION does in CR.
  add(CSR, "CSR", kCsrReset,
      {field("LSION", csr::LSION, {.on_change = [this](std::uint32_t, std::uint32_t on) { on ? start_lsi() : stop_lsi(); }}),
       field("LSIRDY", csr::LSIRDY, read_only), field("V18PWRRSTF", 1u << 23, read_only),
       field("RMVF", csr::RMVF, {.access = Access::SetOnly}), field("OBLRSTF", 1u << 25, read_only),
       field("PINRSTF", csr::PINRSTF, read_only), field("PORRSTF", csr::PORRSTF, read_only),
       field("SFTRSTF", 1u << 28, read_only), field("IWDGRSTF", 1u << 29, read_only),
       field("WWDGRSTF", 1u << 30, read_only), field("LPWRRSTF", 1u << 31, read_only)})
      .after_write = [](Reg& r, std::uint32_t) {
    // RMVF reads 0: writing it clears the reset flags.
    if (r.value & csr::RMVF) r.value &= ~(kCsrResetFlags | csr::RMVF);
  };
  add_reset_register(AHBRSTR, "AHBRSTR", kAhbRstWritable);

  add(CFGR2, "CFGR2", 0,
      {field("PREDIV", cfgr2::PREDIV, {.locked_while = &prediv_lock_}), field("ADC12PRES", cfgr2::ADC12PRES),
       field("ADC34PRES", cfgr2::ADC34PRES)})
      .after_write = [this](Reg& r, std::uint32_t) {
    // This mirrors PREDIV bit 0 into PLLXTPRE. For example, PREDIV=3 sets PLLXTPRE, and PREDIV=2
    // clears it.
    Reg& cfg = reg(CFGR);
    cfg.value = (cfg.value & ~cfgr::PLLXTPRE) | ((r.value & kPrediv0) ? cfgr::PLLXTPRE : 0);
    settle();
  };

  // CFGR3 chooses kernel clock sources, such as TIM1SW and USART2SW. settle() recomputes the tim1
  // and usart2 frequencies after any write.
  add(CFGR3, "CFGR3", 0,
      {field("USART1SW", cfgr3::USART1SW), field("I2C1SW", 1u << 4), field("I2C2SW", 1u << 5),
       field("I2C3SW", 1u << 6), field("TIM1SW", cfgr3::TIM1SW), field("TIM8SW", 1u << 9),
       field("TIM15SW", 1u << 10), field("TIM16SW", 1u << 11), field("TIM17SW", 1u << 13),
       field("TIM20SW", 1u << 15), field("USART2SW", cfgr3::USART2SW), field("USART3SW", 3u << 18),
       field("UART4SW", 3u << 20), field("UART5SW", 3u << 22), field("TIM2SW", 1u << 24), field("TIM34SW", 1u << 25)})
      .after_write = [this](Reg&, std::uint32_t) { settle(); };
}

}  // namespace torval::sim::chip
