// The NVIC and SCB registers as views of the exception state, and the masking rules that
// decide what the core may take.
#include "cpu/system_control.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/bus.hpp"
#include "chip/stm32f303_core.hpp"

namespace torval::sim::cpu {
namespace {

using namespace exception;

// NVIC and SCB register addresses from the ARMv7-M system control space. Each NVIC bank register
// covers 32 IRQs, so kIspr0 + 4 covers IRQs 32 to 63 and kIspr2 covers IRQs 64 to 95.
constexpr std::uint32_t kIser0 = 0xE000'E100u;
constexpr std::uint32_t kIcer0 = 0xE000'E180u;
constexpr std::uint32_t kIspr0 = 0xE000'E200u;
constexpr std::uint32_t kIcpr2 = 0xE000'E288u;
constexpr std::uint32_t kIspr2 = 0xE000'E208u;
constexpr std::uint32_t kIpr0 = 0xE000'E400u;
constexpr std::uint32_t kStir = 0xE000'EF00u;
constexpr std::uint32_t kIcsr = 0xE000'ED04u;
constexpr std::uint32_t kAircr = 0xE000'ED0Cu;
constexpr std::uint32_t kShpr3 = 0xE000'ED20u;
constexpr std::uint32_t kShcsr = 0xE000'ED24u;
constexpr std::uint32_t kCfsr = 0xE000'ED28u;
constexpr std::uint32_t kCpacr = 0xE000'ED88u;

// Members are built in declaration order, so scheduler and bus exist before system takes them. The
// tests reach SystemControl only through bus addresses and the exceptions() view; the fixture
// makes no mapping call.
class SystemControlTest : public ::testing::Test {
 protected:
  ExceptionState& ex() { return system.exceptions(); }
  Scheduler scheduler;
  Bus bus{scheduler};
  // The chip's irq_count bounds which NVIC bits exist, and the 21-bit ISPR2 result below follows
  // from it.
  SystemControl system{scheduler, bus, chip::kStm32f303Core.irq_count};
};

TEST_F(SystemControlTest, SetAndClearRegistersActOnlyOnOnes) {
  // Enables IRQs 6 and 9, which are exception numbers kFirstIrq + 6 and kFirstIrq + 9. ISER only
  // sets bits, so the all-zero write after it leaves both enabled.
  bus.write(kIser0, 4, (1u << 6) | (1u << 9));
  bus.write(kIser0, 4, 0);  // zeros change nothing
  EXPECT_EQ(bus.read(kIser0, 4), (1u << 6) | (1u << 9));
  EXPECT_EQ(bus.read(kIcer0, 4), (1u << 6) | (1u << 9)) << "ICER reads the enables too";
  // Writing bit 9 through ICER must drop IRQ 9 alone and keep IRQ 6.
  bus.write(kIcer0, 4, 1u << 9);
  EXPECT_TRUE(ex().enabled(kFirstIrq + 6));
  EXPECT_FALSE(ex().enabled(kFirstIrq + 9));

  // IRQ 84 is the last line; bits above it do not exist.
  bus.write(kIspr2, 4, 0xFFFF'FFFFu);
  // 21 bits survive, IRQs 64 to 84; the rest of the word reads zero.
  EXPECT_EQ(bus.read(kIspr2, 4), 0x001F'FFFFu);
  bus.write(kIcpr2, 4, 0xFFFF'FFFFu);
  EXPECT_EQ(bus.read(kIspr2, 4), 0u);

  // STIR takes an IRQ number, not a mask: writing 35 pends IRQ 35.
  bus.write(kStir, 4, 35);
  EXPECT_TRUE(ex().pending(kFirstIrq + 35));
  system.set_irq_pending(40);
  // Both routes land in ISPR1: IRQ 35 is bit 35 - 32 = 3, and IRQ 40 is bit 8.
  EXPECT_EQ(bus.read(kIspr0 + 4, 4), (1u << 3) | (1u << 8));
  EXPECT_TRUE(bus.bad_accesses().empty());
}

TEST_F(SystemControlTest, PrioritiesKeepTheFourImplementedBitsAndAcceptByteWrites) {
  // A lone byte write reaches IRQ 1's priority field; the half-word write right after overwrites
  // it.
  bus.write(kIpr0 + 1, 1, 0xFF);  // IRQ 1, by byte
  // Byte lanes are little-endian: byte 0 (0x50) goes to IRQ 0 and byte 1 (0x30) goes to IRQ 1.
  bus.write(kIpr0, 2, 0x3050);    // IRQ 0 and 1, by half-word
  EXPECT_EQ(ex().priority_byte(kFirstIrq + 0), 0x50);
  EXPECT_EQ(ex().priority_byte(kFirstIrq + 1), 0x30);
  // Bytes 2 and 3, for IRQs 2 and 3, were never written and read zero.
  EXPECT_EQ(bus.read(kIpr0, 4), 0x0000'3050u);
  bus.write(kIpr0 + 8, 4, 0x0F0F'0F0Fu);
  // Each byte 0x0F sets only the low nibble, which is dropped, so IRQs 8 to 11 stay at priority 0.
  EXPECT_EQ(bus.read(kIpr0 + 8, 4), 0u) << "low bits are not implemented";
  // In SHPR3 the top byte is SysTick's priority and the byte below it is PendSV's.
  bus.write(kShpr3, 4, 0xC0A0'0000u);
  EXPECT_EQ(ex().priority_byte(kSysTick), 0xC0);
  EXPECT_EQ(ex().priority_byte(kPendSv), 0xA0);
  EXPECT_EQ(bus.read(kShpr3, 4), 0xC0A0'0000u);
}

TEST_F(SystemControlTest, AircrNeedsItsKeyAndSetsTheGrouping) {
  // The upper half lacks the 0x05FA key, so PRIGROUP 5 is ignored.
  bus.write(kAircr, 4, 0x0000'0500u);
  EXPECT_EQ(ex().prigroup(), 0u) << "no key, no write";
  // With the key in place, PRIGROUP comes from bits 10:8, so 0x300 gives 3.
  bus.write(kAircr, 4, 0x05FA'0300u);
  EXPECT_EQ(ex().prigroup(), 3u);
  // A read returns 0xFA05 in the key field instead of the written key, with the stored PRIGROUP
  // below it.
  EXPECT_EQ(bus.read(kAircr, 4), 0xFA05'0300u);
}

TEST_F(SystemControlTest, IcsrPendsAndShowsThePendingException) {
  // In ICSR, bits 28, 27 and 26 set PendSV pending, clear it, and set SysTick pending. VECTPENDING
  // sits in bits 20:12 and VECTACTIVE in bits 8:0.
  bus.write(kIcsr, 4, 1u << 28);  // PENDSVSET
  EXPECT_TRUE(ex().pending(kPendSv));
  bus.write(kIcsr, 4, 1u << 26);  // PENDSTSET
  // SysTick and PendSV both at priority 0: the lower number wins.
  EXPECT_EQ((bus.read(kIcsr, 4) >> 12) & 0x1FF, kPendSv);
  // Raising only SysTick's number to 0x40 leaves PendSV, still at 0, as the answer.
  bus.write(kShpr3, 4, 0x4000'0000u);  // SysTick at 0x40 ranks behind PendSV at 0
  EXPECT_EQ((bus.read(kIcsr, 4) >> 12) & 0x1FF, kPendSv);
  bus.write(kIcsr, 4, 1u << 27);  // PENDSVCLR
  EXPECT_EQ((bus.read(kIcsr, 4) >> 12) & 0x1FF, kSysTick);
  // activate() alone drives VECTACTIVE; no core runs here.
  ex().activate(kSysTick);
  EXPECT_EQ(bus.read(kIcsr, 4) & 0x1FF, kSysTick) << "VECTACTIVE";
}

TEST_F(SystemControlTest, FaultEnablesStatusAndCoprocessorAccessAreKept) {
  // SHCSR bit 18 enables UsageFault only; BusFault's enable, bit 17, stays clear.
  bus.write(kShcsr, 4, 1u << 18);
  EXPECT_TRUE(ex().enabled(kUsageFault));
  EXPECT_FALSE(ex().enabled(kBusFault));

  system.scb().record_fault(fault_status::kUndefInstr | fault_status::kIBusErr, 0, std::nullopt, std::nullopt);
  // CFSR bits clear when written with 1, so only IBusErr goes and UndefInstr stays.
  bus.write(kCfsr, 4, fault_status::kIBusErr);  // write one to clear
  EXPECT_EQ(bus.read(kCfsr, 4), fault_status::kUndefInstr);

  // The CPACR log stamps each write with the scheduler's time, so the clock is moved first.
  scheduler.advance_to(us(3));
  // Sets the CP10 and CP11 access fields, bits 23:20, to full access.
  bus.write(kCpacr, 4, 0x00F0'0000u);
  ASSERT_EQ(system.scb().cpacr_writes().size(), 1u);
  EXPECT_EQ(system.scb().cpacr_writes()[0].time, us(3));
  EXPECT_EQ(system.scb().cpacr_writes()[0].value, 0x00F0'0000u);
}

// Each step changes one thing that decides the most urgent pending exception, right after it
// was asked for: the answer must follow every change.
TEST(ExceptionStateTest, TheMostUrgentPendingFollowsEveryChangeOfWhatDecidesIt) {
  ExceptionState ex{chip::kStm32f303Core.irq_count};
  // a and b are IRQs 3 and 7 as exception numbers; a has the lower number, so it wins ties.
  const unsigned a = kFirstIrq + 3, b = kFirstIrq + 7;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<unsigned> expected;
  };
  // The steps share one state and run in order, so each expectation depends on every earlier
  // change. For example, taking b leaves nothing because a was disabled just before. SysTick at
  // its default priority 0 then beats a at 0x00 by its lower number.
  const Step steps[] = {
      {"nothing pending", [] {}, std::nullopt},
      {"pending but disabled", [&] { ex.set_pending(a, true); }, std::nullopt},
      {"enabled", [&] { ex.set_enabled(a, true); }, a},
      {"a second, more urgent", [&] { ex.set_priority(b, 0x20), ex.set_priority(a, 0x40), ex.set_enabled(b, true),
                                        ex.set_pending(b, true); }, b},
      {"the first raised above it", [&] { ex.set_priority(a, 0x10); }, a},
      {"the second raised above it", [&] { ex.set_priority(b, 0x00); }, b},
      {"equal priorities: the lower number", [&] { ex.set_priority(a, 0x00); }, a},
      {"the first disabled", [&] { ex.set_enabled(a, false); }, b},
      {"the second taken", [&] { ex.activate(b); }, std::nullopt},
      {"the first enabled again", [&] { ex.set_enabled(a, true); }, a},
      {"SysTick pended at the top", [&] { ex.set_pending(kSysTick, true); }, kSysTick},
      {"reset", [&] { ex.reset(); }, std::nullopt},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(ex.highest_pending(), step.expected) << step.what;
    // At thread level every enabled pending exception here preempts, so preempting must agree with
    // highest_pending at each step.
    EXPECT_EQ(ex.preempting(kThreadPriority), step.expected) << step.what;
  }
}

// One masking case: the three mask values as the core holds them, the exception to pend, and
// whether thread mode may take it.
struct MaskCase {
  const char* name;
  bool primask;
  bool faultmask;
  std::uint8_t basepri;
  unsigned pending;  // exception pended at priority 0x40 when configurable
  bool taken;
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, DecidesWhatThreadModeMayTake) {
  const MaskCase& c = GetParam();
  ExceptionState ex{chip::kStm32f303Core.irq_count};
  // Only the first IRQ is enabled; the NMI case expects it to be taken with no set_enabled call.
  ex.set_enabled(kFirstIrq, true);
  ex.set_priority(c.pending, 0x40);
  ex.set_pending(c.pending, true);
  // The masks become a level, and preempting returns only an exception more urgent than it. At
  // BASEPRI 0x80 an IRQ at 0x40 gets in; at BASEPRI 0x40 the equal priority is held back.
  const int level = ex.execution_priority(c.primask, c.faultmask, c.basepri);
  EXPECT_EQ(ex.preempting(level).has_value(), c.taken);
}

// The lambda names each instance after its case, so names must stay unique and use only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Masks, MaskTest,
                         ::testing::Values(MaskCase{"unmasked", false, false, 0, kFirstIrq, true},
                                           MaskCase{"primask", true, false, 0, kFirstIrq, false},
                                           MaskCase{"primask_spares_nmi", true, false, 0, kNmi, true},
                                           MaskCase{"faultmask_holds_all_but_nmi", false, true, 0, kSysTick, false},
                                           MaskCase{"basepri_above", false, false, 0x80, kFirstIrq, true},
                                           MaskCase{"basepri_equal", false, false, 0x40, kFirstIrq, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torval::sim::cpu
