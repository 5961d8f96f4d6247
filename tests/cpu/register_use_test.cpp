// What Thumb instructions read before they write (encodings taken from the GNU assembler):
// fast-forward trusts a turn of a loop that reads none of the registers it writes without
// comparing them, so a read missed here would skip iterations that differ.
#include "cpu/register_use.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace torval::sim::cpu {
namespace {

constexpr RegisterUse r(unsigned n) { return RegisterUse{1} << n; }
constexpr RegisterUse kSp = r(13), kLr = r(14);

struct Use {
  const char* text;
  std::uint16_t first;
  std::uint16_t second;
  RegisterUse reads;
  RegisterUse kills;
};

const Use kUses[] = {
    {"ldr r3, [r2, #0]", 0x6813, 0, r(2), r(3)},
    {"subs r3, r3, r1", 0x1A5B, 0, r(3) | r(1), r(3) | kFlagsNzcv},
    {"adds r0, r6, #1", 0x1C70, 0, r(6), r(0) | kFlagsNzcv},
    {"cmp r3, r0", 0x4283, 0, r(3) | r(0), kFlagsNzcv},
    {"bcc", 0xD3FE, 0, kFlagC, 0},
    {"beq", 0xD0FE, 0, kFlagZ, 0},
    {"bhi.w", 0xF200, 0x8062, kFlagC | kFlagZ, 0},
    {"b.w", 0xF000, 0xB862, 0, 0},
    {"bl", 0xF000, 0xF862, 0, kLr},
    // Flag setters that leave C or V as they were do not overwrite the flags.
    {"tst r3, r7", 0x423B, 0, r(3) | r(7), kFlagN | kFlagZ},
    {"movs r0, #1", 0x2001, 0, 0, r(0) | kFlagN | kFlagZ},
    {"lsls r1, r2, #3", 0x00D1, 0, r(2), r(1) | kFlagN | kFlagZ},
    {"ands r1, r2", 0x4011, 0, r(1) | r(2), r(1) | kFlagN | kFlagZ},
    {"mvns r1, r2", 0x43D1, 0, r(2), r(1) | kFlagN | kFlagZ},
    {"adcs r1, r2", 0x4151, 0, r(1) | r(2) | kFlagC, r(1) | kFlagsNzcv},
    {"negs r1, r2", 0x4251, 0, r(2), r(1) | kFlagsNzcv},
    {"add r8, r1", 0x4488, 0, r(8) | r(1), r(8)},
    {"mov r8, r1", 0x4688, 0, r(1), r(8)},
    {"cmp r8, r1", 0x4588, 0, r(8) | r(1), kFlagsNzcv},
    {"bx lr", 0x4770, 0, kLr, 0},
    {"blx r3", 0x4798, 0, r(3), kLr},
    {"ldr r1, [pc, #4]", 0x4901, 0, 0, r(1)},
    {"ldr r1, [r0, r2]", 0x5881, 0, r(0) | r(2), r(1)},
    {"strb r1, [r0, r2]", 0x5481, 0, r(0) | r(1) | r(2), 0},
    {"str r1, [sp, #4]", 0x9101, 0, kSp | r(1), 0},
    {"ldr r1, [sp, #4]", 0x9901, 0, kSp, r(1)},
    {"add r1, sp, #8", 0xA902, 0, kSp, r(1)},
    {"sub sp, #8", 0xB082, 0, kSp, kSp},
    {"cbz r1", 0xB101, 0, r(1), 0},
    {"uxtb r1, r2", 0xB2D1, 0, r(2), r(1)},
    {"push {r4, lr}", 0xB510, 0, kSp | r(4) | kLr, kSp},
    {"pop {r4, r5}", 0xBC30, 0, kSp, kSp | r(4) | r(5)},
    {"stmia r0!, {r1, r2}", 0xC006, 0, r(0) | r(1) | r(2), r(0)},
    {"ldmia r0!, {r1, r2}", 0xC806, 0, r(0), r(0) | r(1) | r(2)},
    {"ldmia r0, {r0, r1}", 0xC803, 0, r(0), r(0) | r(1)},
    {"nop", 0xBF00, 0, 0, 0},
    {"ldr.w r1, [r0, #256]", 0xF8D0, 0x1100, r(0), r(1)},
    {"ldrb.w r1, [r0, #256]", 0xF890, 0x1100, r(0), r(1)},
    {"str.w r1, [r0, #256]", 0xF8C0, 0x1100, r(0) | r(1), 0},
    // Not told apart: read everything, overwrite nothing.
    {"it eq", 0xBF08, 0, kAnyRegister, 0},
    {"mov pc, r1", 0x468F, 0, kAnyRegister, 0},
    {"ldr.w r1, [r0, #-4]", 0xF850, 0x1C04, kAnyRegister, 0},
    {"mov.w r0, #1", 0xF04F, 0x0001, kAnyRegister, 0},
    {"svc 0", 0xDF00, 0, kAnyRegister, 0},
};

TEST(RegisterUse, NamesWhatEachInstructionReadsAndOverwrites) {
  for (const Use& u : kUses) {
    const InstructionUse use = register_use(u.first, u.second);
    EXPECT_EQ(use.reads, u.reads) << u.text;
    EXPECT_EQ(use.kills, u.kills) << u.text;
  }
}

std::vector<std::uint8_t> bytes(std::initializer_list<std::uint16_t> halves) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t h : halves) {
    out.push_back(static_cast<std::uint8_t>(h));
    out.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return out;
}

constexpr std::uint16_t kPsr = 1u << 15;

struct Block {
  const char* text;
  std::vector<std::uint8_t> code;
  std::uint16_t live_in;
  std::uint16_t kills;
};

TEST(RegisterUse, ABlockReadsWhatNoEarlierInstructionOverwrote) {
  const Block blocks[] = {
      // The tick wait: r3 and the flags are written before they are read.
      {"ldr r3, [r2]; subs r3, r3, r1; cmp r3, r0; bcc", bytes({0x6813, 0x1A5B, 0x4283, 0xD3FE}), 0b111, 0b1000 | kPsr},
      // TST writes Z, which BEQ reads, but leaves C: xPSR is not overwritten as a whole.
      {"ldr r3, [r5, #28]; tst r3, r7; beq", bytes({0x69EB, 0x423B, 0xD0FE}), (1u << 5) | (1u << 7), 1u << 3},
      // A flag read before any write makes xPSR live.
      {"bcc; cmp r3, r0", bytes({0xD3FE, 0x4283}), 0b1001 | kPsr, kPsr},
      // A counter: r3 is read before it is overwritten.
      {"adds r3, #1; cmp r3, r2; bne", bytes({0x3301, 0x429A, 0xD1FE}), (1u << 3) | (1u << 2), (1u << 3) | kPsr},
      // An IT block makes what follows conditional: everything counts as read.
      {"cmp r0, #0; it eq; moveq r1, r2", bytes({0x2800, 0xBF08, 0x4611}), 0xFFFF, kPsr},
      // A wide instruction cut off at the end of the bytes.
      {"ldr r3, [r2]; (half of ldr.w)", bytes({0x6813, 0xF8D0}), 0xFFFF, 0},
  };
  for (const Block& b : blocks) {
    const BlockUse use = block_register_use(b.code);
    EXPECT_EQ(use.live_in, b.live_in) << b.text;
    EXPECT_EQ(use.kills, b.kills) << b.text;
  }
}

}  // namespace
}  // namespace torval::sim::cpu
