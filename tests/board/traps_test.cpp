// The image's exception handlers on a running board: a supervisor call and a pended
// service request return, a device interrupt ends in Default_Handler, and a faulting
// access or instruction ends in HardFault_Handler with the fault named.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

using board::Halt;

constexpr std::uint32_t kShcsr = 0xE000'ED24u;
constexpr std::uint32_t kCfsr = 0xE000'ED28u;
constexpr std::uint32_t kHfsr = 0xE000'ED2Cu;
constexpr std::uint32_t kBfar = 0xE000'ED38u;
constexpr std::uint32_t kHfsrForced = 1u << 30;  // a configurable fault escalated
constexpr std::uint32_t kCfsrIbusErr = 1u << 8;
constexpr std::uint32_t kCfsrPreciseErr = 1u << 9;
constexpr std::uint32_t kCfsrBfarValid = 1u << 15;
constexpr std::uint32_t kCfsrUndefInstr = 1u << 16;
constexpr unsigned kIrqsPerWord = 32;
constexpr unsigned kFirstIrqException = 16;
constexpr std::uint32_t kUnmapped = 0x6000'0000u;
constexpr Picos kStoppedFor = 5 * kTick;

// The tick no longer advances, however long the core runs. (The board's own run ends at a
// halt, so the core is driven directly.)
void expect_tick_frozen(Board& b) {
  const std::uint32_t tick = read_symbol(b, "uwTick");
  const Picos from = b.now();
  b.core().run_until(from + kStoppedFor);
  ASSERT_GE(b.now(), from + kStoppedFor);
  EXPECT_EQ(read_symbol(b, "uwTick"), tick);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Traps, SupervisorCallReturns) {
  // movs r0, #42; svc #0; bx lr
  constexpr std::uint8_t kCode[] = {0x2A, 0x20, 0x00, 0xDF, 0x70, 0x47};
  constexpr std::uint32_t kReturnOffset = 4;  // the instruction after the SVC
  constexpr std::uint32_t kFrameWindow = 0x100;
  constexpr std::uint32_t kSentinel = 42;
  auto b = board_in_main_cycle();
  ASSERT_TRUE(b) << "start-up never reached the main cycle";
  ASSERT_TRUE(run_to_tick_edge(*b));  // a millisecond from the next tick: only the SVC is taken
  const std::uint32_t at = place_code(*b, kCode);
  const std::uint32_t stack_top = b->core().sp();
  const auto taken_before = b->core().exceptions_taken();

  EXPECT_EQ(b->core().call(at, {}, us(100)), kSentinel) << "the call did not come back through SVC_Handler";
  EXPECT_EQ(b->core().exceptions_taken() - taken_before, 1u);
  // The exception frame stays below the stack: its return address is the instruction after the SVC.
  bool frame_found = false;
  for (std::uint32_t a = stack_top - kFrameWindow; a < stack_top; a += 4)
    frame_found = frame_found || b->read32(a) == at + kReturnOffset;
  EXPECT_TRUE(frame_found) << "no exception frame returning after the SVC";

  // The system runs on as before.
  const std::size_t printed = b->console().size();
  EXPECT_EQ(b->run_for(ms(30)).reason, board::RunResult::Reason::TimeReached);
  EXPECT_GT(b->console().size(), printed);
}

TEST(Traps, PendedServiceRequestReturns) {
  auto b = board_in_main_cycle();
  ASSERT_TRUE(b) << "start-up never reached the main cycle";
  ASSERT_TRUE(run_to_tick_edge(*b));
  const auto taken_before = b->core().exceptions_taken();
  const std::uint32_t tick = read_symbol(*b, "uwTick");
  const std::size_t printed = b->console().size();

  b->bus().write(reg::kIcsr, 4, reg::kIcsrPendSvSet);
  EXPECT_EQ(b->run_for(us(10)).reason, board::RunResult::Reason::TimeReached);
  EXPECT_EQ(b->bus().read(reg::kIcsr, 4) & reg::kIcsrPendSvSet, 0u) << "PendSV was never taken";
  EXPECT_EQ(b->core().exceptions_taken() - taken_before, 1u);
  EXPECT_EQ(b->core().current_exception(), 0u) << "PendSV_Handler did not return";

  EXPECT_EQ(b->run_for(ms(30)).reason, board::RunResult::Reason::TimeReached);
  EXPECT_GT(read_symbol(*b, "uwTick"), tick);
  EXPECT_GT(b->console().size(), printed);
}

TEST(Traps, NonMaskableInterruptStopsInNmiHandler) {
  constexpr std::uint32_t kIcsrNmiPendSet = 1u << 31;
  auto b = board_in_main_cycle();
  ASSERT_TRUE(b) << "start-up never reached the main cycle";
  b->bus().write(reg::kIcsr, 4, kIcsrNmiPendSet);
  ASSERT_EQ(b->run_for(ms(5)).reason, board::RunResult::Reason::Halted);
  const auto h = b->halt();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->kind, Halt::Kind::FaultHandler) << h->why;
  EXPECT_EQ(h->where, "NMI_Handler") << h->why;
  expect_tick_frozen(*b);
}

struct DeviceIrqCase {
  const char* name;
  unsigned irq;
  std::function<void(Board&, unsigned irq)> raise;
};

void enable_irq(Board& b, unsigned irq) {
  b.bus().write(reg::kNvicIser + 4 * (irq / kIrqsPerWord), 4, 1u << (irq % kIrqsPerWord));
}

TEST(Traps, EnabledDeviceInterruptEndsInDefaultHandler) {
  constexpr unsigned kUserButtonIrq = 40;  // EXTI lines 10..15; B1 is on PC13
  const DeviceIrqCase kCases[] = {
      {"user button B1 on its armed EXTI line", kUserButtonIrq,
       [](Board& b, unsigned irq) {
         enable_irq(b, irq);
         // Nothing happens until the falling edge arrives.
         b.run_for(ms(2));
         EXPECT_FALSE(b.halt().has_value());
         b.set_button(0, true);
       }},
      {"first IRQ, pended through STIR", 0,
       [](Board& b, unsigned irq) {
         enable_irq(b, irq);
         b.bus().write(reg::kNvicStir, 4, irq);
       }},
      {"last IRQ, pended through STIR", 84,
       [](Board& b, unsigned irq) {
         enable_irq(b, irq);
         b.bus().write(reg::kNvicStir, 4, irq);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto b = board_in_main_cycle();
    ASSERT_TRUE(b) << "start-up never reached the main cycle";
    c.raise(*b, c.irq);
    ASSERT_EQ(b->run_for(ms(5)).reason, board::RunResult::Reason::Halted);
    const auto h = b->halt();
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->kind, Halt::Kind::DefaultHandler) << h->why;
    EXPECT_EQ(h->where, "Default_Handler");
    EXPECT_EQ(b->core().current_exception(), kFirstIrqException + c.irq);
    EXPECT_TRUE(contains(h->why, "IRQ " + std::to_string(c.irq))) << h->why;
    // A device interrupt at priority 0 is not pre-empted by the tick, also at priority 0.
    expect_tick_frozen(*b);
  }
}

struct FaultCase {
  const char* name;
  std::vector<std::uint8_t> code;
  // What the report must name: the faulting instruction, and the address it touched.
  std::uint32_t faulting_offset;  // from the code's start
  std::optional<std::uint32_t> address;
  std::uint32_t cfsr;  // the configurable fault it was before escalating
};

// Erased flash far beyond the image, as a debugger would program it: code that faults
// there is replayed by the core to find the faulting instruction, as for the image's own.
constexpr std::uint32_t kSpareFlash = kFlashBase + 0x7'0000u;

TEST(Traps, FaultsEndInHardFaultHandler) {
  const FaultCase kCases[] = {
      // ldr r0, [pc, #4]; ldr r0, [r0]; b .; nop; .word 0x60000000
      {"load from unmapped memory", {0x01, 0x48, 0x00, 0x68, 0xFE, 0xE7, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x60}, 2,
       kUnmapped, kCfsrPreciseErr | kCfsrBfarValid},
      // udf #0; b .
      {"undefined instruction", {0x00, 0xDE, 0xFE, 0xE7}, 0, {}, kCfsrUndefInstr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto b = board_in_main_cycle();
    ASSERT_TRUE(b) << "start-up never reached the main cycle";
    ASSERT_EQ(b->bus().read(kShcsr, 4), 0u) << "configurable faults must stay disabled";
    ASSERT_EQ(b->read32(kSpareFlash), 0xFFFF'FFFFu) << "the spare flash is not erased";
    b->core().write_bytes(kSpareFlash, c.code);
    b->core().set_reg(cpu::Reg::Pc, kSpareFlash | kThumbBit);

    ASSERT_EQ(b->run_for(ms(5)).reason, board::RunResult::Reason::Halted);
    const auto h = b->halt();
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->kind, Halt::Kind::FaultHandler) << h->why;
    EXPECT_EQ(h->where, "HardFault_Handler") << h->why;
    EXPECT_TRUE(contains(h->why, "PC " + cpu::hex32(kSpareFlash + c.faulting_offset))) << h->why;
    if (c.address) {
      EXPECT_TRUE(contains(h->why, cpu::hex32(*c.address))) << h->why;
      EXPECT_EQ(b->bus().read(kBfar, 4), *c.address);
    }
    // Bus and usage faults stay disabled, so each escalates to the hard fault.
    EXPECT_EQ(b->bus().read(kCfsr, 4), c.cfsr);
    EXPECT_EQ(b->bus().read(kHfsr, 4), kHfsrForced);
    expect_tick_frozen(*b);
  }
}

TEST(Traps, CallThroughAPointerToUnmappedMemoryIsAHardFault) {
  // ldr r0, [pc, #0]; bx r0; .word 0x60000001
  constexpr std::uint8_t kCode[] = {0x00, 0x48, 0x00, 0x47, 0x01, 0x00, 0x00, 0x60};
  auto b = board_in_main_cycle();
  ASSERT_TRUE(b) << "start-up never reached the main cycle";
  b->core().set_reg(cpu::Reg::Pc, place_code(*b, kCode) | kThumbBit);

  ASSERT_EQ(b->run_for(ms(5)).reason, board::RunResult::Reason::Halted);
  const auto h = b->halt();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->where, "HardFault_Handler") << h->why;
  EXPECT_TRUE(contains(h->why, "PC " + cpu::hex32(kUnmapped))) << h->why;
  EXPECT_EQ(b->bus().read(kCfsr, 4), kCfsrIbusErr);
  EXPECT_EQ(b->bus().read(kHfsr, 4), kHfsrForced);
  expect_tick_frozen(*b);
}

}  // namespace
}  // namespace torval::test::runtime
