// Classification of Thumb-2 encodings (taken from the GNU assembler): FPU use, which keeps a
// loop from counting as a wait, and the branches whose targets fast-forward watches as heads.
#include "cpu/thumb_decode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace torval::sim::cpu {
namespace {

// One expected classification: the two halfwords as fetched (second is 0 for a 16-bit form),
// whether they form a 32-bit instruction, whether it stores to memory, and whether it is an FPU
// coprocessor instruction.
struct Encoding {
  const char* text;
  std::uint16_t first;
  std::uint16_t second;
  bool wide;
  bool stores;
  bool coprocessor;
};

// Wide forms have a first halfword starting 0b11101, 0b11110 or 0b11111, as in 0xE92D, 0xED80 and
// 0xF8C0. 0x6001 starts 0b01100 and is 16-bit. VSTR and VPUSH are expected as coprocessor with
// stores false. STREX counts as a store; LDREX and TBB do not.
const Encoding kEncodings[] = {
    {"str r1, [r0]", 0x6001, 0, false, true, false},
    {"ldr r1, [r0]", 0x6801, 0, false, false, false},
    {"strb r1, [r0, #1]", 0x7041, 0, false, true, false},
    {"strh r1, [r0, #2]", 0x8041, 0, false, true, false},
    {"str r1, [r0, r2]", 0x5081, 0, false, true, false},
    {"strh r1, [r0, r2]", 0x5281, 0, false, true, false},
    {"strb r1, [r0, r2]", 0x5481, 0, false, true, false},
    {"ldrsb r1, [r0, r2]", 0x5681, 0, false, false, false},
    {"str r0, [sp, #4]", 0x9001, 0, false, true, false},
    {"ldr r0, [sp, #4]", 0x9801, 0, false, false, false},
    {"push {r4, lr}", 0xB510, 0, false, true, false},
    {"pop {r4, pc}", 0xBD10, 0, false, false, false},
    {"stmia r0!, {r1, r2}", 0xC006, 0, false, true, false},
    {"ldmia r0!, {r1, r2}", 0xC806, 0, false, false, false},
    {"str.w r1, [r0, #256]", 0xF8C0, 0x1100, true, true, false},
    {"ldr.w r1, [r0, #256]", 0xF8D0, 0x1100, true, false, false},
    {"strb.w r1, [r0, #-1]", 0xF800, 0x1C01, true, true, false},
    {"strh.w r1, [r0, r2, lsl #1]", 0xF820, 0x1012, true, true, false},
    {"ldrsh.w r1, [r0, #2]", 0xF9B0, 0x1002, true, false, false},
    {"push.w {r4-r11, lr}", 0xE92D, 0x4FF0, true, true, false},
    {"pop.w {r4-r11, pc}", 0xE8BD, 0x8FF0, true, false, false},
    {"stmdb r0!, {r1, r2}", 0xE920, 0x0006, true, true, false},
    {"strd r2, r3, [r0]", 0xE9C0, 0x2300, true, true, false},
    {"ldrd r2, r3, [r0]", 0xE9D0, 0x2300, true, false, false},
    {"strex r2, r1, [r0]", 0xE840, 0x1200, true, true, false},
    {"ldrex r1, [r0]", 0xE850, 0x1F00, true, false, false},
    {"strexb r2, r1, [r0]", 0xE8C0, 0x1F42, true, true, false},
    {"tbb [r0, r1]", 0xE8D0, 0xF001, true, false, false},
    {"vstr s0, [r0]", 0xED80, 0x0A00, true, false, true},
    {"vldr s0, [r0]", 0xED90, 0x0A00, true, false, true},
    {"vpush {s16-s17}", 0xED2D, 0x8A02, true, false, true},
    {"vadd.f32 s0, s1, s2", 0xEE30, 0x0A81, true, false, true},
    {"vmov r0, s0", 0xEE10, 0x0A10, true, false, true},
    {"bl", 0xF7FF, 0xFFFE, true, false, false},
    {"mov.w r0, #1", 0xF04F, 0x0001, true, false, false},
};

TEST(ThumbDecode, ClassifiesLengthStoresAndFpu) {
  for (const Encoding& e : kEncodings) {
    // Attaches the assembler text to any expectation that fails in this turn.
    SCOPED_TRACE(e.text);
    const InstructionTraits t = classify(e.first, e.second);
    EXPECT_EQ(t.wide, e.wide);
    EXPECT_EQ(t.stores, e.stores);
    EXPECT_EQ(t.coprocessor, e.coprocessor);
  }
}

// The 16-bit hints differ in bits 7:4: 3 is WFI, 2 WFE, 1 YIELD, 0 NOP and 4 SEV. The 32-bit forms
// carry the same number in the low bits of the second halfword. NOP and SEV map to None.
TEST(ThumbDecode, RecognisesTheWaitHints) {
  EXPECT_EQ(hint_of(0xBF30, 0), Hint::Wfi);
  EXPECT_EQ(hint_of(0xBF20, 0), Hint::Wfe);
  EXPECT_EQ(hint_of(0xBF10, 0), Hint::Yield);
  EXPECT_EQ(hint_of(0xF3AF, 0x8003), Hint::Wfi);
  EXPECT_EQ(hint_of(0xF3AF, 0x8002), Hint::Wfe);
  EXPECT_EQ(hint_of(0xBF00, 0), Hint::None);  // nop
  EXPECT_EQ(hint_of(0xBF40, 0), Hint::None);  // sev
}

TEST(ThumbDecode, FindsTheOffsetOfBranches) {
  struct Branch {
    const char* text;
    std::uint16_t first;
    std::uint16_t second;
    std::optional<std::int32_t> offset;  // target - (address + 4)
  };
  // Worked offsets: 0xE7FD holds imm11 0x7FD, which is -3 halfwords, or -6 bytes; 0xD1FC holds
  // imm8 0xFC, which is -4 halfwords, or -8 bytes. The 0x1000x cases need the 32-bit forms' sign
  // and J bits to reach past 16 bits. BL yields no offset. UDF and SVC sit in the
  // conditional-branch space under conditions 0b1110 and 0b1111 and must not read as branches.
  const Branch branches[] = {
      {"b.n (back 6)", 0xE7FD, 0, -6},
      {"bne.n (back 8)", 0xD1FC, 0, -8},
      {"b.n (forward 8)", 0xE004, 0, 8},
      {"b.w (back 10)", 0xF7FF, 0xBFFB, -10},
      {"bne.w (back 14)", 0xF47F, 0xAFF9, -14},
      {"beq.w (back 0x10006)", 0xF42F, 0xAFFD, -0x10006},
      {"b.w (back 0x1000a)", 0xF7EF, 0xBFFB, -0x1000A},
      {"bl", 0xF7FF, 0xFFF4, std::nullopt},
      {"udf #0", 0xDE00, 0, std::nullopt},
      {"svc #0", 0xDF00, 0, std::nullopt},
      {"cmp r3, r2", 0x4293, 0, std::nullopt},
      {"mrs r0, primask", 0xF3EF, 0x8010, std::nullopt},
  };
  for (const Branch& b : branches) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(branch_offset(b.first, b.second), b.offset);
  }
}

// Fast-forward compares only the registers a loop may write: a write missed here would let
// it skip a loop that changes a register. Bits: r0-r12, SP 13, LR 14, xPSR 15.
TEST(ThumbDecode, NamesTheRegistersAnInstructionMayWrite) {
  // Bit positions in the write mask; r0 to r12 take bits 0 to 12.
  constexpr std::uint16_t kPsr = 1u << 15, kSp = 1u << 13, kLr = 1u << 14;
  constexpr auto r = [](unsigned n) { return static_cast<std::uint16_t>(1u << n); };
  struct Writes {
    const char* text;
    std::uint16_t first;
    std::uint16_t second;
    std::uint16_t must;      // written
    std::uint16_t must_not;  // left alone, and told apart
  };
  // A bit in neither must nor must_not may go either way. For ldr.w r9, [r0, #256], r0 is absent
  // from must_not, so marking it is allowed; the post-indexed form must mark r0 because it writes
  // it back. svc and cpsid expect all sixteen bits, so a loop holding them counts every register
  // as written. pop {r4, pc} expects r4 and SP; bit 15 is xPSR, not PC.
  const Writes cases[] = {
      {"adds r3, r0, #1", 0x1C43, 0, r(3) | kPsr, 0xFF00 & ~kSp & ~kPsr},
      {"mov r8, r0", 0x4680, 0, r(8), 0x00FF | kSp | kLr},
      {"add sp, r1", 0x448D, 0, kSp, 0x1FFF | kLr},
      {"blx r3", 0x4798, 0, kLr, 0x1FFF | kSp},
      {"bl", 0xF7FF, 0xFFFA, kLr, 0x3FFF},
      {"ldr.w r9, [r0, #256]", 0xF8D0, 0x9100, r(9), 0x3FFF & ~r(9) & ~r(0)},
      {"ldr.w r9, [r0], #4", 0xF850, 0x9B04, r(9) | r(0), 0x3FFF & ~r(9) & ~r(0)},
      {"mov.w r10, #1", 0xF04F, 0x0A01, r(10), 0x3FFF & ~r(10)},
      {"movw r12, #0x1234", 0xF241, 0x2C34, r(12), 0x3FFF & ~r(12)},
      {"add.w r11, r1, r2", 0xEB01, 0x0B02, r(11) | kPsr, 0x3FFF & ~r(11)},
      {"mul.w r12, r1, r2", 0xFB01, 0xFC02, r(12), 0x3FFF & ~r(12)},
      {"umull r0, r1, r2, r3", 0xFBA2, 0x0103, r(0) | r(1), 0x3FFF & ~r(0) & ~r(1)},
      {"str.w r1, [r0, #-4]!", 0xF840, 0x1D04, r(0), 0x3FFF & ~r(0)},
      {"b.w", 0xF7FF, 0xBFFB, 0, 0x7FFF},
      {"bne.w", 0xF47F, 0xAFF9, 0, 0x7FFF},
      {"mrs r0, primask", 0xF3EF, 0x8010, r(0), 0},
      {"ldmia.w r0!, {r4-r11}", 0xE8B0, 0x0FF0, 0x0FF1, 0},
      // 16-bit forms: only their destination.
      {"ldr r3, [r2]", 0x6813, 0, r(3), 0x7FFF & ~r(3)},
      {"str r1, [r0]", 0x6001, 0, 0, 0x7FFF},
      {"ldrb r3, [r3, r2]", 0x5C9B, 0, r(3), 0x7FFF & ~r(3)},
      {"strb r1, [r0, r2]", 0x5481, 0, 0, 0x7FFF},
      {"ldrh r5, [r1, #2]", 0x884D, 0, r(5), 0x7FFF & ~r(5)},
      {"ldr r2, [pc, #24]", 0x4A06, 0, r(2), 0x7FFF & ~r(2)},
      {"ldr r1, [sp, #4]", 0x9901, 0, r(1), 0x7FFF & ~r(1)},
      {"str r1, [sp, #4]", 0x9101, 0, 0, 0x7FFF},
      {"subs r3, r3, r1", 0x1A5B, 0, r(3) | kPsr, 0x7FFF & ~r(3)},
      {"lsls r6, r2, #4", 0x0116, 0, r(6), 0x7FFF & ~r(6)},
      {"movs r7, #0", 0x2700, 0, r(7), 0x7FFF & ~r(7)},
      {"adds r5, #1", 0x3501, 0, r(5), 0x7FFF & ~r(5)},
      {"cmp r0, #1", 0x2801, 0, kPsr, 0x7FFF},
      {"cmp r3, r0", 0x4283, 0, kPsr, 0x7FFF & ~r(3)},
      {"orrs r4, r1", 0x430C, 0, r(4), 0x7FFF & ~r(4)},
      {"cmp r8, r0", 0x4580, 0, kPsr, 0x7FFF},
      {"bx lr", 0x4770, 0, 0, 0x7FFF},
      {"add r2, sp, #8", 0xAA02, 0, r(2), 0x7FFF & ~r(2)},
      {"adr r6, #16", 0xA604, 0, r(6), 0x7FFF & ~r(6)},
      {"sub sp, #8", 0xB082, 0, kSp, 0x5FFF},
      {"push {r4, lr}", 0xB510, 0, kSp, 0x5FFF},
      {"pop {r4, pc}", 0xBD10, 0, r(4) | kSp, 0x5FFF & ~r(4)},
      {"ldmia r0!, {r1, r2}", 0xC806, 0, r(0) | r(1) | r(2), 0x7FFF & ~0x7},
      {"stmia r3!, {r1}", 0xC302, 0, r(3), 0x7FFF & ~r(3)},
      {"uxtb r3, r1", 0xB2CB, 0, r(3), 0x7FFF & ~r(3)},
      {"rev r0, r2", 0xBA10, 0, r(0), 0x7FFF & ~r(0)},
      {"cbz r0", 0xB100, 0, 0, 0x7FFF},
      {"it ne", 0xBF18, 0, kPsr, 0x7FFF},
      {"bne", 0xD1FB, 0, 0, 0x7FFF},
      {"b", 0xE7FE, 0, 0, 0x7FFF},
      {"svc #0", 0xDF00, 0, 0xFFFF, 0},
      {"cpsid i", 0xB672, 0, 0xFFFF, 0},
  };
  for (const Writes& w : cases) {
    SCOPED_TRACE(w.text);
    // The mask must cover every must bit and share none with must_not.
    const std::uint16_t mask = written_registers(w.first, w.second);
    EXPECT_EQ(mask & w.must, w.must);
    EXPECT_EQ(mask & w.must_not, 0);
  }
}

TEST(ThumbDecode, SummarisesABlock) {
  // Lays each halfword out low byte first, the order in which summarize decodes instructions.
  auto bytes = [](std::initializer_list<std::uint16_t> halves) {
    std::vector<std::uint8_t> out;
    for (std::uint16_t h : halves) {
      out.push_back(static_cast<std::uint8_t>(h));
      out.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return out;
  };
  // ldr r3, [r1]; cmp r3, r2; beq: a pure wait.
  const auto wait = summarize(bytes({0x680B, 0x4293, 0xD0FC}));
  EXPECT_EQ(wait.instructions, 3u);
  EXPECT_FALSE(wait.stores);
  EXPECT_EQ(wait.loop_back, 6u);  // back to its own start
  // A backward branch that is not last, a forward one, and one too far back: no loop.
  EXPECT_EQ(summarize(bytes({0xD0FC, 0x4293})).loop_back, 0u);
  // 0xE004 branches 8 bytes forward.
  EXPECT_EQ(summarize(bytes({0x4293, 0xE004})).loop_back, 0u);
  // The b.w lands 0x1000A bytes back, well before the block's first byte.
  EXPECT_EQ(summarize(bytes({0x4293, 0xF7EF, 0xBFFB})).loop_back, 0u);
  // push.w; str.w; wfi: 3 instructions in 10 bytes, ending in a hint.
  const auto mixed = summarize(bytes({0xE92D, 0x4FF0, 0xF8C0, 0x1100, 0xBF30}));
  EXPECT_EQ(mixed.instructions, 3u);
  EXPECT_TRUE(mixed.stores);
  EXPECT_EQ(mixed.last_hint, Hint::Wfi);
}

}  // namespace
}  // namespace torval::sim::cpu
