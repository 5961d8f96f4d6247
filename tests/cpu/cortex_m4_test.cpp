// The core running the scenarios of images/core.s: reset, exception entry and return,
// SVC, PendSV, device interrupts, nesting, faults, lockup and host-made calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "cpu/scb.hpp"
#include "cpu_fixture.hpp"

namespace torval::sim::cpu::testing {
namespace {

enum Scenario : std::uint32_t {
  kIdle = 0,
  kPreservePendSv = 1,
  kSvcCall = 2,
  kDeviceIrq = 3,
  kBadRead = 4,
  kBadWrite = 5,
  kUndefined = 6,
  kExecuteNever = 7,
  kMissingVector = 8,
  kFaultInHardFault = 9,
  kNoHardFault = 10,
  kNesting = 11,
  kStoreForms = 12,
  kPeripheralGap = 13,
  kSvcOnProcessStack = 14,
  kSimdLoad = 15,
  kSimdStore = 16,
};

constexpr std::uint32_t kTopOfSram = 0x2001'0000u;
constexpr std::uint32_t kUnmapped = 0x3000'0000u;

class CoreTest : public CpuFixture {
 protected:
  void start(Scenario s) {
    load("core.elf");
    set_variable("scenario", s);
  }
  StopReason run_for(Picos t) { return cpu.run_until(scheduler.now() + t); }
};

TEST_F(CoreTest, ResetTakesStackPointerAndEntryFromTheVectorTable) {
  load("core.elf");
  EXPECT_EQ(cpu.sp(), kTopOfSram);
  EXPECT_EQ(cpu.pc(), symbol("reset_handler"));
  // The vector table answers at 0 as well, where the core fetches it.
  EXPECT_EQ(cpu.read32(0), kTopOfSram);
  EXPECT_EQ(cpu.read32(4), symbol("reset_handler") | 1);
  EXPECT_EQ(cpu.current_exception(), 0u);
  EXPECT_FALSE(cpu.primask());
  EXPECT_EQ(cpu.reg(Reg::Control), 0u);
}

TEST_F(CoreTest, PendSvPreservesCoreAndLiveFpRegistersAndRealignsTheStack) {
  start(kPreservePendSv);
  ASSERT_EQ(run_for(ms(1)), StopReason::Breakpoint);

  EXPECT_EQ(variable("pendsv_count"), 1u);
  EXPECT_EQ(cpu.pc(), symbol("after_pendsv"));
  EXPECT_EQ(cpu.current_exception(), 0u);
  // FP context live at entry: extended frame, and the handler's own FP use did not leak.
  EXPECT_EQ(variable("handler_lr"), 0xFFFF'FFE9u);
  EXPECT_EQ(variable("stacked_xpsr") & (1u << 9), 1u << 9) << "frame realigned to 8 bytes";
  EXPECT_EQ(cpu.sp(), kTopOfSram - 4);
  for (unsigned r = 0; r <= 10; ++r) EXPECT_EQ(cpu.reg(static_cast<Reg>(r)), 0x1000u + r) << "r" << r;
  EXPECT_EQ(cpu.reg(Reg::R11), 1u << 28);
  EXPECT_EQ(cpu.reg(Reg::R12), 0xE000'ED04u);
  const std::array<float, 16> pattern = {1.5f, -2.25f, 3.0f,   100.0f, 0.125f, 7.0f,    -1.0f, 2.0f,
                                         9.5f, 10.25f, -11.0f, 12.0f,  1e10f,  -1e-10f, 3.25f, 4.75f};
  for (unsigned s = 0; s < pattern.size(); ++s) {
    const std::uint32_t bits = cpu.fp_reg(s);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    EXPECT_EQ(value, pattern[s]) << "s" << s;
  }
  EXPECT_EQ(cpu.reg(Reg::Fpscr), 0x82C0'0000u);
  EXPECT_EQ(cpu.reg(Reg::Control) & (1u << 2), 1u << 2) << "FPCA restored";
}

TEST_F(CoreTest, SvcEntersItsHandlerWithArgumentsAndReturnsAfterTheCall) {
  start(kSvcCall);
  ASSERT_EQ(run_for(ms(1)), StopReason::Breakpoint);
  EXPECT_EQ(variable("svc_count"), 1u);
  EXPECT_EQ(variable("svc_r0"), 42u);
  EXPECT_EQ(cpu.reg(Reg::R0), 42u) << "r0 comes back from the frame";
  EXPECT_EQ(cpu.pc(), symbol("after_svc"));
  EXPECT_EQ(cpu.sp(), kTopOfSram);
}

TEST_F(CoreTest, SvcFromTheProcessStackReturnsToIt) {
  constexpr std::uint32_t kProcessStackTop = 0x2000'8000u;
  start(kSvcOnProcessStack);
  ASSERT_EQ(run_for(ms(1)), StopReason::Breakpoint);
  EXPECT_EQ(variable("svc_r0"), 42u);
  EXPECT_EQ(cpu.pc(), symbol("after_svc"));
  EXPECT_EQ(cpu.reg(Reg::Control) & 2u, 2u) << "back on the process stack";
  EXPECT_EQ(cpu.sp(), kProcessStackTop);
  EXPECT_EQ(cpu.reg(Reg::Msp), kTopOfSram) << "the handler ran on the main stack and left it balanced";
  // The frame went to the process stack.
  EXPECT_EQ(cpu.read32(kProcessStackTop - 32), 42u) << "stacked r0";
}

TEST_F(CoreTest, EnabledPendedDeviceInterruptGoesToItsVectorAndWakesWfi) {
  start(kDeviceIrq);
  run_for(ms(1));
  EXPECT_EQ(cpu.state(), CoreState::Sleeping);
  const std::uint64_t asleep_instructions = cpu.instructions_executed();
  run_for(ms(5));
  EXPECT_EQ(cpu.instructions_executed(), asleep_instructions) << "no instructions while asleep";

  cpu.set_irq_pending(6);
  run_for(ms(1));
  EXPECT_EQ(variable("irq6_count"), 1u);
  EXPECT_EQ(cpu.state(), CoreState::Sleeping) << "back in WFI after the handler";
  EXPECT_EQ(cpu.current_exception(), 0u);

  // IRQ 7 is not enabled: it stays pending and nothing runs.
  cpu.set_irq_pending(7);
  run_for(ms(1));
  EXPECT_EQ(bus.read(0xE000'E200u, 4), 1u << 7) << "ISPR0";
  EXPECT_EQ(variable("irq6_count"), 1u);
  EXPECT_EQ(cpu.state(), CoreState::Sleeping);
}

struct NestingCase {
  const char* name;
  std::uint32_t irq0_priority;
  std::uint32_t prigroup;
  const char* log;
};

class NestingTest : public CoreTest, public ::testing::WithParamInterface<NestingCase> {};

// SysTick runs at priority 0x80 and pends IRQ 0: IRQ 0 pre-empts only with a better group
// priority; otherwise it is taken when SysTick returns, before thread mode resumes.
TEST_P(NestingTest, PreemptsOnlyWithHigherGroupPriorityElseRunsAtReturn) {
  const NestingCase& c = GetParam();
  start(kNesting);
  set_variable("irq0_priority", c.irq0_priority);
  set_variable("prigroup", c.prigroup);
  ASSERT_EQ(run_for(ms(1)), StopReason::Breakpoint);
  EXPECT_EQ(cpu.pc(), symbol("after_nesting"));
  const auto log = cpu.read_bytes(symbol("log"), variable("log_len"));
  EXPECT_EQ(std::string(log.begin(), log.end()), c.log);
  EXPECT_EQ(cpu.current_exception(), 0u);
  EXPECT_EQ(cpu.sp(), kTopOfSram);
}

INSTANTIATE_TEST_SUITE_P(Priorities, NestingTest,
                         ::testing::Values(NestingCase{"higher", 0x00, 0, "SIs"}, NestingCase{"lower", 0xC0, 0, "SsI"},
                                           NestingCase{"equal", 0x80, 0, "SsI"},
                                           // PRIGROUP 7: no group bits at all, so nothing pre-empts anything.
                                           NestingCase{"same_group", 0x00, 7, "SsI"},
                                           // PRIGROUP 6: one group bit; 0x40 and 0x80 differ in it.
                                           NestingCase{"group_bit_differs", 0x40, 6, "SIs"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
  const char* name;
  Scenario scenario;
  const char* instruction;  // symbol of the faulting instruction (empty: the address is the PC)
  FaultKind kind;
  std::optional<std::uint32_t> address;
  std::uint32_t cfsr;
};

class FaultTest : public CoreTest, public ::testing::WithParamInterface<FaultCase> {};

// With MemManage, BusFault and UsageFault disabled, each fault escalates to the hard fault:
// the firmware ends spinning in its handler, and the record names the instruction.
TEST_P(FaultTest, BecomesHardFaultWithThePcAndAddressRecorded) {
  using namespace fault_status;
  const FaultCase& c = GetParam();
  start(c.scenario);
  EXPECT_EQ(run_for(ms(2)), StopReason::Deadline);

  ASSERT_TRUE(cpu.last_fault().has_value());
  const FaultRecord& f = *cpu.last_fault();
  const std::uint32_t pc = *c.instruction ? symbol(c.instruction) : *c.address & ~1u;
  EXPECT_EQ(f.kind, c.kind);
  EXPECT_EQ(f.pc, pc);
  EXPECT_EQ(f.address, c.address);
  EXPECT_EQ(f.handler, 3u);
  EXPECT_FALSE(f.lockup);
  EXPECT_EQ(cpu.current_exception(), 3u);
  EXPECT_EQ(cpu.stacked_return_address(), pc);
  EXPECT_EQ(cpu.state(), CoreState::Waiting);
  EXPECT_EQ(cpu.waiting_at(), symbol("hardfault_spin"));
  EXPECT_EQ(bus.read(0xE000'ED28u, 4), c.cfsr) << "CFSR";
  EXPECT_EQ(bus.read(0xE000'ED2Cu, 4), kForced) << "HFSR";
  if (c.cfsr & kBfarValid) EXPECT_EQ(bus.read(0xE000'ED38u, 4), *c.address) << "BFAR";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultTest,
    ::testing::Values(FaultCase{"read", kBadRead, "bad_read_insn", FaultKind::ReadError, kUnmapped + 4,
                                fault_status::kPreciseErr | fault_status::kBfarValid},
                      FaultCase{"write", kBadWrite, "bad_write_insn", FaultKind::WriteError, kUnmapped + 8,
                                fault_status::kPreciseErr | fault_status::kBfarValid},
                      FaultCase{"undefined", kUndefined, "undefined_insn", FaultKind::UndefinedInstruction,
                                std::nullopt, fault_status::kUndefInstr},
                      FaultCase{"simd_load", kSimdLoad, "simd_load_insn", FaultKind::UndefinedInstruction,
                                std::nullopt, fault_status::kUndefInstr},
                      FaultCase{"simd_store", kSimdStore, "simd_store_insn", FaultKind::UndefinedInstruction,
                                std::nullopt, fault_status::kUndefInstr},
                      FaultCase{"execute_never", kExecuteNever, "", FaultKind::ExecuteNever, 0x4000'0000u,
                                fault_status::kIaccViol},
                      FaultCase{"missing_vector", kMissingVector, "after_missing_vector", FaultKind::BadVector,
                                std::nullopt, fault_status::kInvState}),
    [](const auto& info) { return std::string(info.param.name); });

// The instructions in front of a refused one run exactly once, and it does not run: r1 is
// stacked as they left it, and the base register of the post-indexed store is unchanged.
TEST_F(CoreTest, AdvancedSimdLoadStoreRunsNothingOfItsOwn) {
  for (Scenario s : {kSimdLoad, kSimdStore}) {
    SCOPED_TRACE(s);
    start(s);
    run_for(ms(1));
    ASSERT_TRUE(cpu.last_fault().has_value());
    const std::uint32_t frame = cpu.reg(Reg::Msp);
    EXPECT_EQ(cpu.read32(frame + 4), 2u) << "stacked r1";
    EXPECT_EQ(cpu.read32(frame + 8), 0x2000'0000u * (s == kSimdStore)) << "stacked r2";
  }
}

TEST_F(CoreTest, FaultWithNoUsableHardFaultHandlerLocksUp) {
  for (Scenario s : {kFaultInHardFault, kNoHardFault}) {
    SCOPED_TRACE(s);
    start(s);
    EXPECT_EQ(run_for(ms(1)), StopReason::Lockup);
    ASSERT_TRUE(cpu.last_fault().has_value());
    EXPECT_TRUE(cpu.last_fault()->lockup);
    EXPECT_EQ(cpu.state(), CoreState::Lockup);
    // A locked core stays locked, while time goes on for the rest of the board.
    const Picos before = scheduler.now();
    EXPECT_EQ(run_for(ms(3)), StopReason::Lockup);
    EXPECT_EQ(scheduler.now(), before + ms(3));
  }
}

TEST_F(CoreTest, CallReturnsR0AndLeavesTheCoreAsItWas) {
  start(kIdle);
  run_for(ms(1));
  const std::uint32_t pc = cpu.pc();
  const std::uint32_t sp = cpu.sp();

  const std::uint32_t args[] = {100, 20, 3};
  EXPECT_EQ(cpu.call(symbol("add3"), args, ms(1)), 123u);
  // Interrupts are served during a call: this one makes an SVC on the way.
  const std::uint32_t one[] = {21};
  EXPECT_EQ(cpu.call(symbol("svc_then_double"), one, ms(1)), 42u);
  EXPECT_EQ(variable("svc_count"), 1u);
  EXPECT_EQ(cpu.pc(), pc);
  EXPECT_EQ(cpu.sp(), sp);
  EXPECT_EQ(cpu.current_exception(), 0u);
}

TEST_F(CoreTest, CallThatDoesNotReturnTimesOutAfterItsTimeout) {
  start(kIdle);
  const Picos start = scheduler.now();
  EXPECT_EQ(cpu.call(symbol("spin_forever"), {}, ms(2)), std::nullopt);
  EXPECT_EQ(scheduler.now(), start + ms(2));
  EXPECT_EQ(cpu.pc(), symbol("reset_handler"));
}

TEST_F(CoreTest, BusFaultHandlerTakesTheFaultWhenEnabled) {
  start(kBadRead);
  constexpr std::uint32_t kShcsr = 0xE000'ED24u;
  constexpr std::uint32_t kBusFaultEna = 1u << 17;
  bus.write(kShcsr, 4, kBusFaultEna);
  run_for(ms(1));
  ASSERT_TRUE(cpu.last_fault().has_value());
  EXPECT_EQ(cpu.last_fault()->handler, 5u);
  EXPECT_EQ(cpu.current_exception(), 5u);
  EXPECT_EQ(bus.read(0xE000'ED2Cu, 4), 0u) << "not forced to a hard fault";
}

// RAM is written by the core's memory hook rather than by unicorn itself: each store form
// must land, in SRAM and in CCM SRAM.
TEST_F(CoreTest, EveryStoreFormLandsInRam) {
  start(kStoreForms);
  ASSERT_EQ(run_for(ms(1)), StopReason::Breakpoint);
  const std::uint32_t area = symbol("store_area");
  auto word = [&](std::uint32_t offset) { return cpu.read32(area + offset); };
  EXPECT_EQ(word(0), 0x11223344u) << "str";
  EXPECT_EQ(word(4), 0x7788'0088u) << "strb, strh";
  EXPECT_EQ(word(8), 0x11223344u) << "strd";
  EXPECT_EQ(word(12), 0x55667788u) << "strd";
  EXPECT_EQ(word(16), 0x11223344u) << "stmia";
  EXPECT_EQ(word(20), 0x55667788u) << "stmia";
  EXPECT_EQ(word(24), 0x11223344u) << "push";
  EXPECT_EQ(word(28), 0x55667788u) << "push";
  EXPECT_EQ(word(32), 0x3FC0'0000u) << "vstr 1.5f";
  EXPECT_EQ(word(36), 0x55667788u) << "strex";
  EXPECT_EQ(word(40), 0u) << "strex succeeded";
  EXPECT_EQ(word(44), 0x55667788u) << "CCM SRAM";
  EXPECT_EQ(cpu.read32(0x1000'000Cu), 0x55667788u);
}

TEST_F(CoreTest, UnansweredPeripheralAccessIsLoggedAndStopsAStrictRun) {
  start(kPeripheralGap);
  EXPECT_EQ(run_for(ms(1)), StopReason::Breakpoint);
  ASSERT_EQ(bus.bad_accesses().size(), 1u);
  EXPECT_EQ(bus.bad_accesses()[0].address, 0x4000'0004u);
  EXPECT_EQ(image->describe(bus.bad_accesses()[0].pc), "peripheral_gap") << "the block that made it";

  start(kPeripheralGap);
  bus.set_strict(true);
  EXPECT_EQ(run_for(ms(1)), StopReason::BadAccess);
  EXPECT_EQ(cpu.pc(), symbol("after_gap_read")) << "stopped at the next block boundary";
}

TEST_F(CoreTest, SystemRegistersAreAnsweredAndUnimplementedOnesLogged) {
  load("core.elf");
  EXPECT_EQ(bus.read(0xE000'ED00u, 4), 0x410F'C241u) << "CPUID";
  EXPECT_TRUE(bus.bad_accesses().empty());
  bus.read(0xE000'1000u, 4);  // DWT: not modelled
  ASSERT_EQ(bus.bad_accesses().size(), 1u);
  EXPECT_EQ(bus.bad_accesses()[0].address, 0xE000'1000u);
}

}  // namespace
}  // namespace torval::sim::cpu::testing
