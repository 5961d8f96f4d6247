// Which registers a Thumb instruction reads and which it surely overwrites, for the wait
// detector: a loop turn that reads none of the registers it writes before overwriting them
// computes the same from the same memory, whatever those registers held when it began.
//
// Only encodings common in polling loops are told apart; any other instruction counts as
// reading everything and overwriting nothing, which only makes a proof fall back to
// comparing registers.
#pragma once

#include <cstdint>
#include <span>

namespace torval::sim::cpu {

// Bits 0-14: r0-r12, sp, lr (the PC is the loop's head, not one of its registers); bits
// 16-19: the flags N, Z, C, V; bit 20: the rest of xPSR (Q, GE, IT state).
using RegisterUse = std::uint32_t;
inline constexpr RegisterUse kFlagN = 1u << 16;
inline constexpr RegisterUse kFlagZ = 1u << 17;
inline constexpr RegisterUse kFlagC = 1u << 18;
inline constexpr RegisterUse kFlagV = 1u << 19;
inline constexpr RegisterUse kFlagsNzcv = kFlagN | kFlagZ | kFlagC | kFlagV;
inline constexpr RegisterUse kOtherPsr = 1u << 20;
inline constexpr RegisterUse kAnyRegister = 0x7FFF | kFlagsNzcv | kOtherPsr;

struct InstructionUse {
  RegisterUse reads = kAnyRegister;  // before it writes
  RegisterUse kills = 0;             // always overwritten, whatever the condition flags
};

// `second` is ignored for 16-bit instructions.
InstructionUse register_use(std::uint16_t first, std::uint16_t second);

// Of a straight run of instructions: what it reads before overwriting, and what it
// overwrites, in the bits of a wait loop's register file (r0-r12, sp, lr as bits 0-14,
// xPSR as bit 15).
struct BlockUse {
  std::uint16_t live_in = 0xFFFF;
  std::uint16_t kills = 0;
};
BlockUse block_register_use(std::span<const std::uint8_t> code);

}  // namespace torval::sim::cpu
