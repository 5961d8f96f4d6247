// Just enough Thumb-2 decoding for timing and wait detection: instruction lengths, which
// instructions write memory or touch the FPU, and the wait hints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace torval::sim::cpu {

// A half-word whose top five bits are 0b11101, 0b11110 or 0b11111 starts a 32-bit instruction.
constexpr bool is_wide(std::uint16_t first) {
  const unsigned top = first >> 11;
  return top == 0b11101 || top == 0b11110 || top == 0b11111;
}

struct InstructionTraits {
  bool wide = false;
  bool stores = false;       // writes memory: STR*, STM*, PUSH, STRD, STREX*
  bool coprocessor = false;  // any FPU/coprocessor instruction (VSTR, VSTM, VPUSH, VADD, VMOV, ...)
  // Undefined on a Cortex-M4 although unicorn runs it: the Advanced SIMD element and
  // structure loads and stores (VLD1-4, VST1-4), which the M4's FPU does not have.
  bool undefined = false;
};

// `second` is ignored for 16-bit instructions.
InstructionTraits classify(std::uint16_t first, std::uint16_t second);

enum class Hint : std::uint8_t { None, Wfi, Wfe, Yield };

// The hint that a 16-bit instruction (second == 0 when only one half-word is known) or a
// 32-bit instruction encodes.
Hint hint_of(std::uint16_t first, std::uint16_t second);

// The byte offset a B or B<c> adds to its own address + 4 (16-bit: `second` ignored), or
// nothing when the instruction is not one of those branches.
std::optional<std::int32_t> branch_offset(std::uint16_t first, std::uint16_t second);

// The registers an instruction may write, as bits of a wait loop's register file (r0-r12
// as bits 0-12, SP 13, LR 14, xPSR 15). A superset: an encoding not told apart here counts
// as writing them all.
inline constexpr std::uint16_t kAllLoopRegisters = 0xFFFF;
std::uint16_t written_registers(std::uint16_t first, std::uint16_t second);

struct BlockSummary {
  static constexpr std::uint32_t kNone = ~0u;
  std::uint32_t instructions = 0;
  std::uint32_t undefined_at = kNone;  // byte offset of the first undefined instruction
  bool stores = false;
  bool coprocessor = false;
  Hint last_hint = Hint::None;  // hint that ends the block, if any
  // A B or B<c> that ends the block and jumps back by at most kShortLoop bytes: the bytes
  // from the jump's target to the block's end, 0 when there is no such branch.
  static constexpr std::uint32_t kShortLoop = 512;
  std::uint16_t loop_back = 0;
  std::uint16_t writes = 0;  // written_registers of all its instructions
};

// Summary of a block of little-endian Thumb code, as unicorn translates it.
BlockSummary summarize(std::span<const std::uint8_t> code);

}  // namespace torval::sim::cpu
