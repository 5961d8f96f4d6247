#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/settable_clock_tree.hpp"
#include "chip/adc.hpp"
#include "chip/adc_sample.hpp"
#include "core/bus.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;

namespace {

constexpr double kVref = 3.3;
constexpr unsigned kChannel = 5;  // ADC2_IN5, the board's PC4
constexpr std::uint32_t kRegulatorOn = adc::cr::kRegulatorOn << adc::cr::ADVREGEN_SHIFT;
constexpr Picos kAdcCycle = period_of(64'000'000);
// SQR1: the sequence length, then SQ1, SQ2, SQ3 every 6 bits.
constexpr unsigned kSq1 = 6;
constexpr unsigned kSq2 = 12;
constexpr unsigned kSq3 = 18;
constexpr unsigned kSmp5Shift = 15;  // SMPR1.SMP5
constexpr std::uint32_t kOvrmod = adc::cfgr::OVRMOD;

// ADC1 and ADC2 with their common block on a bus, clocked as the board runs them.
struct AdcRig {
  AdcRig() {
    bus.map(adc::kAdc1Base, adc::kSize, adc1);
    bus.map(adc::kAdc2Base, adc::kSize, adc2);
    bus.map(adc::kAdc12CommonBase, adc::kSize, common);
    adc2.set_channel_input(kChannel, [this] { return volts; });
  }

  std::uint32_t read(std::uint32_t base, std::uint32_t offset) { return bus.read(base + offset, 4); }
  void write(std::uint32_t base, std::uint32_t offset, std::uint32_t value) { bus.write(base + offset, 4, value); }
  void run_for(Picos span) { scheduler.advance_to(scheduler.now() + span); }

  // Regulator through its intermediate state, its start-up waited for, then enabled.
  void regulator_on(std::uint32_t base = adc::kAdc2Base) {
    write(base, adc::CR, 0);
    write(base, adc::CR, kRegulatorOn);
    run_for(adc::kRegulatorStartup);
  }
  void bring_up(std::uint32_t base = adc::kAdc2Base) {
    regulator_on(base);
    write(base, adc::CR, kRegulatorOn | adc::cr::ADEN);
    run_for(us(1));
  }
  // Channel 5 alone in the regular sequence, then one software start.
  void start_conversion() {
    write(adc::kAdc2Base, adc::SQR1, kChannel << kSq1);
    write(adc::kAdc2Base, adc::CR, kRegulatorOn | adc::cr::ADEN | adc::cr::ADSTART);
  }

  bool violated(const std::string& part) const {
    for (const auto& v : bus.violations())
      if (v.what.find(part) != std::string::npos) return true;
    return false;
  }

  Scheduler scheduler;
  Bus bus{scheduler};
  torval::sim::chip::testing::SettableClockTree clocks;
  IrqLine irq1, irq2;
  AdcCommon common{clocks, AdcCommon::Pair::Adc12};
  Adc adc1{scheduler, clocks, common, AdcCommon::Slot::Master, irq1};
  Adc adc2{scheduler, clocks, common, AdcCommon::Slot::Slave, irq2};
  std::optional<double> volts = 1.0;
};

TEST(Adc, RegulatorMustStartBeforeTheConverterIsEnabled) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> regulator_writes;
    Picos wait;
    bool ready;
    const char* violation;  // nullptr: none
  };
  const Case cases[] = {
      {"through 00, start-up waited", {0, kRegulatorOn}, us(10), true, nullptr},
      {"enabled 1 us too early", {0, kRegulatorOn}, us(9), false, "before its 10 us start-up time"},
      {"regulator left off", {}, us(10), false, "voltage regulator off"},
      {"intermediate state skipped", {kRegulatorOn}, us(10), true, "intermediate state 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdcRig rig;
    EXPECT_EQ(rig.read(adc::kAdc2Base, adc::CR), adc::cr::kReset);
    for (std::uint32_t w : c.regulator_writes) rig.write(adc::kAdc2Base, adc::CR, w);
    rig.run_for(c.wait);
    const std::uint32_t regulator = c.regulator_writes.empty() ? adc::cr::kReset : kRegulatorOn;
    rig.write(adc::kAdc2Base, adc::CR, regulator | adc::cr::ADEN);
    rig.run_for(ms(1));
    EXPECT_EQ(rig.adc2.ready(), c.ready);
    EXPECT_EQ((rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::ADRDY) != 0, c.ready);
    if (c.violation)
      EXPECT_TRUE(rig.violated(c.violation));
    else
      EXPECT_TRUE(rig.bus.violations().empty());
  }
}

TEST(Adc, ReadyComesOneConversionCycleAfterEnable) {
  AdcRig rig;
  rig.regulator_on();
  rig.write(adc::kAdc2Base, adc::CR, kRegulatorOn | adc::cr::ADEN);
  const Picos enabled_at = rig.scheduler.now();
  const Picos ready_after = adc::kReadyHalfCycles / 2 * kAdcCycle;
  rig.scheduler.advance_to(enabled_at + ready_after - 1);
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::ADRDY, 0u);
  rig.scheduler.advance_to(enabled_at + ready_after);
  EXPECT_NE(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::ADRDY, 0u);
  // Starting before ADRDY is refused; disabling takes the converter back down.
  rig.write(adc::kAdc2Base, adc::CR, kRegulatorOn | adc::cr::ADEN | adc::cr::ADDIS);
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::CR), kRegulatorOn);
  EXPECT_FALSE(rig.adc2.ready());
}

TEST(Adc, ConversionLastsSamplingPlusApproximationCycles) {
  struct Case {
    unsigned smp;
    unsigned res;
    std::uint64_t cycles;
  };
  const Case cases[] = {
      {0, 0, 14},   // 1.5 + 12.5: the board's setting, 218.75 ns at 64 MHz
      {7, 0, 614},  // 601.5 + 12.5
      {4, 1, 30},   // 19.5 + 10.5 at 10 bits
      {0, 3, 8},    // 1.5 + 6.5 at 6 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "SMP " << c.smp << " RES " << c.res);
    AdcRig rig;
    rig.bring_up();
    rig.write(adc::kAdc2Base, adc::SMPR1, c.smp << kSmp5Shift);
    rig.write(adc::kAdc2Base, adc::CFGR, c.res << adc::cfgr::RES_SHIFT);
    rig.start_conversion();
    const Picos started = rig.scheduler.now();
    const Picos duration = c.cycles * kAdcCycle;
    rig.scheduler.advance_to(started + duration - 1);
    EXPECT_EQ(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::EOC, 0u);
    EXPECT_NE(rig.read(adc::kAdc2Base, adc::CR) & adc::cr::ADSTART, 0u);
    rig.scheduler.advance_to(started + duration);
    EXPECT_EQ(rig.read(adc::kAdc2Base, adc::ISR) & (adc::isr::EOC | adc::isr::EOS | adc::isr::EOSMP),
              adc::isr::EOC | adc::isr::EOS | adc::isr::EOSMP);
    EXPECT_EQ(rig.read(adc::kAdc2Base, adc::CR) & adc::cr::ADSTART, 0u);
    EXPECT_EQ(rig.adc2.conversions_done(), 1u);
  }
  EXPECT_EQ(14 * kAdcCycle, Picos{218'750});  // 218.75 ns
}

TEST(Adc, CodeFollowsTheInputVoltage) {
  struct Case {
    std::optional<double> volts;
    std::uint32_t code;
  };
  const Case cases[] = {
      {0.0, 0}, {kVref, 4095}, {kVref / 2, 2048}, {1.0, 1241}, {5.0, 4095}, {-0.2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.volts);
    AdcRig rig;
    rig.volts = c.volts;
    rig.bring_up();
    rig.start_conversion();
    rig.run_for(us(1));
    EXPECT_EQ(rig.read(adc::kAdc2Base, adc::DR), c.code);
    EXPECT_TRUE(rig.bus.violations().empty());
  }
}

TEST(Adc, ReadingTheDataRegisterClearsEocAndIsNotAPureWait) {
  AdcRig rig;
  rig.bring_up();
  rig.start_conversion();
  rig.run_for(us(1));
  rig.bus.take_unstable();
  // Polling the flags is a pure wait: they change only at scheduled instants.
  EXPECT_NE(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::EOC, 0u);
  EXPECT_FALSE(rig.bus.take_unstable());
  rig.read(adc::kAdc2Base, adc::DR);
  EXPECT_TRUE(rig.bus.take_unstable());
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::EOC, 0u);
  EXPECT_NE(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::EOS, 0u);  // only EOC goes with the read
}

TEST(Adc, UnreadResultIsAnOverrunKeptOrOverwrittenByOvrmod) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "OVRMOD=1" : "OVRMOD=0");
    AdcRig rig;
    rig.bring_up();
    rig.write(adc::kAdc2Base, adc::CFGR, overwrite ? kOvrmod : 0);
    rig.volts = 0.0;
    rig.start_conversion();
    rig.run_for(us(1));
    rig.volts = kVref;
    rig.start_conversion();
    rig.run_for(us(1));
    EXPECT_NE(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::OVR, 0u);
    EXPECT_EQ(rig.read(adc::kAdc2Base, adc::DR), overwrite ? 4095u : 0u);
  }
}

TEST(Adc, SequenceSetsEocPerChannelAndEosAtTheEnd) {
  AdcRig rig;
  rig.adc2.set_channel_input(1, [] { return std::optional<double>(kVref); });
  rig.bring_up();
  const std::uint32_t length3 = 2;  // L = 2: three conversions
  rig.write(adc::kAdc2Base, adc::SQR1, length3 | kChannel << kSq1 | 1u << kSq2 | kChannel << kSq3);
  rig.write(adc::kAdc2Base, adc::CR, kRegulatorOn | adc::cr::ADEN | adc::cr::ADSTART);
  std::vector<std::uint32_t> codes;
  for (int i = 0; i < 3; ++i) {
    rig.run_for(14 * kAdcCycle);
    const std::uint32_t flags = rig.read(adc::kAdc2Base, adc::ISR);
    EXPECT_NE(flags & adc::isr::EOC, 0u);
    EXPECT_EQ((flags & adc::isr::EOS) != 0, i == 2);
    codes.push_back(rig.read(adc::kAdc2Base, adc::DR));
  }
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{1241, 4095, 1241}));
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::CR) & adc::cr::ADSTART, 0u);
}

TEST(Adc, ConversionThatNeverEndsLeavesAdstartSet) {
  AdcRig rig;
  rig.adc2.set_conversion_never_ends(true);
  rig.bring_up();
  rig.start_conversion();
  rig.run_for(ms(200));
  EXPECT_NE(rig.read(adc::kAdc2Base, adc::CR) & adc::cr::ADSTART, 0u);
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::ISR) & (adc::isr::EOC | adc::isr::EOS), 0u);
  EXPECT_EQ(rig.adc2.conversions_done(), 0u);
}

TEST(Adc, ReadyThatNeverComes) {
  AdcRig rig;
  rig.adc2.set_ready_never_comes(true);
  rig.bring_up();
  rig.run_for(ms(5));
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::ADRDY, 0u);
  EXPECT_TRUE(rig.bus.violations().empty());  // the firmware did nothing wrong
}

TEST(Adc, ClockFollowsCkmode) {
  struct Case {
    unsigned ckmode;
    std::uint64_t hz;
  };
  const Case cases[] = {{0, 72'000'000}, {1, 64'000'000}, {2, 32'000'000}, {3, 16'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ckmode);
    AdcRig rig;
    rig.clocks.adc12 = 72'000'000;
    rig.write(adc::kAdc12CommonBase, adc::CCR, c.ckmode << adc::ccr::CKMODE_SHIFT);
    EXPECT_EQ(rig.adc2.clock_hz(), c.hz);
    rig.bring_up();
    rig.start_conversion();
    const Picos started = rig.scheduler.now();
    rig.scheduler.advance_to(started + adc_sample::half_cycles_time(28, c.hz));
    EXPECT_NE(rig.read(adc::kAdc2Base, adc::ISR) & adc::isr::EOC, 0u);
  }
}

TEST(Adc, CkmodeWriteIsIgnoredWhileAConverterOfThePairIsEnabled) {
  AdcRig rig;
  rig.bring_up(adc::kAdc1Base);  // the other converter of the pair
  const std::uint32_t hclk_div2 = 2u << adc::ccr::CKMODE_SHIFT;
  rig.write(adc::kAdc12CommonBase, adc::CCR, hclk_div2);
  EXPECT_EQ(rig.read(adc::kAdc12CommonBase, adc::CCR), 0u);
  EXPECT_TRUE(rig.violated("CKMODE changed while a converter of the pair is enabled"));
  rig.write(adc::kAdc1Base, adc::CR, kRegulatorOn | adc::cr::ADDIS);
  rig.write(adc::kAdc12CommonBase, adc::CCR, hclk_div2);
  EXPECT_EQ(rig.read(adc::kAdc12CommonBase, adc::CCR), hclk_div2);
  EXPECT_EQ(rig.adc2.clock_hz(), 32'000'000u);
}

TEST(Adc, MissingAdcClockIsRecordedAndTheConverterWaitsForIt) {
  AdcRig rig;
  rig.clocks.adc12 = 0;
  rig.bring_up();
  EXPECT_TRUE(rig.violated("no ADC clock"));
  EXPECT_FALSE(rig.adc2.ready());
  rig.clocks.adc12 = 64'000'000;
  rig.clocks.changed();
  rig.run_for(us(1));
  EXPECT_TRUE(rig.adc2.ready());
}

TEST(Adc, ConvertingAPinThatIsNotAnalogIsRecordedAndReadsZero) {
  AdcRig rig;
  rig.volts = std::nullopt;
  rig.bring_up();
  rig.start_conversion();
  rig.run_for(us(1));
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::DR), 0u);
  EXPECT_TRUE(rig.violated("converting channel 5 whose pin is not analog"));
}

TEST(Adc, ConfigurationWritesDuringAConversionAreRefused) {
  AdcRig rig;
  rig.adc2.set_conversion_never_ends(true);
  rig.bring_up();
  rig.start_conversion();
  rig.write(adc::kAdc2Base, adc::SMPR1, 7u << kSmp5Shift);
  rig.write(adc::kAdc2Base, adc::CFGR, 1u << adc::cfgr::RES_SHIFT);
  rig.write(adc::kAdc2Base, adc::SQR1, 1u << kSq1);
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::SMPR1), 0u);
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::CFGR), 0u);
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::SQR1), kChannel << kSq1);
  EXPECT_EQ(rig.bus.violations().size(), 3u);
  // Rewriting a value unchanged is harmless.
  rig.write(adc::kAdc2Base, adc::SQR1, kChannel << kSq1);
  EXPECT_EQ(rig.bus.violations().size(), 3u);
}

TEST(Adc, BusClockGateOffIgnoresWritesAndReadsZero) {
  AdcRig rig;
  rig.clocks.close(ClockTree::Gate::ADC12);
  rig.write(adc::kAdc2Base, adc::CR, 0);
  rig.write(adc::kAdc2Base, adc::CR, kRegulatorOn);
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::CR), 0u);
  EXPECT_EQ(rig.bus.violations().size(), 1u);  // one record per burst
  rig.clocks.open(ClockTree::Gate::ADC12);
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::CR), adc::cr::kReset);
  EXPECT_FALSE(rig.adc2.regulator_ready());
}

TEST(Adc, CommonRegistersShowBothConverters) {
  AdcRig rig;
  rig.adc1.set_channel_input(kChannel, [] { return std::optional<double>(kVref); });
  rig.bring_up(adc::kAdc1Base);
  rig.bring_up(adc::kAdc2Base);
  rig.write(adc::kAdc1Base, adc::SQR1, kChannel << kSq1);
  rig.write(adc::kAdc1Base, adc::CR, kRegulatorOn | adc::cr::ADEN | adc::cr::ADSTART);
  rig.start_conversion();
  rig.run_for(us(1));
  const std::uint32_t done = adc::isr::ADRDY | adc::isr::EOSMP | adc::isr::EOC | adc::isr::EOS;
  EXPECT_EQ(rig.read(adc::kAdc12CommonBase, adc::CSR), done | done << 16);
  EXPECT_EQ(rig.read(adc::kAdc12CommonBase, adc::CDR), 1241u << 16 | 4095u);
  // The common view is read-only: it changes nothing of the converters.
  EXPECT_EQ(rig.read(adc::kAdc2Base, adc::ISR), done);
}

TEST(Adc, InterruptLineFollowsEnabledFlags) {
  AdcRig rig;
  rig.bring_up();
  rig.write(adc::kAdc2Base, adc::IER, adc::isr::EOC);
  EXPECT_FALSE(rig.irq2.active());
  rig.start_conversion();
  rig.run_for(us(1));
  EXPECT_TRUE(rig.irq2.active());
  EXPECT_FALSE(rig.irq1.active());
  rig.write(adc::kAdc2Base, adc::ISR, adc::isr::EOC);  // write 1 to clear
  EXPECT_FALSE(rig.irq2.active());
}

TEST(AdcSample, DataRegisterAlignmentAndOffset) {
  struct Case {
    std::uint32_t code;
    unsigned bits;
    bool left;
    std::optional<std::uint32_t> offset;
    std::uint16_t data;
  };
  const Case cases[] = {
      {4095, 12, false, std::nullopt, 0x0FFF},
      {4095, 12, true, std::nullopt, 0xFFF0},
      {1023, 10, true, std::nullopt, 0xFFC0},
      {63, 6, true, std::nullopt, 0x00FC},  // 6 bits align within the low byte
      {100, 12, false, 300, 0xFF38},        // -200, sign-extended
      {300, 12, false, 100, 200},
      {100, 12, true, 300, 0xF9C0},         // -200 << 3: sign in bit 15
      {10, 6, true, 0x800, static_cast<std::uint16_t>(-22 * 2)},  // offset scaled to 6 bits: 32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << "/" << c.bits << (c.left ? " left" : " right"));
    EXPECT_EQ(adc_sample::data_register(c.code, c.bits, c.left, c.offset), c.data);
  }
}

}  // namespace
