/*
 * Exercises the reset-and-clock model through its registers: reset values, PLL start, lock and
 * switch timing on the scheduler, derived bus and kernel clock frequencies, configuration rules
 * reported as bus violations, clock gates, reset lines, ready interrupts and the backup-domain
 * oscillators. The fixture maps the RCC and the flash interface on one bus, connects the flash
 * interface to the RCC clocks and counts every change notification. Time moves only through the
 * scheduler, so ready bits and source switches appear only after a test lets time pass. Cases that
 * need a reset RCC and an empty violation list build their own Scheduler, Bus, FlashInterface and
 * Rcc.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/flash_interface.hpp"
#include "chip/rcc.hpp"
#include "core/bus.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;
using Gate = ClockTree::Gate;

namespace {

constexpr std::uint64_t kMHz = 1'000'000;
// CFGR field codes placed at their shifts; the tests show PLLMUL code 6 multiplying by 8, code 14
// by 16, and PPRE1 code 4 halving PCLK1.
constexpr std::uint32_t kPllSrcHsiPrediv = 1u << rcc::cfgr::PLLSRC_SHIFT;
constexpr std::uint32_t kPllMul8 = 6u << rcc::cfgr::PLLMUL_SHIFT;
constexpr std::uint32_t kPllMul16 = 14u << rcc::cfgr::PLLMUL_SHIFT;
constexpr std::uint32_t kSwPll = static_cast<std::uint32_t>(rcc::SysclkSource::Pll);
constexpr std::uint32_t kApb1Div2 = 4u << rcc::cfgr::PPRE1_SHIFT;
// ADC prescaler code that passes the PLL output undivided, as the 64 MHz ADC clocks below show.
constexpr std::uint32_t kAdcPllDiv1 = 0x10;

class RccTest : public ::testing::Test {
 protected:
  RccTest() {
    bus.map(rcc::kBase, rcc::kSize, rcc);
    bus.map(flash::kBase, flash::kSize, flash);
    // Joins the flash interface to the RCC's clocks, the link the flash latency checks below
    // depend on.
    flash.connect_clocks(rcc);
    // Counts every RCC change notification; the tests compare the count before and after a write
    // or a switch.
    rcc.on_change([this] { ++changes; });
  }

  void write(std::uint32_t offset, std::uint32_t value) { bus.write(rcc::kBase + offset, 4, value); }
  std::uint32_t read(std::uint32_t offset) { return bus.read(rcc::kBase + offset, 4); }
  void set_bits(std::uint32_t offset, std::uint32_t bits) { write(offset, read(offset) | bits); }
  // Prefetch stays enabled and the wait-state count is ORed into the low bits of ACR.
  void set_latency(unsigned ws) { bus.write(flash::kBase + flash::ACR, 4, flash::acr::PRFTBE | ws); }
  // Advances the shared scheduler by t from the current time, firing any RCC events due in
  // between.
  void run_for(Picos t) { scheduler.advance_to(scheduler.now() + t); }

  // HSI / 1 x 8, as the board's clock set-up programs it; the PLL is started.
  void start_pll(std::uint32_t multiplier = kPllMul8) {
    // Writes CFGR whole, so any SW, prescaler or other bits set earlier are cleared; HSI with
    // prescaler 1 times 8 gives 64 MHz.
    write(rcc::CFGR, kPllSrcHsiPrediv | multiplier);
    set_bits(rcc::CR, rcc::cr::PLLON);
  }
  void select_pll() { write(rcc::CFGR, (read(rcc::CFGR) & ~rcc::cfgr::SW) | kSwPll); }
  // SWS sits two bits above SW; the shift turns it into a SysclkSource value.
  rcc::SysclkSource sws() { return static_cast<rcc::SysclkSource>((read(rcc::CFGR) & rcc::cfgr::SWS) >> 2); }

  std::vector<std::string> violations() const {
    std::vector<std::string> out;
    for (const auto& v : bus.violations()) out.push_back(v.what);
    return out;
  }
  // Matches by substring so a test can check one message without its whole wording.
  bool recorded(const std::string& text) const {
    for (const auto& v : bus.violations())
      if (v.what.find(text) != std::string::npos) return true;
    return false;
  }

  Scheduler scheduler;
  Bus bus{scheduler};
  FlashInterface flash;
  Rcc rcc{scheduler, flash};
  int changes = 0;
};

TEST_F(RccTest, RegistersComeOutOfResetAsTheReferenceManualLists) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t value;
  };
  // CR: HSI on and ready, trim 16, factory calibration in HSICAL.
  const Case cases[] = {{rcc::CR, 0x00008083}, {rcc::CFGR, 0},     {rcc::CIR, 0},      {rcc::APB2RSTR, 0},
                        {rcc::APB1RSTR, 0},    {rcc::AHBENR, 0x14}, {rcc::APB2ENR, 0}, {rcc::APB1ENR, 0},
                        {rcc::BDCR, 0x18},     {rcc::CSR, 0x0C000000}, {rcc::AHBRSTR, 0}, {rcc::CFGR2, 0},
                        {rcc::CFGR3, 0}};
  // CR reads as HSI on and ready with its trim and calibration; AHBENR, BDCR and CSR hold nonzero
  // reset values.
  for (const auto& c : cases) EXPECT_EQ(read(c.offset), c.value) << "offset " << c.offset;
  EXPECT_EQ(rcc.sysclk_hz(), 8 * kMHz);
  EXPECT_EQ(rcc.hclk_hz(), 8 * kMHz);
  EXPECT_EQ(rcc.pclk1_hz(), 8 * kMHz);
  EXPECT_EQ(rcc.pclk2_hz(), 8 * kMHz);
  EXPECT_EQ(rcc.tim1_hz(), 8 * kMHz);
  EXPECT_EQ(rcc.usart2_hz(), 8 * kMHz);
  // ADC clocks stay at zero until their CFGR2 prescalers are set.
  EXPECT_EQ(rcc.adc12_hz(), 0u);
  EXPECT_EQ(rcc.adc34_hz(), 0u);
  // Offset 0x34 lies past CFGR3 in the RCC window and counts as the one bad access.
  EXPECT_EQ(bus.read(rcc::kBase + 0x34, 4), 0u);
  EXPECT_EQ(bus.bad_accesses().size(), 1u) << "no register past CFGR3";
}

TEST_F(RccTest, BringsTheBoardTo64MHzWithThePllLockAndSwitchTakingTime) {
  start_pll();
  // One nanosecond short of the lock time the ready bit must still be clear; the next nanosecond
  // sets it.
  run_for(Rcc::kPllLockTime - ns(1));
  EXPECT_FALSE(read(rcc::CR) & rcc::cr::PLLRDY) << "locked before the datasheet lock time";
  run_for(ns(1));
  ASSERT_TRUE(read(rcc::CR) & rcc::cr::PLLRDY);
  EXPECT_EQ(rcc.pll_hz(), 64 * kMHz);
  EXPECT_EQ(rcc.sysclk_hz(), 8 * kMHz) << "a locked PLL is not yet the system clock";

  // Two wait states are set before HCLK reaches 64 MHz, and APB1 is halved so PCLK1 stays at 32
  // MHz, leaving no violation to record.
  set_latency(2);
  write(rcc::CFGR, read(rcc::CFGR) | kApb1Div2);
  const int before_switch = changes;
  select_pll();
  EXPECT_EQ(sws(), rcc::SysclkSource::Hsi) << "the switch completes on the new clock's edges, not at once";
  EXPECT_EQ(rcc.sysclk_hz(), 8 * kMHz);
  // The switch completes after kClockSwitchCycles periods of the 64 MHz target clock.
  run_for(Rcc::kClockSwitchCycles * period_of(64 * kMHz));
  EXPECT_EQ(sws(), rcc::SysclkSource::Pll);
  EXPECT_GT(changes, before_switch) << "listeners must hear of the new core clock";

  write(rcc::CFGR2, (kAdcPllDiv1 << rcc::cfgr2::ADC12PRES_SHIFT) | (kAdcPllDiv1 << rcc::cfgr2::ADC34PRES_SHIFT));
  write(rcc::CFGR3, 0);  // USART2 from PCLK1, TIM1 from PCLK2

  EXPECT_EQ(rcc.sysclk_hz(), 64 * kMHz);
  EXPECT_EQ(rcc.hclk_hz(), 64 * kMHz);
  EXPECT_EQ(rcc.pclk1_hz(), 32 * kMHz);
  EXPECT_EQ(rcc.pclk2_hz(), 64 * kMHz);
  EXPECT_EQ(rcc.usart2_hz(), 32 * kMHz);
  EXPECT_EQ(rcc.tim1_hz(), 64 * kMHz);
  EXPECT_EQ(rcc.adc12_hz(), 64 * kMHz);
  EXPECT_EQ(rcc.adc34_hz(), 64 * kMHz);
  // The message streams the first violation only when the list is not empty.
  EXPECT_TRUE(bus.violations().empty()) << violations().front();
}

TEST_F(RccTest, PllThatNeverLocksLeavesTheSystemOnHsi) {
  // A fault injected into the model: the PLL is started but never sets its ready bit.
  rcc.set_pll_never_locks(true);
  set_latency(2);
  start_pll();
  run_for(ms(5));
  EXPECT_FALSE(read(rcc::CR) & rcc::cr::PLLRDY);
  select_pll();
  run_for(ms(1));
  EXPECT_EQ(sws(), rcc::SysclkSource::Hsi);
  EXPECT_EQ(rcc.sysclk_hz(), 8 * kMHz);
  // The switch request is recorded as a firmware error and SWS stays on HSI.
  EXPECT_TRUE(recorded("SW selects PLL while it is not ready"));
}

TEST_F(RccTest, StuckClockSwitchNeverReportsTheNewSource) {
  rcc.set_clock_switch_stuck(true);
  set_latency(2);
  start_pll();
  run_for(Rcc::kPllLockTime);
  select_pll();
  run_for(seconds(6));  // past any sensible switch time-out
  EXPECT_EQ(sws(), rcc::SysclkSource::Hsi);
  EXPECT_EQ(rcc.sysclk_hz(), 8 * kMHz);
  EXPECT_TRUE(bus.violations().empty()) << "a stuck switch is a fault of the chip, not of the firmware";
}

TEST_F(RccTest, SwitchToAnUnreadyPllWaitsForItsLock) {
  set_latency(2);
  // The PLL is off and unconfigured, so the request is recorded and left pending.
  select_pll();
  EXPECT_TRUE(recorded("SW selects PLL while it is not ready"));
  run_for(ms(1));
  EXPECT_EQ(sws(), rcc::SysclkSource::Hsi);

  // The silicon completes a switch whose target becomes ready later.
  write(rcc::CFGR, read(rcc::CFGR) | kPllSrcHsiPrediv | kPllMul8);
  set_bits(rcc::CR, rcc::cr::PLLON);
  // Once the PLL locks, the pending switch completes on its own and the core reaches 64 MHz.
  run_for(Rcc::kPllLockTime + us(1));
  EXPECT_EQ(sws(), rcc::SysclkSource::Pll);
  EXPECT_EQ(rcc.sysclk_hz(), 64 * kMHz);
}

TEST_F(RccTest, FlashLatencyIsJudgedAtTheMomentHclkChanges) {
  struct Case {
    unsigned latency;
    std::uint32_t hpre;  // AHB prescaler code
    const char* expected;
  };
  // HCLK of 64 MHz needs two wait states and 32 MHz (HPRE code 8) needs one; each too-low case
  // gives one message naming latency and HCLK.
  const Case cases[] = {
      {0, 0x0, "flash latency 0 too low for HCLK 64 MHz"},
      {1, 0x0, "flash latency 1 too low for HCLK 64 MHz"},
      {2, 0x0, nullptr},
      {0, 0x8, "flash latency 0 too low for HCLK 32 MHz"},
      {1, 0x8, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh set of objects per case keeps every violation list down to that case's own.
    Scheduler s;
    Bus b{s};
    FlashInterface f;
    Rcc r{s, f};
    b.map(rcc::kBase, rcc::kSize, r);
    b.map(flash::kBase, flash::kSize, f);
    b.write(flash::kBase + flash::ACR, 4, flash::acr::PRFTBE | c.latency);
    // APB1 is halved in every case so the only possible violation is the latency one.
    b.write(rcc::kBase + rcc::CFGR, 4, kPllSrcHsiPrediv | kPllMul8 | (c.hpre << rcc::cfgr::HPRE_SHIFT) | kApb1Div2);
    b.write(rcc::kBase + rcc::CR, 4, b.read(rcc::kBase + rcc::CR, 4) | rcc::cr::PLLON);
    // advance_to takes an absolute time, measured on this case's own scheduler.
    s.advance_to(Rcc::kPllLockTime);
    b.write(rcc::kBase + rcc::CFGR, 4, b.read(rcc::kBase + rcc::CFGR, 4) | kSwPll);
    s.advance_to(s.now() + us(1));
    ASSERT_EQ(r.sysclk_hz(), 64 * kMHz);
    if (c.expected) {
      ASSERT_EQ(b.violations().size(), 1u) << "latency " << c.latency;
      EXPECT_EQ(b.violations()[0].what, c.expected);
    } else {
      EXPECT_TRUE(b.violations().empty()) << "latency " << c.latency << ": " << b.violations()[0].what;
    }
  }
}

TEST_F(RccTest, PllConfigurationIsFrozenWhileThePllRuns) {
  start_pll();
  run_for(Rcc::kPllLockTime);
  // Changing PLLMUL while the PLL runs is dropped and recorded; the multiplier stays at 8.
  write(rcc::CFGR, (read(rcc::CFGR) & ~rcc::cfgr::PLLMUL) | kPllMul16);
  EXPECT_EQ(rcc.pll_multiplier(), 8u);
  EXPECT_EQ(read(rcc::CFGR) & rcc::cfgr::PLLMUL, kPllMul8);
  EXPECT_TRUE(recorded("PLL configuration in CFGR written while the PLL is on"));

  // PREDIV code 3 is refused while the PLL runs, so the divider stays at 1.
  write(rcc::CFGR2, 3);
  EXPECT_EQ(rcc.prediv(), 1u);
  EXPECT_TRUE(recorded("PREDIV written while the PLL is on"));

  // Rewriting the same PLL bits with other fields is the usual read-modify-write: no complaint.
  const std::size_t before = bus.violations().size();
  // The PLL fields are written back unchanged, so only the APB1 prescaler change takes effect,
  // with no complaint.
  write(rcc::CFGR, read(rcc::CFGR) | kApb1Div2);
  EXPECT_EQ(bus.violations().size(), before);
  EXPECT_EQ(rcc.apb1_divider(), 2u);
}

TEST_F(RccTest, ClocksInUseCannotBeStopped) {
  set_latency(2);
  start_pll();
  run_for(Rcc::kPllLockTime);
  select_pll();
  run_for(us(1));
  // Clearing both PLLON and HSION is refused while they feed the system clock; each refusal is
  // recorded.
  write(rcc::CR, read(rcc::CR) & ~(rcc::cr::PLLON | rcc::cr::HSION));
  run_for(ms(1));
  EXPECT_TRUE(read(rcc::CR) & rcc::cr::PLLON);
  EXPECT_TRUE(read(rcc::CR) & rcc::cr::HSION) << "HSI feeds the PLL that clocks the system";
  EXPECT_EQ(rcc.sysclk_hz(), 64 * kMHz);
  EXPECT_TRUE(recorded("PLLON cleared while the PLL clocks the system"));
  EXPECT_TRUE(recorded("HSION cleared while HSI clocks the system"));
}

TEST_F(RccTest, PllStopsAndRelocksWhenSwitchedOffAndOn) {
  start_pll();
  run_for(Rcc::kPllLockTime);
  // Switching the PLL off clears its ready bit; switching it on again takes the full lock time
  // anew.
  write(rcc::CR, read(rcc::CR) & ~rcc::cr::PLLON);
  run_for(us(10));
  EXPECT_FALSE(read(rcc::CR) & rcc::cr::PLLRDY);
  set_bits(rcc::CR, rcc::cr::PLLON);
  run_for(Rcc::kPllLockTime - ns(1));
  EXPECT_FALSE(read(rcc::CR) & rcc::cr::PLLRDY);
  run_for(ns(1));
  EXPECT_TRUE(read(rcc::CR) & rcc::cr::PLLRDY);
}

TEST_F(RccTest, OutOfRangeSettingsAreRecorded) {
  struct Case {
    const char* what;
    std::uint32_t cfgr;
    std::uint32_t prediv_code;
    bool switch_to_pll;
    std::vector<std::string> expected;
  };
  // PLL times 16 gives 8 MHz times 16 = 128 MHz; PREDIV code 15 divides by 16, giving a 500 kHz
  // input and 8 times that, 4 MHz; with APB1 undivided, PCLK1 follows the 64 MHz core.
  const Case cases[] = {
      {"PLL x16", kPllSrcHsiPrediv | kPllMul16, 0, false, {"PLL output 128 MHz above the 72 MHz maximum"}},
      {"PLL input /16",
       kPllSrcHsiPrediv | kPllMul8,
       15,
       false,
       {"PLL input 500 kHz outside the 1 MHz to 24 MHz range", "PLL output 4 MHz below the 16 MHz minimum"}},
      {"APB1 undivided", kPllSrcHsiPrediv | kPllMul8, 0, true, {"APB1 clock 64 MHz above the 36 MHz maximum"}},
  };
  for (const auto& c : cases) {
    Scheduler s;
    Bus b{s};
    FlashInterface f;
    Rcc r{s, f};
    b.map(rcc::kBase, rcc::kSize, r);
    b.map(flash::kBase, flash::kSize, f);
    b.write(flash::kBase + flash::ACR, 4, flash::acr::PRFTBE | 2);
    // CFGR first: its PLLXTPRE bit is PREDIV[0], so writing it afterwards would change PREDIV.
    b.write(rcc::kBase + rcc::CFGR, 4, c.cfgr);
    b.write(rcc::kBase + rcc::CFGR2, 4, c.prediv_code);
    b.write(rcc::kBase + rcc::CR, 4, b.read(rcc::kBase + rcc::CR, 4) | rcc::cr::PLLON);
    s.advance_to(Rcc::kPllLockTime);
    if (c.switch_to_pll) {
      // Only the APB1 case switches the core, since the bus limit is judged on the running system
      // clock.
      b.write(rcc::kBase + rcc::CFGR, 4, c.cfgr | kSwPll);
      s.advance_to(s.now() + us(1));
    }
    std::vector<std::string> seen;
    for (const auto& v : b.violations()) seen.push_back(v.what);
    EXPECT_EQ(seen, c.expected) << c.what;
  }
}

TEST_F(RccTest, PrescalersDivideAsTheirCodesSay) {
  struct Case {
    std::uint32_t hpre, ppre1, ppre2;
    std::uint64_t hclk, pclk1, pclk2, tim1;
  };
  // On the 8 MHz HSI. A timer on a divided APB2 bus runs at twice PCLK2.
  const Case cases[] = {
      {0x0, 0, 0, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
      {0x7, 3, 3, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
      {0x8, 0, 0, 4'000'000, 4'000'000, 4'000'000, 4'000'000},
      {0xB, 0, 0, 500'000, 500'000, 500'000, 500'000},
      {0xC, 0, 0, 125'000, 125'000, 125'000, 125'000},
      {0xF, 0, 0, 15'625, 15'625, 15'625, 15'625},
      {0x0, 4, 5, 8'000'000, 4'000'000, 2'000'000, 4'000'000},
      {0x0, 7, 7, 8'000'000, 500'000, 500'000, 1'000'000},
  };
  for (const auto& c : cases) {
    // Each case rewrites all of CFGR, so no prescaler from an earlier case remains.
    write(rcc::CFGR, (c.hpre << rcc::cfgr::HPRE_SHIFT) | (c.ppre1 << rcc::cfgr::PPRE1_SHIFT) |
                         (c.ppre2 << rcc::cfgr::PPRE2_SHIFT));
    EXPECT_EQ(rcc.hclk_hz(), c.hclk) << "HPRE " << c.hpre;
    EXPECT_EQ(rcc.pclk1_hz(), c.pclk1) << "PPRE1 " << c.ppre1;
    EXPECT_EQ(rcc.pclk2_hz(), c.pclk2) << "PPRE2 " << c.ppre2;
    EXPECT_EQ(rcc.tim1_hz(), c.tim1) << "PPRE2 " << c.ppre2;
  }
}

TEST_F(RccTest, KernelClockSelectorsPickTheirSources) {
  set_latency(2);
  start_pll();
  run_for(Rcc::kPllLockTime);
  // SW is set in the same write that halves APB1, giving a 64 MHz core with PCLK1 at 32 MHz.
  write(rcc::CFGR, read(rcc::CFGR) | kApb1Div2 | kSwPll);
  run_for(us(1));

  struct Usart {
    std::uint32_t sw;
    std::uint64_t hz;
  };
  // PCLK1, SYSCLK, LSE (not running), HSI.
  for (const auto& c : {Usart{0, 32 * kMHz}, Usart{1, 64 * kMHz}, Usart{2, 0}, Usart{3, 8 * kMHz}}) {
    write(rcc::CFGR3, c.sw << rcc::cfgr3::USART2SW_SHIFT);
    EXPECT_EQ(rcc.usart2_hz(), c.hz) << "USART2SW " << c.sw;
  }
  // TIM1SW alone also returns USART2SW to zero.
  write(rcc::CFGR3, rcc::cfgr3::TIM1SW);
  EXPECT_EQ(rcc.tim1_hz(), 128 * kMHz) << "TIM1 from the PLL's VCO runs at twice the PLL output";

  struct Adc {
    std::uint32_t pres;
    std::uint64_t hz;
  };
  // ADC codes with bit 4 set divide the PLL output: 0x10 by 1, 0x11 by 2, 0x13 by 6, and both 0x1B
  // and 0x1F give 250 kHz, 64 MHz divided by 256; 0x0F has bit 4 clear and stops the clock.
  for (const auto& c : {Adc{0x10, 64 * kMHz}, Adc{0x11, 32 * kMHz}, Adc{0x13, 64 * kMHz / 6},
                        Adc{0x1B, 250'000}, Adc{0x1F, 250'000}, Adc{0x0F, 0}}) {
    write(rcc::CFGR2, c.pres << rcc::cfgr2::ADC34PRES_SHIFT);
    EXPECT_EQ(rcc.adc34_hz(), c.hz) << "ADC34PRES " << c.pres;
    // Each write leaves ADC12PRES at zero, so that clock stays off.
    EXPECT_EQ(rcc.adc12_hz(), 0u);
  }
}

TEST_F(RccTest, PllxtpreIsTheLowBitOfPrediv) {
  // PREDIV code 1 shows up as the PLLXTPRE bit in CFGR.
  write(rcc::CFGR2, 1);
  EXPECT_TRUE(read(rcc::CFGR) & rcc::cfgr::PLLXTPRE);
  // Clearing CFGR also clears PREDIV bit 0, leaving code 0, a divider of 1.
  write(rcc::CFGR, 0);
  EXPECT_EQ(read(rcc::CFGR2) & rcc::cfgr2::PREDIV, 0u);
  EXPECT_EQ(rcc.prediv(), 1u);
}

TEST_F(RccTest, GatesFollowTheEnableBitsAndAnnounceTheirChanges) {
  struct Case {
    Gate gate;
    std::uint32_t reg;
    std::uint32_t bit;
  };
  const Case cases[] = {
      {Gate::GPIOA, rcc::AHBENR, 1u << 17}, {Gate::GPIOC, rcc::AHBENR, 1u << 19},
      {Gate::GPIOF, rcc::AHBENR, 1u << 22}, {Gate::ADC12, rcc::AHBENR, 1u << 28},
      {Gate::ADC34, rcc::AHBENR, 1u << 29}, {Gate::SYSCFG, rcc::APB2ENR, 1u << 0},
      {Gate::TIM1, rcc::APB2ENR, 1u << 11}, {Gate::SPI1, rcc::APB2ENR, 1u << 12},
      {Gate::USART2, rcc::APB1ENR, 1u << 17}, {Gate::PWR, rcc::APB1ENR, 1u << 28},
  };
  // Every gate starts closed; setting its enable bit opens it with exactly one notification, and
  // clearing the bit closes it again.
  for (const auto& c : cases) {
    EXPECT_FALSE(rcc.enabled(c.gate));
    const int before = changes;
    set_bits(c.reg, c.bit);
    EXPECT_TRUE(rcc.enabled(c.gate)) << "bit " << c.bit;
    EXPECT_EQ(changes, before + 1);
    write(c.reg, read(c.reg) & ~c.bit);
    EXPECT_FALSE(rcc.enabled(c.gate));
  }
}

TEST_F(RccTest, GatesOpenedByAnyWidthOfWriteCloseAgainOnReset) {
  bus.write(rcc::kBase + rcc::AHBENR + 2, 1, 0x02);   // IOPAEN, bit 17, by byte
  bus.write(rcc::kBase + rcc::APB2ENR, 2, 1u << 12);  // SPI1EN, by half-word
  write(rcc::APB1ENR, 1u << 17);                      // USART2EN
  for (Gate g : {Gate::GPIOA, Gate::SPI1, Gate::USART2}) EXPECT_TRUE(rcc.enabled(g));
  EXPECT_FALSE(rcc.enabled(Gate::GPIOB));
  // Rcc is copyable; assigning the saved copy back restores the open gates that reset had closed.
  const Rcc saved = rcc;
  rcc.reset();
  for (Gate g : {Gate::GPIOA, Gate::SPI1, Gate::USART2}) EXPECT_FALSE(rcc.enabled(g)) << "after reset";
  rcc = saved;
  for (Gate g : {Gate::GPIOA, Gate::SPI1, Gate::USART2}) EXPECT_TRUE(rcc.enabled(g)) << "after a restored copy";
}

TEST_F(RccTest, ResetLinesAreAnnouncedWhenAsserted) {
  std::vector<Gate> resets;
  rcc.on_peripheral_reset([&](Gate g) { resets.push_back(g); });
  write(rcc::APB2RSTR, 1u << 11);
  write(rcc::APB2RSTR, 1u << 11);  // held, not asserted again
  // AHBRSTR bit 18 is GPIOB's reset line; TIM1's line, held high from before, was announced only
  // once.
  write(rcc::AHBRSTR, 1u << 18);
  EXPECT_EQ(resets, (std::vector<Gate>{Gate::TIM1, Gate::GPIOB}));
}

TEST_F(RccTest, ReadyInterruptFlagsNeedTheirEnablesAndClearByCommand) {
  std::vector<unsigned> irqs;
  Scheduler s;
  Bus b{s};
  FlashInterface f;
  Rcc r{s, f};
  // Records each rising of the RCC interrupt line, ignoring its fall.
  r.irq_line().on_change([&](bool active) {
    if (active) irqs.push_back(Rcc::kRccIrq);
  });
  b.map(rcc::kBase, rcc::kSize, r);
  // Only the PLL ready interrupt is enabled, at IE_SHIFT above its flag.
  b.write(rcc::kBase + rcc::CIR, 4, rcc::cir::PLLRDYF << rcc::cir::IE_SHIFT);
  b.write(rcc::kBase + rcc::CFGR, 4, kPllSrcHsiPrediv | kPllMul8);
  b.write(rcc::kBase + rcc::CR, 4, b.read(rcc::kBase + rcc::CR, 4) | rcc::cr::PLLON);
  s.advance_to(Rcc::kPllLockTime);
  EXPECT_TRUE(b.read(rcc::kBase + rcc::CIR, 4) & rcc::cir::PLLRDYF);
  EXPECT_EQ(irqs, std::vector<unsigned>{Rcc::kRccIrq});
  EXPECT_TRUE(r.irq_line().active());
  // Writing the flag at CLEAR_SHIFT clears it; the enable bit must be written back too or this
  // full-word write would clear it.
  b.write(rcc::kBase + rcc::CIR, 4, (rcc::cir::PLLRDYF << rcc::cir::IE_SHIFT) | (rcc::cir::PLLRDYF << rcc::cir::CLEAR_SHIFT));
  // After the clear only the enable bit reads back, and the line goes inactive.
  EXPECT_EQ(b.read(rcc::kBase + rcc::CIR, 4), rcc::cir::PLLRDYF << rcc::cir::IE_SHIFT);
  EXPECT_FALSE(r.irq_line().active());
}

TEST_F(RccTest, BackupDomainNeedsWriteAccessAndLseNeedsACrystal) {
  // Without backup-domain access the write is dropped, BDCR keeps its reset value 0x18 and the
  // write is recorded.
  write(rcc::BDCR, rcc::bdcr::LSEON);
  EXPECT_EQ(read(rcc::BDCR), 0x18u);
  EXPECT_TRUE(recorded("BDCR written while the backup domain is write-protected"));

  // The access check is a callback the RCC asks on each BDCR write; here it always grants access.
  rcc.set_backup_domain_access([] { return true; });
  write(rcc::BDCR, read(rcc::BDCR) | rcc::bdcr::LSEON);
  run_for(seconds(3));
  // With no LSE frequency set there is no crystal, so LSE never becomes ready however long it
  // runs.
  EXPECT_FALSE(rcc.lse_ready()) << "no crystal on OSC32_IN";

  rcc.set_lse_hz(32'768);
  // LSEON is cleared and set again so a fresh start-up begins with the crystal now present.
  write(rcc::BDCR, read(rcc::BDCR) & ~rcc::bdcr::LSEON);
  write(rcc::BDCR, read(rcc::BDCR) | rcc::bdcr::LSEON);
  run_for(Rcc::kLseStartup);
  EXPECT_TRUE(rcc.lse_ready());
}

TEST_F(RccTest, HseWithoutACrystalNeverBecomesReady) {
  set_bits(rcc::CR, rcc::cr::HSEON);
  run_for(ms(200));
  EXPECT_FALSE(read(rcc::CR) & rcc::cr::HSERDY);

  // HSE gets a crystal frequency, then is switched off and on so its start-up restarts and
  // completes after kHseStartup.
  rcc.set_hse_hz(8 * kMHz);
  write(rcc::CR, read(rcc::CR) & ~rcc::cr::HSEON);
  run_for(us(1));
  set_bits(rcc::CR, rcc::cr::HSEON);
  run_for(Rcc::kHseStartup);
  EXPECT_TRUE(read(rcc::CR) & rcc::cr::HSERDY);
}

}  // namespace
