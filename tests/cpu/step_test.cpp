// Single steps: each runs exactly one instruction, whatever kind, lands where running the
// same code goes, and leaves unicorn's translations in place.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cpu_fixture.hpp"

// Counts unicorn's flushes of all its translations: the library calls its own exported
// tb_flush_arm through the PLT, so this definition sees every call and passes it on. (A
// flush costs seconds of host time with unicorn's large code buffer.)
namespace {
unsigned g_translation_flushes = 0;
}
extern "C" void tb_flush_arm(void* cpu) {
  ++g_translation_flushes;
  using Real = void (*)(void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tb_flush_arm"));
  real(cpu);
}

namespace torval::sim::cpu::testing {
namespace {

constexpr std::array kCompared = {Reg::R0, Reg::R1, Reg::R2, Reg::R3,  Reg::R4,  Reg::R5, Reg::R12,
                                  Reg::Sp, Reg::Lr, Reg::Pc, Reg::Xpsr, Reg::Psp, Reg::Msp};

struct StepCase {
  const char* name;
  const char* start;
  std::uint32_t r0;                  // on entry
  std::vector<const char*> landing;  // where each step ends
};

std::ostream& operator<<(std::ostream& os, const StepCase& c) { return os << c.name; }

class StepTest : public CpuFixture {
 protected:
  void start_at(const char* label, std::uint32_t r0) {
    load("step.elf");
    cpu.set_reg(Reg::R0, r0);
    cpu.set_reg(Reg::Pc, symbol(label));
  }
  std::vector<std::uint32_t> registers() const {
    std::vector<std::uint32_t> out;
    for (const Reg r : kCompared) out.push_back(cpu.reg(r));
    return out;
  }
};

class StepKinds : public StepTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepKinds, EachStepRunsOneInstructionAndEndsWhereARunDoes) {
  const StepCase& c = GetParam();
  start_at(c.start, c.r0);
  const Picos period = period_of(CortexM4::kResetClockHz);
  for (const char* label : c.landing) {
    const auto instructions = cpu.instructions_executed();
    const Picos before = cpu.now();
    cpu.step();
    ASSERT_EQ(cpu.pc(), symbol(label)) << "step to " << label;
    ASSERT_TRUE(cpu.debug_event().has_value());
    EXPECT_EQ(cpu.debug_event()->kind, DebugEvent::Kind::Step);
    EXPECT_EQ(cpu.debug_event()->pc, symbol(label));
    EXPECT_EQ(cpu.instructions_executed(), instructions + 1);
    EXPECT_EQ(cpu.now(), before + period);
  }
  const std::vector<std::uint32_t> stepped = registers();

  // The same code run to a breakpoint on the last landing.
  start_at(c.start, c.r0);
  cpu.add_breakpoint(symbol(c.landing.back()));
  ASSERT_EQ(cpu.run_until(scheduler.now() + 1'000'000'000), StopReason::Debug);
  EXPECT_EQ(registers(), stepped);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, StepKinds,
    ::testing::Values(StepCase{"Alu", "alu", 0, {"alu_1", "alu_2", "alu_3"}},
                      StepCase{"BranchTaken", "cond", 0, {"cond_1", "cond_target", "cond_end"}},
                      StepCase{"BranchNotTaken", "cond", 1, {"cond_1", "cond_fall", "cond_target", "cond_end"}},
                      StepCase{"CallAndBxLr", "call", 0, {"callee", "callee_1", "call_ret"}},
                      StepCase{"PopPc", "pop_call", 0, {"pop_call_1", "popper", "popper_1", "popper_2", "pop_ret"}},
                      StepCase{"LdrPc", "ldr_pc", 0, {"ldr_pc_1", "ldr_pc_target", "ldr_pc_end"}},
                      StepCase{"ItBlockThen", "it_block", 1, {"it_block_1", "it_block_2", "it_block_3", "it_block_4"}},
                      StepCase{"ItBlockElse", "it_block", 0, {"it_block_1", "it_block_2", "it_block_3", "it_block_4"}},
                      StepCase{"SvcEntryAndReturn", "supervisor", 3, {"svc_handler", "svc_handler_1", "supervisor_ret"}},
                      StepCase{"BranchToItself", "self_loop", 0, {"self_loop", "self_loop"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepTest, StoreToAWatchedWordStopsWithTheWatchpointAfterTheStore) {
  start_at("store", 0);
  cpu.add_watchpoint(symbol("watched"), 4, WatchKind::Write);
  cpu.step();
  cpu.step();
  EXPECT_EQ(cpu.debug_event()->kind, DebugEvent::Kind::Step);
  cpu.step();
  EXPECT_EQ(cpu.pc(), symbol("store_3"));
  EXPECT_EQ(variable("watched"), 42u);
  ASSERT_TRUE(cpu.debug_event().has_value());
  EXPECT_EQ(cpu.debug_event()->kind, DebugEvent::Kind::Watchpoint);
  EXPECT_EQ(cpu.debug_event()->pc, symbol("store_2"));
  EXPECT_EQ(cpu.debug_event()->data_address, symbol("watched"));
}

TEST_F(StepTest, BreakpointsDoNotHoldAStepBack) {
  start_at("alu", 0);
  cpu.add_breakpoint(symbol("alu"));
  cpu.add_breakpoint(symbol("alu_1"));
  cpu.step();
  EXPECT_EQ(cpu.pc(), symbol("alu_1"));
  cpu.step();
  EXPECT_EQ(cpu.pc(), symbol("alu_2"));
  EXPECT_EQ(cpu.reg(Reg::R0), 8u);
  // Once stepped past, a breakpoint still stops a run.
  cpu.set_reg(Reg::Pc, symbol("alu"));
  ASSERT_EQ(cpu.run_until(scheduler.now() + 1'000'000'000), StopReason::Debug);
  EXPECT_EQ(cpu.pc(), symbol("alu_1"));
}

TEST_F(StepTest, PendingExceptionWaitsForTheNextRun) {
  start_at("pend", 0);
  cpu.step();
  cpu.step();
  cpu.step();  // the store that pends PendSV
  cpu.step();
  EXPECT_EQ(cpu.pc(), symbol("pend_4"));
  EXPECT_EQ(cpu.reg(Reg::R5), 0u);
  cpu.add_breakpoint(symbol("pendsv_handler"));
  ASSERT_EQ(cpu.run_until(scheduler.now() + 1'000'000'000), StopReason::Debug);
  EXPECT_EQ(cpu.pc(), symbol("pendsv_handler"));
  EXPECT_EQ(cpu.stacked_return_address(), symbol("pend_4"));
}

// A step's run leaves the code it stepped as it found it: later runs go through it whole.
TEST_F(StepTest, CodeRunsWholeAfterASteppedInstruction) {
  start_at("alu", 0);
  cpu.step();
  cpu.set_reg(Reg::Pc, symbol("alu"));
  cpu.add_breakpoint(symbol("alu_3"));
  ASSERT_EQ(cpu.run_until(scheduler.now() + 1'000'000'000), StopReason::Debug);
  EXPECT_EQ(cpu.pc(), symbol("alu_3"));
  EXPECT_EQ(cpu.reg(Reg::R1), 32u);

  // A run that starts inside an IT block keeps to its conditions.
  for (const auto [r0, r1] : {std::pair{1u, 10u}, std::pair{0u, 20u}}) {
    start_at("it_block", r0);
    cpu.step();
    cpu.step();
    ASSERT_EQ(cpu.pc(), symbol("it_block_2"));
    cpu.add_breakpoint(symbol("it_block_4"));
    ASSERT_EQ(cpu.run_until(scheduler.now() + 1'000'000'000), StopReason::Debug);
    EXPECT_EQ(cpu.pc(), symbol("it_block_4"));
    EXPECT_EQ(cpu.reg(Reg::R1), r1) << "r0 " << r0;
  }
}

TEST_F(StepTest, StepsBetweenRunsDropNoTranslations) {
  // unicorn's own call resolves to the counter (its tb_flush_arm is called through the PLT).
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "tb_flush_arm"), reinterpret_cast<void*>(&tb_flush_arm));
  start_at("call", 0);
  cpu.add_breakpoint(symbol("call_ret"));
  const unsigned before = g_translation_flushes;
  for (int i = 0; i < 3; ++i) {
    cpu.set_reg(Reg::Pc, symbol("call"));
    cpu.step();
    ASSERT_EQ(cpu.run_until(scheduler.now() + 1'000'000'000), StopReason::Debug);
    EXPECT_EQ(cpu.pc(), symbol("call_ret"));
  }
  EXPECT_EQ(g_translation_flushes, before);
}

}  // namespace
}  // namespace torval::sim::cpu::testing
