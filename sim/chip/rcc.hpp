// Reset and clock control (RCC at 0x40021000): oscillators, the PLL, the system clock
// switch, bus prescalers, kernel clock selectors, clock gates and reset lines.
//
// Everything that takes time on the silicon takes virtual time here: an oscillator becomes
// ready after its start-up time, the PLL after its lock time, the system clock switch after
// a few cycles of the new clock. Every change of a frequency (or of a clock gate) is
// announced through ClockTree::on_change once the registers show it.
//
// Figures (STM32F303xD/E datasheet): PLL lock time 200 us (maximum t_LOCK), PLL input 1 to
// 24 MHz and output 16 to 72 MHz; HSI start-up 2 us, LSI 85 us (maxima); HSE crystal
// start-up 2 ms and LSE 2 s (typical).
#pragma once

#include <cstdint>
#include <functional>

#include "core/links.hpp"
#include "chip/flash_interface.hpp"
#include "core/pending_event.hpp"
#include "chip/signals.hpp"
#include "core/bus.hpp"
#include "core/fault.hpp"
#include "core/time.hpp"

namespace torval::sim::chip {

namespace rcc {
constexpr std::uint32_t kBase = 0x40021000;
constexpr std::uint32_t kSize = 0x400;

constexpr std::uint32_t CR = 0x00;
constexpr std::uint32_t CFGR = 0x04;
constexpr std::uint32_t CIR = 0x08;
constexpr std::uint32_t APB2RSTR = 0x0C;
constexpr std::uint32_t APB1RSTR = 0x10;
constexpr std::uint32_t AHBENR = 0x14;
constexpr std::uint32_t APB2ENR = 0x18;
constexpr std::uint32_t APB1ENR = 0x1C;
constexpr std::uint32_t BDCR = 0x20;
constexpr std::uint32_t CSR = 0x24;
constexpr std::uint32_t AHBRSTR = 0x28;
constexpr std::uint32_t CFGR2 = 0x2C;
constexpr std::uint32_t CFGR3 = 0x30;

namespace cr {
constexpr std::uint32_t HSION = 1u << 0;
constexpr std::uint32_t HSIRDY = 1u << 1;
constexpr unsigned HSITRIM_SHIFT = 3;
constexpr std::uint32_t HSITRIM = 0x1Fu << HSITRIM_SHIFT;
constexpr unsigned HSICAL_SHIFT = 8;
constexpr std::uint32_t HSICAL = 0xFFu << HSICAL_SHIFT;
constexpr std::uint32_t HSEON = 1u << 16;
constexpr std::uint32_t HSERDY = 1u << 17;
constexpr std::uint32_t HSEBYP = 1u << 18;
constexpr std::uint32_t CSSON = 1u << 19;
constexpr std::uint32_t PLLON = 1u << 24;
constexpr std::uint32_t PLLRDY = 1u << 25;
}  // namespace cr

namespace cfgr {
constexpr std::uint32_t SW = 0x3u;
constexpr unsigned SWS_SHIFT = 2;
constexpr std::uint32_t SWS = 0x3u << SWS_SHIFT;
constexpr unsigned HPRE_SHIFT = 4;
constexpr std::uint32_t HPRE = 0xFu << HPRE_SHIFT;
constexpr unsigned PPRE1_SHIFT = 8;
constexpr std::uint32_t PPRE1 = 0x7u << PPRE1_SHIFT;
constexpr unsigned PPRE2_SHIFT = 11;
constexpr std::uint32_t PPRE2 = 0x7u << PPRE2_SHIFT;
constexpr unsigned PLLSRC_SHIFT = 15;
constexpr std::uint32_t PLLSRC = 0x3u << PLLSRC_SHIFT;
constexpr std::uint32_t PLLXTPRE = 1u << 17;
constexpr unsigned PLLMUL_SHIFT = 18;
constexpr std::uint32_t PLLMUL = 0xFu << PLLMUL_SHIFT;
constexpr std::uint32_t USBPRE = 1u << 22;
constexpr std::uint32_t I2SSRC = 1u << 23;
constexpr unsigned MCO_SHIFT = 24;
constexpr std::uint32_t MCO = 0x7u << MCO_SHIFT;
constexpr std::uint32_t MCOPRE = 0x7u << 28;
constexpr std::uint32_t PLLNODIV = 1u << 31;
}  // namespace cfgr

namespace cir {
constexpr std::uint32_t LSIRDYF = 1u << 0;
constexpr std::uint32_t LSERDYF = 1u << 1;
constexpr std::uint32_t HSIRDYF = 1u << 2;
constexpr std::uint32_t HSERDYF = 1u << 3;
constexpr std::uint32_t PLLRDYF = 1u << 4;
constexpr std::uint32_t CSSF = 1u << 7;
constexpr unsigned IE_SHIFT = 8;     // LSIRDYIE .. PLLRDYIE sit 8 above their flags
constexpr unsigned CLEAR_SHIFT = 16;  // LSIRDYC .. PLLRDYC, CSSC sit 16 above their flags
}  // namespace cir

namespace bdcr {
constexpr std::uint32_t LSEON = 1u << 0;
constexpr std::uint32_t LSERDY = 1u << 1;
constexpr std::uint32_t LSEBYP = 1u << 2;
constexpr std::uint32_t LSEDRV = 0x3u << 3;
constexpr std::uint32_t RTCSEL = 0x3u << 8;
constexpr std::uint32_t RTCEN = 1u << 15;
constexpr std::uint32_t BDRST = 1u << 16;
}  // namespace bdcr

namespace csr {
constexpr std::uint32_t LSION = 1u << 0;
constexpr std::uint32_t LSIRDY = 1u << 1;
constexpr std::uint32_t RMVF = 1u << 24;
constexpr std::uint32_t PINRSTF = 1u << 26;
constexpr std::uint32_t PORRSTF = 1u << 27;
}  // namespace csr

namespace cfgr2 {
constexpr std::uint32_t PREDIV = 0xFu;
constexpr unsigned ADC12PRES_SHIFT = 4;
constexpr std::uint32_t ADC12PRES = 0x1Fu << ADC12PRES_SHIFT;
constexpr unsigned ADC34PRES_SHIFT = 9;
constexpr std::uint32_t ADC34PRES = 0x1Fu << ADC34PRES_SHIFT;
}  // namespace cfgr2

namespace cfgr3 {
constexpr std::uint32_t USART1SW = 0x3u;
constexpr std::uint32_t TIM1SW = 1u << 8;
constexpr unsigned USART2SW_SHIFT = 16;
constexpr std::uint32_t USART2SW = 0x3u << USART2SW_SHIFT;
}  // namespace cfgr3

namespace ahbenr {
constexpr std::uint32_t SRAMEN = 1u << 2;
constexpr std::uint32_t FLITFEN = 1u << 4;
constexpr std::uint32_t IOPAEN = 1u << 17;  // IOPBEN .. IOPFEN follow
constexpr std::uint32_t ADC12EN = 1u << 28;
constexpr std::uint32_t ADC34EN = 1u << 29;
}  // namespace ahbenr

namespace apb2enr {
constexpr std::uint32_t SYSCFGEN = 1u << 0;
constexpr std::uint32_t TIM1EN = 1u << 11;
constexpr std::uint32_t SPI1EN = 1u << 12;
}  // namespace apb2enr

namespace apb1enr {
constexpr std::uint32_t USART2EN = 1u << 17;
constexpr std::uint32_t PWREN = 1u << 28;
}  // namespace apb1enr

// Codes of CFGR.SW and CFGR.SWS.
enum class SysclkSource : std::uint8_t { Hsi = 0, Hse = 1, Pll = 2 };
}  // namespace rcc

// What Rcc is wired to (see core/links.hpp).
struct RccLinks {
  Scheduler& scheduler_;
  const FlashInterface& flash_;
};

class Rcc : public RegisterBlock, public ClockTree, private Unassigned<RccLinks> {
 public:
  static constexpr std::uint64_t kHsiHz = 8'000'000;
  static constexpr std::uint64_t kLsiHz = 40'000;
  static constexpr Picos kHsiStartup = us(2);
  static constexpr Picos kLsiStartup = us(85);
  static constexpr Picos kHseStartup = ms(2);
  static constexpr Picos kLseStartup = seconds(2);
  static constexpr Picos kPllLockTime = us(200);
  // The multiplexer waits for a few edges of the new clock before it lets go of the old one.
  static constexpr unsigned kClockSwitchCycles = 4;
  // An oscillator or the PLL stops (its ready flag drops) within a few cycles of its clock.
  static constexpr unsigned kStopCycles = 6;
  static constexpr unsigned kRccIrq = 5;

  // `flash` is asked for its wait states whenever HCLK changes. An oscillator-ready flag
  // with its enable set raises the RCC global interrupt, whose level irq_line() holds.
  Rcc(Scheduler& scheduler, const FlashInterface& flash);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Rcc(const Rcc&) = default;
  Rcc& operator=(const Rcc&) = default;

  std::uint64_t sysclk_hz() const override;
  std::uint64_t hclk_hz() const override;
  std::uint64_t pclk1_hz() const override;
  std::uint64_t pclk2_hz() const override;
  std::uint64_t tim1_hz() const override;
  std::uint64_t usart2_hz() const override;
  std::uint64_t adc12_hz() const override;
  std::uint64_t adc34_hz() const override;
  bool enabled(Gate gate) const override;

  // The RCC global interrupt (vector kRccIrq): active while a ready flag and its enable are set.
  IrqLine& irq_line() { return irq_line_; }

  // Board: what is fitted on OSC_IN and OSC32_IN (0 = nothing: the oscillator never starts).
  void set_hse_hz(std::uint64_t hz);
  void set_lse_hz(std::uint64_t hz);
  // PWR_CR.DBP, which guards BDCR; without it the backup domain stays write-protected.
  void set_backup_domain_access(std::function<bool()> writable) { backup_writable_ = std::move(writable); }
  // Called when software asserts the reset line of a peripheral.
  void on_peripheral_reset(Signal<Gate>::Slot cb) { peripheral_resets_.subscribe(std::move(cb)); }

  // Fault injection.
  static constexpr FaultDeclaration kPllNeverLocksFault{
      "pll-never-locks", "the PLL never reports lock: PLLRDY stays 0", "once PLLON is set"};
  static constexpr FaultDeclaration kClockSwitchStuckFault{
      "clock-switch-stuck", "a clock switch never completes: SWS keeps the old source", "when SW is written"};
  void set_pll_never_locks(bool on) { pll_never_locks_ = on; }
  void set_clock_switch_stuck(bool on) { switch_stuck_ = on; }

  // Back to the power-on state; pending oscillator and switch events are dropped.
  void reset();

  // Test surface.
  rcc::SysclkSource sysclk_source() const;
  bool hsi_ready() const;
  bool hse_ready() const;
  bool pll_ready() const;
  bool lsi_ready() const;
  bool lse_ready() const;
  std::uint64_t pll_input_hz() const;  // after HSI/2 or PREDIV, whether or not the PLL runs
  std::uint64_t pll_hz() const;        // 0 unless locked
  unsigned pll_multiplier() const;
  unsigned prediv() const;
  unsigned ahb_divider() const;
  unsigned apb1_divider() const;
  unsigned apb2_divider() const;
  unsigned hsi_trim() const;

 private:
  struct Frequencies {
    std::uint64_t sysclk = 0, hclk = 0, pclk1 = 0, pclk2 = 0, tim1 = 0, usart2 = 0, adc12 = 0, adc34 = 0;
    bool operator==(const Frequencies&) const = default;
  };
  enum class Oscillator : std::uint8_t { Hsi, Hse, Pll, Lsi, Lse };

  // The register map (rcc_registers.cpp).
  void declare_locks();
  void declare_registers();
  void write_cir(Reg& r, std::uint32_t written, std::uint32_t lanes);
  void update_irq_line();
  void write_bdcr(Reg& r, std::uint32_t written, std::uint32_t lanes);
  void add_reset_register(std::uint32_t offset, const char* name, std::uint32_t writable);
  // Copies the enable bits of AHBENR, APB1ENR and APB2ENR into gates_on_; called whenever they change.
  void refresh_gates();

  void start_hsi();
  void stop_hsi();
  void start_hse();
  void stop_hse();
  void start_pll();
  void start_lsi();
  void stop_lsi();
  void check_pll_configuration();
  void maybe_start_pll_lock();
  void stop_pll();
  void ready(Oscillator osc);
  void stopped(Oscillator osc);

  void request_switch();
  void begin_switch(rcc::SysclkSource target);

  bool source_ready(rcc::SysclkSource source) const;
  std::uint64_t source_hz(rcc::SysclkSource source) const;
  unsigned pll_source() const;
  std::uint64_t pll_input_nominal_hz() const;
  bool hsi_in_use() const;
  bool hse_in_use() const;
  Frequencies compute() const;
  // Recomputes the tree; on a change checks the limits and tells the listeners.
  void settle();
  void check_limits(const Frequencies& before, const Frequencies& now);
  void record(const std::string& what);

  std::function<bool()> backup_writable_;
  Signal<Gate> peripheral_resets_;
  std::uint64_t hse_source_hz_ = 0;
  std::uint64_t lse_source_hz_ = 0;
  bool pll_never_locks_ = false;
  bool switch_stuck_ = false;
  Frequencies last_;
  std::uint32_t gates_on_ = 0;  // bit i: gate i open (see enabled())
  IrqLine irq_line_;

  PendingEvent hsi_event_;
  PendingEvent hse_event_;
  PendingEvent pll_event_;
  PendingEvent lsi_event_;
  PendingEvent lse_event_;
  PendingEvent switch_event_;

  // What CR, CFGR and CFGR2 refuse: an oscillator that clocks the system switched off, the
  // bypass changed under a running HSE, the PLL's configuration changed while it is on.
  Lock hsi_lock_, hse_lock_, pll_lock_, bypass_lock_, pll_config_lock_, prediv_lock_;
};

}  // namespace torval::sim::chip
