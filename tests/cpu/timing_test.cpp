// Virtual time on the core running images/tick.c: the SysTick rate, masking by PRIMASK,
// and fast-forward, which must skip idle loops without changing what the program does
// (also on images/waits.c: waits that store to the stack).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "cpu_fixture.hpp"
#include "chip/stm32f303_core.hpp"

namespace torval::sim::cpu::testing {
namespace {

constexpr std::uint32_t kTicksBeforeMask = 20;
constexpr std::uint32_t kProbeSeen = 0x100;
constexpr std::uint32_t kMaskedMarker = 0xDEAD;
constexpr std::uint32_t kProbeInput = 7;
constexpr Picos kCorePeriod = 125'000;  // 8 MHz
// The foreground's wait is ldr, cmp, branch.
constexpr Picos kWaitIteration = 3 * kCorePeriod;
constexpr std::uint64_t kLongestBlock = 16;  // instructions, in this program

class TickTest : public CpuFixture {
 protected:
  TickTest() { load("tick.elf"); }
};

TEST_F(TickTest, SysTickInterruptsAtTheProgrammedRate) {
  cpu.run_until(ms(10) + us(500));
  ASSERT_EQ(probe.writes.size(), 10u);
  for (std::size_t i = 0; i < probe.writes.size(); ++i) {
    EXPECT_EQ(probe.writes[i].value, i + 1);
    // Tick n comes (reload + 1) = 8000 core cycles after tick n-1; the report follows it by
    // the handler and the rest of the wait, the same few cycles each time after the first.
    const Picos expected = ms(i + 1);
    EXPECT_GE(probe.writes[i].time, expected);
    EXPECT_LT(probe.writes[i].time, expected + us(10));
    if (i > 1)
      EXPECT_LE(std::llabs(static_cast<long long>(probe.writes[i].time - probe.writes[i - 1].time - ms(1))),
                static_cast<long long>(kWaitIteration));
  }
  EXPECT_EQ(variable("ticks"), 10u);
}

TEST_F(TickTest, PrimaskStopsTheTickForGood) {
  probe.read_value = kProbeInput;
  cpu.run_until(ms(40));
  ASSERT_EQ(probe.writes.size(), kTicksBeforeMask + 2);
  EXPECT_EQ(probe.writes.back().value, kMaskedMarker);
  // SysTick keeps counting and stays pending, but the handler never runs again.
  EXPECT_EQ(variable("ticks"), kTicksBeforeMask);
  EXPECT_TRUE(cpu.primask());
  EXPECT_TRUE(cpu.system().exceptions().pending(exception::kSysTick));
  EXPECT_EQ(cpu.current_exception(), 0u);
  EXPECT_EQ(cpu.state(), CoreState::Waiting);
  EXPECT_EQ(cpu.waiting_at(), cpu.pc());
}

// The program waits on the tick in RAM, then on a peripheral that an event changes at 22.5 ms.
TEST_F(TickTest, FastForwardChangesNothingObservable) {
  std::vector<ProbeWrite> traces[2];
  std::uint64_t cycles[2];
  std::uint32_t spins[2];
  for (bool fast : {false, true}) {
    ProbedCore c{fast};
    Scheduler& s = c.scheduler;
    Probe& p = c.probe;
    CortexM4& core = c.core;
    core.load(*image);
    s.at(ms(22) + us(500), [&p] { p.read_value = kProbeInput; });
    core.run_until(ms(25));
    traces[fast] = p.writes;
    cycles[fast] = core.cycles();
    spins[fast] = core.read32(symbol("idle_spins"));
  }
  // The first wait stores on each turn: it must run turn by turn in both.
  EXPECT_GT(spins[0], 100u);
  EXPECT_EQ(spins[1], spins[0]);
  ASSERT_EQ(traces[0].size(), kTicksBeforeMask + 2);
  EXPECT_EQ(traces[0][kTicksBeforeMask].value, kProbeSeen + kProbeInput);
  EXPECT_GE(traces[0][kTicksBeforeMask].time, ms(22) + us(500));
  ASSERT_EQ(traces[1].size(), traces[0].size());
  for (std::size_t i = 0; i < traces[0].size(); ++i) {
    EXPECT_EQ(traces[1][i].value, traces[0][i].value);
    EXPECT_LE(std::llabs(static_cast<long long>(traces[1][i].time - traces[0][i].time)),
              static_cast<long long>(kWaitIteration))
        << "write " << i;
  }
  EXPECT_LE(std::llabs(static_cast<long long>(cycles[1] - cycles[0])), 3);
}

// The probe, also noting how many instructions the core had executed at each write.
class CountingProbe : public Probe {
 public:
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    if (core) executed.push_back(core->instructions_executed());
    return Probe::write(offset, size, value);
  }
  const CortexM4* core = nullptr;
  std::vector<std::uint64_t> executed;
};

struct WaitsRun {
  std::vector<ProbeWrite> writes;
  std::vector<std::uint64_t> executed;  // at each write
  std::uint64_t cycles = 0;
};

// Runs one of the test images for `until`, with or without fast-forward.
WaitsRun run_probed(const char* image, Picos until, bool fast) {
  Scheduler s;
  Bus b{s};
  CountingProbe p;
  b.map(Probe::kBase, Probe::kSize, p);
  CortexM4 core{s, b, chip::kStm32f303Core};
  p.core = &core;
  core.set_fast_forward(fast);
  core.load(ElfImage::load(image_path(image), chip::kStm32f303Core.memory));
  core.run_until(until);
  return {p.writes, p.executed, core.cycles()};
}
WaitsRun run_waits(bool fast) { return run_probed("waits.elf", ms(12), fast); }

// images/waits.c: a wait storing the same value to the stack each turn, the same wait
// entered five more times, then a wait whose registers repeat but whose stack count grows.
// The first two may be skipped; the third must run turn by turn. Either way, fast-forward
// changes nothing the program does.
TEST(Waits, FastForwardSkipsStoresThatChangeNothingAndOnlyThose) {
  const WaitsRun exact = run_waits(false);
  const WaitsRun fast = run_waits(true);
  // The tick after each wait (2, then 3 to 7 on re-entry, then 10) and the count of turns.
  constexpr std::size_t kReports = 8;
  ASSERT_EQ(exact.writes.size(), kReports);
  EXPECT_EQ(exact.writes[0].value, 2u);
  EXPECT_EQ(exact.writes[6].value, 10u);
  ASSERT_EQ(fast.writes.size(), kReports);
  for (std::size_t i = 0; i < kReports; ++i) {
    EXPECT_EQ(fast.writes[i].value, exact.writes[i].value) << "report " << i;
    // Within one turn of the five-instruction waits.
    EXPECT_LE(std::llabs(static_cast<long long>(fast.writes[i].time - exact.writes[i].time)),
              static_cast<long long>(5 * kCorePeriod))
        << "report " << i;
  }
  EXPECT_LE(std::llabs(static_cast<long long>(fast.cycles - exact.cycles)), 5);

  // A millisecond of the same-value wait is 8000 cycles; skipped, each entry runs a few turns.
  constexpr std::uint64_t kFewTurns = 100;
  EXPECT_LT(fast.executed[0], 2 * kFewTurns) << "the first entry was not skipped";
  for (std::size_t i = 1; i < 6; ++i)
    EXPECT_LT(fast.executed[i] - fast.executed[i - 1], kFewTurns) << "re-entry " << i << " was not skipped";
  // The counting wait ran every turn: three milliseconds of them, as in the exact run.
  const std::uint64_t counting = fast.executed[6] - fast.executed[5];
  EXPECT_GT(counting, 20'000u);
  EXPECT_EQ(counting, exact.executed[6] - exact.executed[5]);
}

TEST_F(TickTest, FastForwardSkipsTheWaitInsteadOfEmulatingIt) {
  cpu.run_until(ms(25));
  // 25 ms at 8 MHz is 200000 cycles. Only the first millisecond, whose wait stores, and a
  // few dozen instructions per tick run for real.
  EXPECT_GE(cpu.cycles(), 200'000u);
  EXPECT_LT(cpu.cycles(), 200'000u + kLongestBlock);
  EXPECT_LT(cpu.instructions_executed(), cpu.cycles() / 10);
  EXPECT_GT(cpu.fast_forwards(), kTicksBeforeMask);

  CpuFixture::load("tick.elf");
  cpu.set_fast_forward(false);
  const std::uint64_t before = cpu.instructions_executed();
  cpu.run_until(ms(50));
  EXPECT_GE(cpu.instructions_executed() - before, 200'000u);
  EXPECT_LT(cpu.instructions_executed() - before, 200'000u + kLongestBlock);
}

TEST_F(TickTest, CallServesInterruptsWhileTimeRuns) {
  cpu.run_until(ms(3) + us(500));
  const std::uint32_t three[] = {3};
  const Picos start = scheduler.now();
  EXPECT_EQ(cpu.call(symbol("wait_ticks"), three, ms(10)), 6u);
  EXPECT_GT(scheduler.now(), start + ms(2));
  EXPECT_LT(scheduler.now(), start + ms(3));
  // The foreground carries on where it was.
  cpu.run_until(ms(10) + us(500));
  EXPECT_EQ(probe.writes.back().value, 10u);
}

struct TickWait {
  std::optional<std::uint32_t> ticks;
  Picos end = 0;
  std::uint64_t executed = 0;  // instructions run during the wait
};

// wait_ticks(n) from 3.5 ms, with an event that changes nothing every `event_every` (0: none).
TickWait wait_on_ticks(bool fast, std::uint32_t n, Picos event_every) {
  ProbedCore c{fast};
  Scheduler& s = c.scheduler;
  CortexM4& core = c.core;
  const ElfImage image = ElfImage::load(image_path("tick.elf"), chip::kStm32f303Core.memory);
  core.load(image);
  core.run_until(ms(3) + us(500));
  const Picos until = s.now() + ms(n + 2);
  std::function<void()> tock = [&] {
    if (s.now() + event_every < until) s.after(event_every, [&] { tock(); });
  };
  if (event_every > 0) s.after(event_every, [&] { tock(); });
  const std::uint64_t before = core.instructions_executed();
  const std::uint32_t args[] = {n};
  TickWait w;
  w.ticks = core.call(image.address_of("wait_ticks").value_or(0), args, ms(n + 1));
  w.end = s.now();
  w.executed = core.instructions_executed() - before;
  return w;
}

// wait_ticks compares the tick count it read with its start, so the turn after each tick
// computes a new difference. A fast-forwarded wait must end as the exact one does, and
// cost per tick only the handler and two turns of the loop (the turn the handler returned
// to, which sees the new count, and the one proving the wait again: the loop overwrites
// the registers it writes before reading them), plus one turn for each event that changes
// nothing the loop reads.
TEST(TickWaits, AWaitOnTheTickCostsAFewTurnsPerTick) {
  constexpr std::uint64_t kHandler = 5;  // SysTick_Handler: ldr, ldr, adds, str, bx
  constexpr std::uint64_t kTurn = 4;     // ldr, subs, cmp, bcc
  constexpr std::uint32_t kFew = 1, kMany = 41;
  struct Case {
    Picos event_every;
    std::uint64_t events_per_tick;
  };
  for (const Case c : {Case{0, 0}, Case{us(250), 4}}) {
    SCOPED_TRACE(::testing::Message() << "an event every " << c.event_every << " ps");
    for (std::uint32_t n : {kFew, kMany}) {
      const TickWait exact = wait_on_ticks(false, n, c.event_every);
      const TickWait fast = wait_on_ticks(true, n, c.event_every);
      ASSERT_TRUE(exact.ticks.has_value());
      EXPECT_EQ(fast.ticks, exact.ticks);
      EXPECT_EQ(fast.end, exact.end);
    }
    const std::uint64_t per_tick =
        (wait_on_ticks(true, kMany, c.event_every).executed - wait_on_ticks(true, kFew, c.event_every).executed) /
        (kMany - kFew);
    EXPECT_LE(per_tick, kHandler + 2 * kTurn + c.events_per_tick * kTurn);
  }
}

WaitsRun run_settle(bool fast) { return run_probed("settle.elf", ms(7), fast); }

// images/settle.c: a loop that counts a register down on its first 200 turns, then waits for
// the fifth tick. The head that failed at first is skipped for a while, then watched again and
// skipped from soon after the count ends: not run turn by turn for the five milliseconds.
TEST(Waits, AHeadThatFailedAtFirstIsSkippedOnceItWaits) {
  const WaitsRun exact = run_settle(false);
  const WaitsRun fast = run_settle(true);
  ASSERT_EQ(exact.writes.size(), 2u);
  EXPECT_EQ(exact.writes[0].value, 5u);
  EXPECT_EQ(exact.writes[1].value, 0u);
  ASSERT_EQ(fast.writes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fast.writes[i].value, exact.writes[i].value) << "report " << i;
    EXPECT_LE(std::llabs(static_cast<long long>(fast.writes[i].time - exact.writes[i].time)),
              static_cast<long long>(5 * kCorePeriod))
        << "report " << i;
  }
  EXPECT_LE(std::llabs(static_cast<long long>(fast.cycles - exact.cycles)), 5);
  // Five milliseconds of turns are 40000 cycles; the count and the backed-off visits after it
  // a few thousand.
  EXPECT_GT(exact.executed[0], 30'000u);
  EXPECT_LT(fast.executed[0], 8'000u);
}

TEST_F(TickTest, CoreClockSetsTheTimeOfEachInstruction) {
  cpu.set_core_clock_hz(64'000'000);
  cpu.set_fast_forward(false);
  cpu.run_until(ms(1) + us(60));
  // The run ends at the first block boundary at or after the deadline.
  EXPECT_GE(cpu.cycles(), 67'840u);
  EXPECT_LT(cpu.cycles(), 67'840u + kLongestBlock);
  // SysTick counts core cycles too: 8000 of them are now 125 us.
  EXPECT_EQ(variable("ticks"), 8u);
}

}  // namespace
}  // namespace torval::sim::cpu::testing
