// Start-up of the clock tree and the millisecond timebase on the real image: the SysTick
// reload for each core clock, the order of flash latency and clock switch, the resulting
// clock tree, and the tick period measured against virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chip/stm32f303.hpp"
#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

constexpr std::uint32_t kReloadAt8MHz = 7999;
constexpr std::uint32_t kReloadAt64MHz = 63999;
constexpr std::uint32_t kFlashLatency64MHz = 2;
constexpr std::uint32_t kAcrPrefetchEnable = 1u << 4;

constexpr std::uint32_t kAircr = 0xE000'ED0Cu;
constexpr unsigned kPrigroupShift = 8;
constexpr std::uint32_t kPrigroupMask = 0x7u;
constexpr std::uint32_t kPriorityGroup4 = 3;  // four pre-emption bits
constexpr std::uint32_t kPriorityGroup0 = 7;  // no pre-emption bits
constexpr std::uint32_t kShpr3 = 0xE000'ED20u;
constexpr unsigned kSysTickPriorityShift = 24;
constexpr std::uint32_t kRccApb2enr = 0x4002'1018u;
constexpr std::uint32_t kRccApb1enr = 0x4002'101Cu;
constexpr std::uint32_t kSyscfgEn = 1u << 0;
constexpr std::uint32_t kPwrEn = 1u << 28;

struct Write {
  Picos time;
  std::uint32_t pc;
  std::uint32_t value;
  std::uint64_t hclk_hz;  // the clock running when it was written
};

// Writes to the registers that decide the clock tree and the tick, in order.
struct StartUpLog {
  std::vector<Write> reload;
  std::vector<Write> flash_acr;
  std::vector<Write> rcc_cfgr;
  std::vector<Write> aircr;

  void attach(Board& b) {
    b.bus().watch([this, &b](const Bus::Access& a) {
      if (!a.write) return;
      const Write w{a.time, a.pc, a.value, b.chip().rcc().hclk_hz()};
      if (a.address == reg::kSystRvr) reload.push_back(w);
      if (a.address == reg::kFlashAcr) flash_acr.push_back(w);
      if (a.address == reg::kRccCfgr) rcc_cfgr.push_back(w);
      if (a.address == kAircr) aircr.push_back(w);
    });
  }
};

// One board brought through start-up into the main cycle; the cases only look at it.
class ClockStartUp : public BootedBoardSuite<ClockStartUp> {
 protected:
  static void SetUpTestSuite() {
    log_ = {};
    boot([](Board& b) { log_.attach(b); });
  }

  static inline StartUpLog log_;
};

TEST_F(ClockStartUp, TickIsArmedForEachCoreClock) {
  const auto& w = log_.reload;
  ASSERT_EQ(w.size(), 2u) << "HAL_Init arms the tick, the clock switch re-arms it; nothing else";
  EXPECT_EQ(w[0].value, kReloadAt8MHz);
  EXPECT_EQ(w[0].hclk_hz, kResetClockHz);
  EXPECT_EQ(w[1].value, kReloadAt64MHz);
  EXPECT_EQ(w[1].hclk_hz, kCoreClockHz);
  EXPECT_EQ(read_symbol(*board_, "SystemCoreClock"), kCoreClockHz);
}

TEST_F(ClockStartUp, TickRunsAtPriorityZeroUnderGroupingZero) {
  std::vector<std::uint32_t> groupings;
  for (const Write& w : log_.aircr) groupings.push_back((w.value >> kPrigroupShift) & kPrigroupMask);
  EXPECT_EQ(groupings, (std::vector<std::uint32_t>{kPriorityGroup4, kPriorityGroup0}))
      << "HAL_Init sets grouping 4, then HAL_MspInit grouping 0";
  EXPECT_EQ(board_->bus().read(kShpr3, 4) >> kSysTickPriorityShift, 0u);
  EXPECT_EQ(read_symbol(*board_, "uwTickPrio"), 0u);
  EXPECT_EQ(board_->bus().read(kRccApb2enr, 4) & kSyscfgEn, kSyscfgEn);
  EXPECT_EQ(board_->bus().read(kRccApb1enr, 4) & kPwrEn, kPwrEn);
}

TEST_F(ClockStartUp, FlashWaitStatesGoUpBeforeTheSwitchToThePll) {
  const auto is_switch = [](const Write& w) { return (w.value & reg::kCfgrSw) == reg::kCfgrSwPll; };
  const auto& cfgr = log_.rcc_cfgr;
  const auto sw = std::find_if(cfgr.begin(), cfgr.end(), is_switch);
  ASSERT_NE(sw, cfgr.end()) << "the system clock was never switched to the PLL";

  const Write* last_before = nullptr;
  for (const Write& acr : log_.flash_acr)
    if (acr.time <= sw->time) last_before = &acr;
  ASSERT_NE(last_before, nullptr) << "no flash latency written before the switch";
  EXPECT_EQ(last_before->value & reg::kAcrLatency, kFlashLatency64MHz);

  const std::uint32_t acr = board_->bus().read(reg::kFlashAcr, 4);
  EXPECT_EQ(acr & reg::kAcrLatency, kFlashLatency64MHz);
  EXPECT_EQ(acr & kAcrPrefetchEnable, kAcrPrefetchEnable);
}

struct ClockCase {
  const char* name;
  std::function<std::uint64_t(chip::Rcc&)> read;
  std::uint64_t hz;
};

TEST_F(ClockStartUp, ClockTreeReadsAsConfigured) {
  const ClockCase kClocks[] = {
      {"SYSCLK", [](chip::Rcc& r) { return r.sysclk_hz(); }, 64'000'000},
      {"HCLK", [](chip::Rcc& r) { return r.hclk_hz(); }, 64'000'000},
      {"PCLK1", [](chip::Rcc& r) { return r.pclk1_hz(); }, 32'000'000},
      {"PCLK2", [](chip::Rcc& r) { return r.pclk2_hz(); }, 64'000'000},
      {"USART2", [](chip::Rcc& r) { return r.usart2_hz(); }, 32'000'000},
      {"TIM1", [](chip::Rcc& r) { return r.tim1_hz(); }, 64'000'000},
      {"ADC12", [](chip::Rcc& r) { return r.adc12_hz(); }, 64'000'000},
      {"ADC34", [](chip::Rcc& r) { return r.adc34_hz(); }, 64'000'000},
  };
  chip::Rcc& rcc = board_->chip().rcc();
  for (const auto& c : kClocks) EXPECT_EQ(c.read(rcc), c.hz) << c.name;
  EXPECT_EQ(rcc.sysclk_source(), chip::rcc::SysclkSource::Pll);
  EXPECT_EQ(rcc.hsi_trim(), 16u);
  EXPECT_EQ(board_->core().core_clock_hz(), kCoreClockHz);
}

TEST_F(ClockStartUp, StartUpBreaksNoRuleOfTheChip) {
  for (const auto& v : board_->violations()) ADD_FAILURE() << to_seconds(v.time) << " s " << v.source << ": " << v.what;
  for (const auto& c : board_->contentions()) ADD_FAILURE() << "contention on " << c.net;
  for (const auto& a : board_->bad_accesses()) ADD_FAILURE() << a;
  EXPECT_FALSE(board_->halt().has_value());
}

// Parks the core in an endless loop of its own in the heap reserve, so that the tick can
// be watched without the firmware going on with its start-up.
void park(Board& b) {
  constexpr std::uint8_t kBranchToSelf[] = {0xFE, 0xE7};  // b .
  b.core().set_reg(cpu::Reg::Pc, place_code(b, kBranchToSelf) | kThumbBit);
}

struct TickCase {
  const char* name;
  std::function<bool(Board&)> bring_up;
  std::uint64_t hclk_hz;
};

TEST(Timebase, TickPeriodIsOneMillisecondOnEitherClock) {
  constexpr unsigned kTicks = 10;
  constexpr Picos kResolution = us(1);
  constexpr Picos kSlack = 2 * kResolution;
  const TickCase kCases[] = {
      {"reset clock, right after HAL_Init",
       [](Board& b) {
         if (!run_to_function(b, "main", ms(5))) return false;
         b.call("HAL_Init", {}, ms(5));
         park(b);
         return true;
       },
       kResetClockHz},
      {"PLL clock, in the main cycle", [](Board& b) { return run_to_main_cycle(b); }, kCoreClockHz},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto b = load_board();
    ASSERT_TRUE(c.bring_up(*b));
    ASSERT_EQ(b->chip().rcc().hclk_hz(), c.hclk_hz);

    ASSERT_TRUE(run_to_tick_edge(*b, kResolution));
    const std::uint32_t first = read_symbol(*b, "uwTick");
    const Picos start = b->now();
    const auto r = b->run_until([&] { return read_symbol(*b, "uwTick") == first + kTicks; }, (kTicks + 1) * kTick,
                                kResolution);
    ASSERT_EQ(r.reason, board::RunResult::Reason::ConditionMet);
    const Picos elapsed = b->now() - start;
    EXPECT_GE(elapsed + kSlack, kTicks * kTick);
    EXPECT_LE(elapsed, kTicks * kTick + kSlack);
  }
}

}  // namespace
}  // namespace torval::test::runtime
