#include "cpu/register_use.hpp"

#include "cpu/thumb_decode.hpp"

namespace torval::sim::cpu {

namespace {

constexpr RegisterUse kSp = 1u << 13;
constexpr RegisterUse kLr = 1u << 14;
constexpr unsigned kPc = 15;

constexpr RegisterUse reg(unsigned r) { return RegisterUse{1} << r; }

// The flags a condition code tests.
constexpr RegisterUse flags_of(unsigned cond) {
  switch (cond >> 1) {
    case 0:
      return kFlagZ;  // EQ, NE
    case 1:
      return kFlagC;  // CS, CC
    case 2:
      return kFlagN;  // MI, PL
    case 3:
      return kFlagV;  // VS, VC
    case 4:
      return kFlagC | kFlagZ;  // HI, LS
    case 5:
      return kFlagN | kFlagV;  // GE, LT
    case 6:
      return kFlagZ | kFlagN | kFlagV;  // GT, LE
    default:
      return 0;  // AL
  }
}

constexpr InstructionUse kUnknown{};

InstructionUse narrow_use(std::uint16_t op) {
  const unsigned lo = op & 7u;           // Rd, Rt or Rdn in bits 2:0
  const unsigned mid = (op >> 3) & 7u;   // Rn or Rm in bits 5:3
  const unsigned hi = (op >> 8) & 7u;    // Rd, Rt or Rn in bits 10:8
  const unsigned top = op >> 11;
  if (top <= 0b00010) return {reg(mid), reg(lo) | kFlagN | kFlagZ};  // LSL, LSR, ASR (immediate)
  if (top == 0b00011) {
    // ADD, SUB: register or 3-bit immediate.
    const RegisterUse m = (op & 0x0400) ? 0 : reg((op >> 6) & 7u);
    return {reg(mid) | m, reg(lo) | kFlagsNzcv};
  }
  if (top == 0b00100) return {0, reg(hi) | kFlagN | kFlagZ};           // MOV immediate
  if (top == 0b00101) return {reg(hi), kFlagsNzcv};                     // CMP immediate
  if (top == 0b00110 || top == 0b00111) return {reg(hi), reg(hi) | kFlagsNzcv};  // ADD, SUB immediate
  if ((op & 0xFC00) == 0x4000) {
    // Data processing on Rdn (bits 2:0) and Rm (bits 5:3).
    switch ((op >> 6) & 0xF) {
      case 0x5:
      case 0x6:  // ADC, SBC
        return {reg(lo) | reg(mid) | kFlagC, reg(lo) | kFlagsNzcv};
      case 0x8:  // TST
        return {reg(lo) | reg(mid), kFlagN | kFlagZ};
      case 0x9:  // RSB #0
        return {reg(mid), reg(lo) | kFlagsNzcv};
      case 0xA:
      case 0xB:  // CMP, CMN
        return {reg(lo) | reg(mid), kFlagsNzcv};
      case 0xF:  // MVN
        return {reg(mid), reg(lo) | kFlagN | kFlagZ};
      default:  // AND, EOR, shifts by register, ROR, ORR, MUL, BIC
        return {reg(lo) | reg(mid), reg(lo) | kFlagN | kFlagZ};
    }
  }
  if ((op & 0xFC00) == 0x4400) {
    // ADD, CMP, MOV with high registers; BX, BLX.
    const unsigned dn = ((op >> 4) & 8u) | lo;
    const unsigned m = (op >> 3) & 0xFu;
    switch ((op >> 8) & 3u) {
      case 0:
        return dn == kPc || m == kPc ? kUnknown : InstructionUse{reg(dn) | reg(m), reg(dn)};
      case 1:
        return dn == kPc || m == kPc ? kUnknown : InstructionUse{reg(dn) | reg(m), kFlagsNzcv};
      case 2:
        return dn == kPc || m == kPc ? kUnknown : InstructionUse{reg(m), reg(dn)};
      default:
        return m == kPc ? kUnknown : InstructionUse{reg(m), (op & 0x80) ? kLr : 0};
    }
  }
  if (top == 0b01001) return {0, reg(hi)};  // LDR literal
  if (top == 0b01010 || top == 0b01011) {
    // Loads and stores with a register offset: STR, STRH, STRB store Rt.
    const RegisterUse address = reg(mid) | reg((op >> 6) & 7u);
    return ((op >> 9) & 7u) < 3 ? InstructionUse{address | reg(lo), 0} : InstructionUse{address, reg(lo)};
  }
  if (top >= 0b01100 && top <= 0b10001) {
    // Loads and stores with an immediate offset.
    return (op & 0x0800) ? InstructionUse{reg(mid), reg(lo)} : InstructionUse{reg(mid) | reg(lo), 0};
  }
  if (top == 0b10010) return {kSp | reg(hi), 0};  // STR SP-relative
  if (top == 0b10011) return {kSp, reg(hi)};      // LDR SP-relative
  if (top == 0b10100) return {0, reg(hi)};        // ADR
  if (top == 0b10101) return {kSp, reg(hi)};      // ADD Rd, SP, #imm
  if ((op & 0xFF00) == 0xB000) return {kSp, kSp};  // ADD, SUB SP, SP, #imm
  if ((op & 0xF500) == 0xB100) return {reg(lo), 0};  // CBZ, CBNZ
  if ((op & 0xFF00) == 0xB200) return {reg(mid), reg(lo)};  // SXTH, SXTB, UXTH, UXTB
  if ((op & 0xFE00) == 0xB400) {
    // PUSH: the stack pointer is read, then written.
    return {kSp | (op & 0xFFu) | ((op & 0x100) ? kLr : 0), kSp};
  }
  if ((op & 0xFE00) == 0xBC00) return {kSp, kSp | (op & 0xFFu)};  // POP (a PC in the list ends the block)
  if (op == 0xBF00) return {0, 0};                                // NOP
  if ((op & 0xF000) == 0xC000) {
    // STM, LDM with the base in bits 10:8 (written back unless an LDM loads it).
    const RegisterUse list = op & 0xFFu;
    if (op & 0x0800) return {reg(hi), list | ((list & reg(hi)) ? 0 : reg(hi))};
    return {reg(hi) | list, reg(hi)};
  }
  if ((op & 0xF000) == 0xD000 && ((op >> 9) & 7u) != 7u) return {flags_of((op >> 8) & 0xFu), 0};  // B<c>
  if ((op & 0xF800) == 0xE000) return {0, 0};  // B
  return kUnknown;
}

InstructionUse wide_use(std::uint16_t first, std::uint16_t second) {
  if ((first & 0xF800) == 0xF000 && (second & 0x8000)) {
    if ((second & 0xD000) == 0xD000) return {0, kLr};  // BL
    if ((second & 0xD000) == 0x9000) return {0, 0};    // B.W
    const unsigned cond = (first >> 6) & 0xFu;
    if ((second & 0xD000) == 0x8000 && (cond >> 1) != 7u) return {flags_of(cond), 0};  // B<c>.W
    return kUnknown;
  }
  const unsigned rn = first & 0xFu;
  const unsigned rt = second >> 12;
  if (rt == kPc) return kUnknown;
  // LDR, LDRB, LDRH and STR, STRB, STRH with a 12-bit immediate offset (no write-back).
  switch (first & 0xFFF0) {
    case 0xF8D0:
    case 0xF890:
    case 0xF8B0:
      return {rn == kPc ? 0 : reg(rn), reg(rt)};
    case 0xF8C0:
    case 0xF880:
    case 0xF8A0:
      return rn == kPc ? kUnknown : InstructionUse{reg(rn) | reg(rt), 0};
    default:
      return kUnknown;
  }
}

// A wait loop's register bits: xPSR (bit 15) stands for all its fields.
constexpr std::uint16_t loop_bits(RegisterUse use, bool all_psr) {
  const bool psr = all_psr ? (use & (kFlagsNzcv | kOtherPsr)) == kFlagsNzcv || (use & kOtherPsr)
                           : (use & (kFlagsNzcv | kOtherPsr)) != 0;
  return static_cast<std::uint16_t>((use & 0x7FFFu) | (psr ? 0x8000u : 0));
}

}  // namespace

InstructionUse register_use(std::uint16_t first, std::uint16_t second) {
  return is_wide(first) ? wide_use(first, second) : narrow_use(first);
}

BlockUse block_register_use(std::span<const std::uint8_t> code) {
  RegisterUse live = 0, killed = 0;
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const auto first = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
    const bool wide = is_wide(first);
    if (wide && at + 4 > code.size()) return {};
    const std::uint16_t second = wide ? static_cast<std::uint16_t>(code[at + 2] | (code[at + 3] << 8)) : 0;
    const InstructionUse use = register_use(first, second);
    live |= use.reads & ~killed;
    // Past an instruction not told apart (an IT makes the next ones conditional), nothing
    // more is known to be overwritten; everything is live already.
    if (use.reads == kAnyRegister) break;
    killed |= use.kills;
    at += wide ? 4 : 2;
  }
  // xPSR counts as read if any of its fields is, and as overwritten only when N, Z, C and V
  // all are (nothing told apart here reads or writes its other fields).
  return {loop_bits(live, false), loop_bits(killed & ~kOtherPsr, true)};
}

}  // namespace torval::sim::cpu
