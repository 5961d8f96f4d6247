// Exception entry, return and fault escalation on a fake register file and a small memory,
// without an emulator: the frames as they land in RAM, EXC_RETURN, the stack each side uses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/time.hpp"
#include "cpu/core_memory.hpp"
#include "cpu/exception_engine.hpp"
#include "cpu/scb.hpp"
#include "cpu/system_control.hpp"
#include "small_memory_map.hpp"

namespace torval::sim::cpu {
namespace {

using namespace exception;

// The CoreMemory and the frames read with word() both use this map; its SRAM and CCM SRAM bounds
// decide which stack addresses can take a frame.
constexpr const MemoryMap& kMap = testing::kSmallMap;
// Device interrupts configured on SystemControl; the fixture writes vectors for exceptions 1 up to
// kFirstIrq + 7.
constexpr unsigned kIrqs = 8;
// Exception numbers, as IPSR holds them, of device interrupts 0 and 1.
constexpr unsigned kIrq0 = kFirstIrq;
constexpr unsigned kIrq1 = kFirstIrq + 1;
// The nine IPSR bits of xPSR; a nonzero value means handler mode.
constexpr std::uint32_t kIpsrMask = 0x1FF;
// The interrupted thread's address; it lands in the frame's return-address slot and comes back as
// the PC.
constexpr std::uint32_t kThreadCode = 0x0800'0800u;

// The handler of exception n starts at a distinct address in flash.
constexpr std::uint32_t handler(unsigned n) { return 0x0800'0100u + 0x10 * n; }

// Registers as the M-profile core keeps them: Sp is MSP in handler mode, else the stack that
// CONTROL.SPSEL selects.
class FakeRegisters : public RegisterFile {
 public:
  // Sp has no slot of its own: reads and writes of it go to Msp or Psp through sp_index, so
  // writing Sp in handler mode changes Msp.
  std::uint32_t reg(Reg r) const override { return r == Reg::Sp ? regs_[sp_index()] : regs_[index(r)]; }
  void set_reg(Reg r, std::uint32_t value) override { (r == Reg::Sp ? regs_[sp_index()] : regs_[index(r)]) = value; }
  // out must hold at least regs.size() words; each is read through reg, so Sp resolves as above.
  void read(std::span<const Reg> regs, std::span<std::uint32_t> out) const override {
    for (std::size_t i = 0; i < regs.size(); ++i) out[i] = reg(regs[i]);
  }
  // at() throws std::out_of_range for s outside the register count instead of reading past the
  // array.
  std::uint32_t fp_reg(unsigned s) const override { return fp_.at(s); }
  void set_fp_reg(unsigned s, std::uint32_t bits) override { fp_.at(s) = bits; }

 private:
  static std::size_t index(Reg r) { return static_cast<std::size_t>(r); }
  // Handler mode whenever IPSR is nonzero; in thread mode CONTROL.SPSEL picks Psp. Example: xPSR =
  // kXpsrThumb (IPSR 0) with CONTROL = kControlSpsel resolves to Psp, while the same CONTROL with
  // IPSR 16 resolves to Msp.
  std::size_t sp_index() const {
    const bool handler_mode = regs_[index(Reg::Xpsr)] & kIpsrMask;
    return !handler_mode && (regs_[index(Reg::Control)] & kControlSpsel) ? index(Reg::Psp) : index(Reg::Msp);
  }
  // Value-initialised: every register, CONTROL and the masks included, starts at 0.
  std::array<std::uint32_t, kRegCount> regs_{};
  std::array<std::uint32_t, kFpRegisterCount> fp_{};
};

// Counts the engine's callbacks so the tests can check how often entry, return and sleep happened.
class FakeHost : public ExceptionHost {
 public:
  // A fixed time, checked against FaultRecord::time in the fault tests.
  Picos fault_time() const override { return 1234; }
  // Reports not running once locked_up has been called.
  bool running() const override { return !locked; }
  void locked_up() override { locked = true; }
  void exception_entered() override { ++entered; }
  void exception_returned() override { ++returned; }
  void sleep_on_exit() override { ++sleeps; }
  bool locked = false;
  int entered = 0, returned = 0, sleeps = 0;
};

class ExceptionEngineTest : public ::testing::Test {
 protected:
  // Word 0 of the table, the initial stack pointer, is not written; each handler address carries
  // bit 0, the Thumb bit, as a valid vector must.
  ExceptionEngineTest() {
    // The vector table at 0 (VTOR's reset value): the flash's boot alias.
    for (unsigned n = 1; n < kFirstIrq + kIrqs; ++n) store32(memory.flash().data() + 4 * n, handler(n) | 1);
    // Only the Thumb bit: IPSR is 0, so the fake starts in thread mode on the main stack.
    regs.set_reg(Reg::Xpsr, kXpsrThumb);
  }
  // Reads a word where the engine stacked it, through the same memory the engine writes.
  std::uint32_t word(std::uint32_t address) const { return load32(memory.ram(address, 4)); }
  // SCB registers are read over the bus, as firmware would see them.
  std::uint32_t scb(std::uint32_t offset) { return bus.read(Scb::kBase + offset, 4); }
  void set_ccr(std::uint32_t value) { bus.write(Scb::kBase + Scb::kCcr, 4, value); }
  unsigned ipsr() const { return regs.reg(Reg::Xpsr) & kIpsrMask; }
  // Distinct values in every register the frame holds.
  void fill_caller_registers(std::uint32_t seed) {
    // Each register gets seed plus its enum value, so no two frame slots hold the same number;
    // with seed 0x1000, s0 is 0x1100, s15 0x110F and FPSCR 0x1200, the values checked in the
    // extended frame.
    for (Reg r : {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::Lr})
      regs.set_reg(r, seed + static_cast<std::uint32_t>(r));
    for (unsigned s = 0; s < 16; ++s) regs.set_fp_reg(s, seed + 0x100 + s);
    regs.set_reg(Reg::Fpscr, seed + 0x200);
  }

  // Members are built in declaration order: the bus needs the scheduler, SystemControl the bus,
  // and the engine, last, takes references to the registers, memory, system control and host.
  Scheduler scheduler;
  Bus bus{scheduler};
  SystemControl system{scheduler, bus, kIrqs};
  CoreMemory memory{kMap};
  FakeRegisters regs;
  FakeHost host;
  ExceptionEngine engine{regs, memory, system, host};
};

struct EntryCase {
  const char* name;
  // Thread code running on the process stack, through CONTROL.SPSEL.
  bool process_stack;
  bool fp_active;                  // CONTROL.FPCA: the extended frame
  std::uint32_t sp;                // the stack in use before entry
  bool stack_align;                // CCR.STKALIGN
  // Worked: sp 0x20000800 less 8 words (32 bytes) gives 0x200007E0; sp 0x200007FC with STKALIGN is
  // first rounded down to 0x200007F8 and gives 0x200007D8 with padding flagged, while without
  // STKALIGN it gives 0x200007DC; the extended frame is 26 words (104 bytes), so 0x20000800 gives
  // 0x20000798.
  std::uint32_t frame;             // where the frame must start
  bool padded;                     // xPSR bit 9 in the stacked xPSR
  // Expected in LR in the handler: 0xFFFFFFF9 and 0xFFFFFFFD for the main and process stack,
  // 0xFFFFFFE9 and 0xFFFFFFED for the same with an extended frame.
  std::uint32_t exc_return;
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EntryAndReturn : public ExceptionEngineTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryAndReturn, StacksTheFrameAndReturnUnstacksIt) {
  const EntryCase& c = GetParam();
  // The stack not in use; the checks after entry and after return both expect it unchanged.
  constexpr std::uint32_t kOtherStack = 0x2000'0F00u;
  constexpr std::uint32_t kApsr = 0xF800'0000u;  // N Z C V Q, to see them carried through
  set_ccr(c.stack_align ? Scb::kStkAlign : 0);
  // CONTROL, MSP and PSP together put the case's sp on the stack that thread code uses.
  regs.set_reg(Reg::Control, (c.process_stack ? kControlSpsel : 0) | (c.fp_active ? kControlFpca : 0));
  regs.set_reg(Reg::Msp, c.process_stack ? kOtherStack : c.sp);
  regs.set_reg(Reg::Psp, c.process_stack ? c.sp : kOtherStack);
  regs.set_reg(Reg::Xpsr, kXpsrThumb | kApsr);
  fill_caller_registers(0x1000);
  system.exceptions().set_enabled(kIrq0, true);
  system.exceptions().set_pending(kIrq0, true);

  // True when an exception was entered; kThreadCode is what goes to the return-address slot.
  ASSERT_TRUE(engine.take_pending(kThreadCode));

  // The frame: r0-r3, r12, lr, return address, xPSR, then s0-s15, FPSCR and a reserved word.
  const std::uint32_t f = c.frame;
  EXPECT_EQ(word(f + 0), 0x1000u + static_cast<std::uint32_t>(Reg::R0));
  EXPECT_EQ(word(f + 12), 0x1000u + static_cast<std::uint32_t>(Reg::R3));
  EXPECT_EQ(word(f + 16), 0x1000u + static_cast<std::uint32_t>(Reg::R12));
  EXPECT_EQ(word(f + 20), 0x1000u + static_cast<std::uint32_t>(Reg::Lr));
  EXPECT_EQ(word(f + 24), kThreadCode);
  // Bit 9 is set in the stacked copy only when entry had to pad the stack to 8 bytes.
  EXPECT_EQ(word(f + 28), kXpsrThumb | kApsr | (c.padded ? kXpsrStackAligned : 0));
  if (c.fp_active) {
    // s0 at f + 32, s15 at f + 92, FPSCR at f + 96; the reserved word at f + 100 is not checked.
    EXPECT_EQ(word(f + 32), 0x1100u);
    EXPECT_EQ(word(f + 32 + 4 * 15), 0x110Fu);
    EXPECT_EQ(word(f + 96), 0x1200u);
  }
  // In the handler: on the main stack, with its EXC_RETURN in LR.
  EXPECT_EQ(ipsr(), kIrq0);
  // The vector's Thumb bit is kept in the PC the fake records.
  EXPECT_EQ(regs.reg(Reg::Pc), handler(kIrq0) | 1);
  EXPECT_EQ(regs.reg(Reg::Lr), c.exc_return);
  // The stack that received the frame now points at its start.
  EXPECT_EQ(regs.reg(c.process_stack ? Reg::Psp : Reg::Msp), f);
  // In handler mode Sp is MSP, so for a process-stack case it still reads kOtherStack.
  EXPECT_EQ(regs.reg(Reg::Sp), c.process_stack ? kOtherStack : f);
  EXPECT_EQ(regs.reg(Reg::Control), 0u) << "SPSEL and FPCA clear in the handler";
  EXPECT_TRUE(system.exceptions().active(kIrq0));
  EXPECT_FALSE(system.exceptions().pending(kIrq0));
  EXPECT_EQ(engine.stacked_return_address(), kThreadCode);

  // The handler clobbers what the frame saved; the return puts it all back.
  const std::uint32_t exc_return = regs.reg(Reg::Lr);
  // After the refill r0 to r3, r12, LR, s0-s15 and FPSCR all differ from what was stacked, so any
  // value not restored shows up.
  fill_caller_registers(0x5000);
  engine.exception_return(exc_return);

  EXPECT_EQ(ipsr(), 0u);
  EXPECT_EQ(regs.reg(Reg::Pc), kThreadCode | 1);
  EXPECT_EQ(regs.reg(Reg::Xpsr), kXpsrThumb | kApsr) << "bit 9 is not left in the live xPSR";
  EXPECT_EQ(regs.reg(Reg::R0), 0x1000u + static_cast<std::uint32_t>(Reg::R0));
  EXPECT_EQ(regs.reg(Reg::R12), 0x1000u + static_cast<std::uint32_t>(Reg::R12));
  EXPECT_EQ(regs.reg(Reg::Lr), 0x1000u + static_cast<std::uint32_t>(Reg::Lr));
  // Worked for the realigned case: frame 0x200007D8 plus 32 gives 0x200007F8, and the flagged
  // padding adds 4, giving 0x200007FC back.
  EXPECT_EQ(regs.reg(Reg::Sp), c.sp) << "the stack in use is the one interrupted, padding removed";
  EXPECT_EQ(regs.reg(c.process_stack ? Reg::Msp : Reg::Psp), kOtherStack);
  EXPECT_EQ(regs.reg(Reg::Control), (c.process_stack ? kControlSpsel : 0) | (c.fp_active ? kControlFpca : 0));
  EXPECT_EQ(regs.fp_reg(0), c.fp_active ? 0x1100u : 0x5100u) << "only the extended frame restores s0-s15";
  EXPECT_EQ(regs.reg(Reg::Fpscr), c.fp_active ? 0x1200u : 0x5200u);
  EXPECT_FALSE(system.exceptions().active(kIrq0));
  // One entry and one return, and no lockup.
  EXPECT_EQ(host.entered, 1);
  EXPECT_EQ(host.returned, 1);
  EXPECT_FALSE(host.locked);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Frames, EntryAndReturn, ::testing::Values(
    //         name                        PSP    FP     sp before     align  frame         pad    EXC_RETURN
    EntryCase{"BasicMainStack",            false, false, 0x2000'0800u, true,  0x2000'07E0u, false, 0xFFFF'FFF9u},
    EntryCase{"BasicMainStackRealigned",   false, false, 0x2000'07FCu, true,  0x2000'07D8u, true,  0xFFFF'FFF9u},
    EntryCase{"BasicMainStackNoAlignment", false, false, 0x2000'07FCu, false, 0x2000'07DCu, false, 0xFFFF'FFF9u},
    EntryCase{"BasicProcessStack",         true,  false, 0x2000'0600u, true,  0x2000'05E0u, false, 0xFFFF'FFFDu},
    EntryCase{"BasicProcessStackRealigned",true,  false, 0x2000'0604u, true,  0x2000'05E0u, true,  0xFFFF'FFFDu},
    EntryCase{"ExtendedMainStack",         false, true,  0x2000'0800u, true,  0x2000'0798u, false, 0xFFFF'FFE9u},
    EntryCase{"ExtendedMainStackRealigned",false, true,  0x2000'0804u, true,  0x2000'0798u, true,  0xFFFF'FFE9u},
    EntryCase{"ExtendedProcessStack",      true,  true,  0x2000'0600u, true,  0x2000'0598u, false, 0xFFFF'FFEDu},
    EntryCase{"CcmSram",                   false, false, 0x1000'0400u, true,  0x1000'03E0u, false, 0xFFFF'FFF9u}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ExceptionEngineTest, NestedExceptionReturnsToHandlerModeThenToThread) {
  // Main stack at 0x20000800 and process stack at 0x20000400, so where each frame went can be told
  // apart.
  regs.set_reg(Reg::Msp, 0x2000'0800u);
  regs.set_reg(Reg::Control, kControlSpsel);  // thread code on the process stack
  regs.set_reg(Reg::Psp, 0x2000'0400u);
  auto& ex = system.exceptions();
  ex.set_priority(kIrq0, 0x80);
  // A lower priority number is more urgent.
  ex.set_priority(kIrq1, 0x40);  // more urgent: pre-empts IRQ 0's handler
  ex.set_enabled(kIrq0, true);
  ex.set_enabled(kIrq1, true);
  // Only IRQ 0 is pending at first; IRQ 1 is pended once IRQ 0's handler is running.
  ex.set_pending(kIrq0, true);
  ASSERT_TRUE(engine.take_pending(kThreadCode));
  // Thread code was on the process stack, so the first frame went to PSP.
  ASSERT_EQ(regs.reg(Reg::Lr), exc_return::kThreadPsp);

  // An address inside IRQ 0's handler, the return point of the nested frame.
  constexpr std::uint32_t kInHandler = handler(kIrq0) + 6;
  // Set before the nested entry and cleared before its return, so the check after the return
  // proves r0 came back from the frame.
  regs.set_reg(Reg::R0, 0xAAAA);
  ex.set_pending(kIrq1, true);
  ASSERT_TRUE(engine.take_pending(kInHandler));
  EXPECT_EQ(regs.reg(Reg::Lr), exc_return::kHandlerMsp) << "a handler's frame is always on the main stack";
  // The first entry left MSP untouched; only IRQ 1's 32-byte frame is on it now.
  EXPECT_EQ(regs.reg(Reg::Msp), 0x2000'0800u - 32);
  EXPECT_EQ(regs.reg(Reg::Psp), 0x2000'0400u - 32) << "the process stack keeps only the thread's frame";
  // Outermost first.
  EXPECT_EQ(ex.nesting(), (std::vector<unsigned>{kIrq0, kIrq1}));

  regs.set_reg(Reg::R0, 0);
  // IRQ 1's EXC_RETURN, still in LR from the nested entry.
  engine.exception_return(regs.reg(Reg::Lr));
  EXPECT_EQ(ipsr(), kIrq0) << "back in IRQ 0's handler";
  EXPECT_EQ(regs.reg(Reg::Pc), kInHandler | 1);
  EXPECT_EQ(regs.reg(Reg::R0), 0xAAAAu);
  EXPECT_EQ(regs.reg(Reg::Sp), 0x2000'0800u);
  EXPECT_EQ(regs.reg(Reg::Control), 0u) << "handler mode: no stack selection";

  // IRQ 0's own EXC_RETURN, the value checked after the first entry.
  engine.exception_return(exc_return::kThreadPsp);
  EXPECT_EQ(ipsr(), 0u);
  EXPECT_EQ(regs.reg(Reg::Pc), kThreadCode | 1);
  // PSP is back above the thread's frame.
  EXPECT_EQ(regs.reg(Reg::Sp), 0x2000'0400u);
  EXPECT_EQ(regs.reg(Reg::Control), kControlSpsel);
  EXPECT_TRUE(ex.nesting().empty());
  // Nothing in the nesting faulted.
  EXPECT_FALSE(engine.last_fault());
}

// An interrupt held back by a mask register is taken once the mask lets it through, with the
// registers of that moment in its frame (entry reads the masks alone while they hold it back).
TEST_F(ExceptionEngineTest, InterruptHeldBackByAMaskIsTakenWithTheFrameOfWhenItIsLetThrough) {
  // A mask register and a value of it that holds back IRQ 0 at priority 0x80.
  struct Mask {
    Reg reg;
    std::uint32_t holding;
  };
  // Each value holds back IRQ 0 at 0x80: BASEPRI 0x40 masks priority numbers at or above 0x40, and
  // PRIMASK or FAULTMASK set to 1 mask it as well.
  for (const Mask m : {Mask{Reg::Primask, 1}, Mask{Reg::Faultmask, 1}, Mask{Reg::Basepri, 0x40}}) {
    SCOPED_TRACE(static_cast<int>(m.reg));
    // A new engine each round, so nothing the engine kept from an earlier mask carries over;
    // registers, system control and host are shared, hence the resets below.
    ExceptionEngine fresh{regs, memory, system, host};
    regs.set_reg(Reg::Msp, 0x2000'0800u);
    regs.set_reg(Reg::Xpsr, kXpsrThumb);
    auto& ex = system.exceptions();
    ex.set_priority(kIrq0, 0x80);
    ex.set_enabled(kIrq0, true);
    ex.set_pending(kIrq0, true);
    regs.set_reg(m.reg, m.holding);
    fill_caller_registers(0x1000);
    // Asking twice checks that a refused entry leaves nothing behind that changes the second
    // answer.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(fresh.take_pending(kThreadCode)) << "held back, asked again";
    EXPECT_EQ(ipsr(), 0u);
    // The interrupt stays pending while held back.
    EXPECT_TRUE(ex.pending(kIrq0));

    // Releasing the mask and then changing the registers and MSP makes the frame tell which moment
    // was stacked.
    regs.set_reg(m.reg, 0);
    fill_caller_registers(0x3000);
    regs.set_reg(Reg::Msp, 0x2000'0700u);
    ASSERT_TRUE(fresh.take_pending(kThreadCode + 8));
    EXPECT_EQ(ipsr(), kIrq0);
    // 0x20000700 is 8-byte aligned, so the frame sits 32 bytes below it with no padding, at
    // 0x200006E0.
    const std::uint32_t f = 0x2000'0700u - 32;
    EXPECT_EQ(regs.reg(Reg::Sp), f);
    EXPECT_EQ(word(f + 0), 0x3000u + static_cast<std::uint32_t>(Reg::R0));
    EXPECT_EQ(word(f + 16), 0x3000u + static_cast<std::uint32_t>(Reg::R12));
    EXPECT_EQ(word(f + 20), 0x3000u + static_cast<std::uint32_t>(Reg::Lr));
    EXPECT_EQ(word(f + 24), kThreadCode + 8);
    // No padding, so bit 9 is clear in the stacked xPSR.
    EXPECT_EQ(word(f + 28), kXpsrThumb);

    // The return leaves IRQ 0 inactive for the next round.
    fresh.exception_return(regs.reg(Reg::Lr));
    EXPECT_EQ(ipsr(), 0u);
    EXPECT_EQ(regs.reg(Reg::Sp), 0x2000'0700u);
    EXPECT_FALSE(fresh.last_fault());
  }
}

TEST_F(ExceptionEngineTest, ReturnToThreadWithSleepOnExitSleeps) {
  regs.set_reg(Reg::Msp, 0x2000'0800u);
  // SLEEPONEXIT in SCR.
  bus.write(Scb::kBase + Scb::kScr, 4, Scb::kSleepOnExit);
  system.exceptions().set_enabled(kIrq0, true);
  system.exceptions().set_pending(kIrq0, true);
  ASSERT_TRUE(engine.take_pending(kThreadCode));
  // Returning from the only active exception to thread mode calls the host's sleep_on_exit once.
  engine.exception_return(regs.reg(Reg::Lr));
  EXPECT_EQ(host.sleeps, 1);
}

// A fault, where it happens, and what the core does about it.
struct FaultCase {
  const char* name;
  FaultKind kind;
  // When false, faults of the UsageFault kind cannot enter UsageFault and escalate to HardFault.
  bool usage_fault_enabled;
  bool in_hard_fault;       // the fault happens inside the HardFault handler
  std::uint8_t basepri;     // masks configurable faults at or below it
  unsigned handler;         // the exception taken; 0 for lockup
  bool forced;              // HFSR.FORCED: escalated to HardFault
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultEscalation : public ExceptionEngineTest, public ::testing::WithParamInterface<FaultCase> {};

// A disabled UsageFault, or one masked by BASEPRI at its own priority 0x40, escalates to HardFault
// with HFSR.FORCED; ReadError goes to BusFault, which this fixture never enables; Escalated goes
// to HardFault; a fault inside HardFault has nowhere to go and locks up.
TEST_P(FaultEscalation, TakesTheHandlerTheFaultCanReach) {
  const FaultCase& c = GetParam();
  regs.set_reg(Reg::Msp, 0x2000'0800u);
  auto& ex = system.exceptions();
  ex.set_enabled(kUsageFault, c.usage_fault_enabled);
  // 0x40 is the priority that BASEPRI 0x40 masks in the UsageFaultMasked case.
  ex.set_priority(kUsageFault, 0x40);
  regs.set_reg(Reg::Basepri, c.basepri);
  if (c.in_hard_fault) {
    // HardFault is pended and entered directly, so the fault then happens with HardFault active.
    ex.set_pending(kHardFault, true);
    ASSERT_TRUE(engine.enter(kHardFault, kThreadCode));
  }
  // An address inside the HardFault handler when the fault happens there.
  const std::uint32_t at = c.in_hard_fault ? handler(kHardFault) + 4 : kThreadCode;

  engine.fault(c.kind, at);

  ASSERT_TRUE(engine.last_fault());
  const FaultRecord& r = *engine.last_fault();
  EXPECT_EQ(r.kind, c.kind);
  EXPECT_EQ(r.pc, at);
  // From FakeHost::fault_time.
  EXPECT_EQ(r.time, Picos{1234});
  EXPECT_EQ(r.handler, c.handler);
  // Lockup is recorded exactly when no handler is taken, and the host is told.
  EXPECT_EQ(r.lockup, c.handler == 0);
  EXPECT_EQ(host.locked, c.handler == 0);
  if (c.handler != 0) {
    EXPECT_EQ(ipsr(), c.handler);
    EXPECT_EQ(regs.reg(Reg::Pc), handler(c.handler) | 1);
    EXPECT_EQ(engine.stacked_return_address(), at) << "the faulting instruction is what the handler returns to";
    // FORCED is set only when the fault escalated.
    EXPECT_EQ((scb(Scb::kHfsr) & fault_status::kForced) != 0, c.forced);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, FaultEscalation, ::testing::Values(
    //        name                     kind                              UFen   in HF  BASEPRI handler      forced
    FaultCase{"UsageFaultTaken",       FaultKind::UndefinedInstruction,  true,  false, 0,      kUsageFault, false},
    FaultCase{"UsageFaultDisabled",    FaultKind::UndefinedInstruction,  false, false, 0,      kHardFault,  true},
    FaultCase{"UsageFaultMasked",      FaultKind::InvalidState,          true,  false, 0x40,   kHardFault,  true},
    FaultCase{"BusFaultDisabled",      FaultKind::ReadError,             true,  false, 0,      kHardFault,  true},
    FaultCase{"SvcThatCannotBeTaken",  FaultKind::Escalated,             true,  false, 0,      kHardFault,  true},
    FaultCase{"FaultInHardFault",      FaultKind::UndefinedInstruction,  true,  true,  0,      0,           false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ExceptionEngineTest, ReturnThatDoesNotMatchTheActiveExceptionIsAUsageFault) {
  regs.set_reg(Reg::Msp, 0x2000'0800u);
  system.exceptions().set_enabled(kUsageFault, true);
  system.exceptions().set_priority(kIrq0, 0x80);  // below UsageFault's, so the fault pre-empts it
  system.exceptions().set_enabled(kIrq0, true);
  system.exceptions().set_pending(kIrq0, true);
  // Only IRQ 0 is active, at depth 1.
  ASSERT_TRUE(engine.take_pending(kThreadCode));
  // Not nested, so a return to handler mode is wrong.
  engine.exception_return(exc_return::kHandlerMsp);
  ASSERT_TRUE(engine.last_fault());
  EXPECT_EQ(engine.last_fault()->kind, FaultKind::InvalidReturn);
  // UsageFault was enabled, so the invalid return enters it rather than HardFault.
  EXPECT_EQ(ipsr(), kUsageFault);
  // The CFSR INVPC bit records the bad return.
  EXPECT_EQ(scb(Scb::kCfsr) & fault_status::kInvPc, fault_status::kInvPc);
}

TEST_F(ExceptionEngineTest, SupervisorCallIsTakenOrEscalates) {
  regs.set_reg(Reg::Msp, 0x2000'0800u);
  // From thread mode at kThreadCode + 2, on the main stack.
  engine.supervisor_call(kThreadCode + 2);
  EXPECT_EQ(ipsr(), kSvCall);
  EXPECT_EQ(engine.stacked_return_address(), kThreadCode + 2) << "SVC returns past itself";

  // Inside the SVCall handler, another SVC cannot pre-empt it: a hard fault.
  engine.supervisor_call(handler(kSvCall) + 2);
  EXPECT_EQ(ipsr(), kHardFault);
  ASSERT_TRUE(engine.last_fault());
  EXPECT_EQ(engine.last_fault()->kind, FaultKind::Escalated);
}

TEST_F(ExceptionEngineTest, FrameOutsideRamLocksUp) {
  regs.set_reg(Reg::Msp, kMap.sram.base + 16);  // not room for eight words
  system.exceptions().set_enabled(kIrq0, true);
  system.exceptions().set_pending(kIrq0, true);
  // False: no handler was entered; the stacking error is recorded and the core locks up.
  EXPECT_FALSE(engine.take_pending(kThreadCode));
  EXPECT_TRUE(host.locked);
  ASSERT_TRUE(engine.last_fault());
  EXPECT_EQ(engine.last_fault()->kind, FaultKind::StackingError);
  EXPECT_TRUE(engine.last_fault()->lockup);
  EXPECT_EQ(ipsr(), 0u) << "nothing entered";
}

TEST_F(ExceptionEngineTest, VectorThatIsNotThumbCodeFaults) {
  regs.set_reg(Reg::Msp, 0x2000'0800u);
  // Overwrites IRQ 0's vector that the fixture constructor wrote.
  store32(memory.flash().data() + 4 * kIrq0, handler(kIrq0));  // Thumb bit missing
  system.exceptions().set_enabled(kIrq0, true);
  system.exceptions().set_pending(kIrq0, true);
  // True even so: the bad vector faults, and HardFault is what gets entered.
  EXPECT_TRUE(engine.take_pending(kThreadCode));
  ASSERT_TRUE(engine.last_fault());
  EXPECT_EQ(engine.last_fault()->kind, FaultKind::BadVector);
  EXPECT_EQ(ipsr(), kHardFault);
  // The failed entry still clears IRQ 0's pending state.
  EXPECT_FALSE(system.exceptions().pending(kIrq0));
}

}  // namespace
}  // namespace torval::sim::cpu
