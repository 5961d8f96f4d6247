#include "cpu/thumb_decode.hpp"

namespace torval::sim::cpu {

namespace {

bool narrow_stores(std::uint16_t op) {
  switch (op & 0xF800) {
    case 0x6000:  // STR (immediate)
    case 0x7000:  // STRB (immediate)
    case 0x8000:  // STRH (immediate)
    case 0x9000:  // STR (SP-relative)
    case 0xC000:  // STM
      return true;
    default:
      break;
  }
  switch (op & 0xFE00) {
    case 0x5000:  // STR (register)
    case 0x5200:  // STRH (register)
    case 0x5400:  // STRB (register)
    case 0xB400:  // PUSH
      return true;
    default:
      return false;
  }
}

bool wide_stores(std::uint16_t first) {
  // Load/store multiple, dual and exclusive: 1110 100x with L (bit 4) clear.
  if ((first & 0xFE00) == 0xE800) return (first & 0x0010) == 0;
  // Store single data item: 1111 1000 xxx0.
  return (first & 0xFF10) == 0xF800;
}

// Advanced SIMD element or structure load/store: 1111 1001 xxx0. With bit 4 set the same
// prefix holds LDRSB, LDRSH and the memory hints, which the M4 has.
constexpr bool advanced_simd_load_store(std::uint16_t first) { return (first & 0xFF10) == 0xF900; }

constexpr std::uint16_t kWideHintPrefix = 0xF3AF;
constexpr std::uint16_t kWideHintMask = 0xFF00;
constexpr std::uint16_t kWideHintBase = 0x8000;

}  // namespace

InstructionTraits classify(std::uint16_t first, std::uint16_t) {
  InstructionTraits t;
  t.wide = is_wide(first);
  if (t.wide) {
    t.stores = wide_stores(first);
    t.coprocessor = (first & 0xEC00) == 0xEC00;  // 111x 11xx: coprocessor and FPU space
    t.undefined = advanced_simd_load_store(first);
  } else {
    t.stores = narrow_stores(first);
  }
  return t;
}

Hint hint_of(std::uint16_t first, std::uint16_t second) {
  if (!is_wide(first)) {
    switch (first) {
      case 0xBF10:
        return Hint::Yield;
      case 0xBF20:
        return Hint::Wfe;
      case 0xBF30:
        return Hint::Wfi;
      default:
        return Hint::None;
    }
  }
  if (first != kWideHintPrefix || (second & kWideHintMask) != kWideHintBase) return Hint::None;
  switch (second & 0xFF) {
    case 1:
      return Hint::Yield;
    case 2:
      return Hint::Wfe;
    case 3:
      return Hint::Wfi;
    default:
      return Hint::None;
  }
}

std::optional<std::int32_t> branch_offset(std::uint16_t first, std::uint16_t second) {
  auto sign_extend = [](std::uint32_t v, unsigned bits) {
    const std::uint32_t m = 1u << (bits - 1);
    return static_cast<std::int32_t>((v ^ m) - m);
  };
  if (!is_wide(first)) {
    // B<c> T1 (1101 cond imm8, cond not 111x) and B T2 (11100 imm11).
    if ((first & 0xF000) == 0xD000 && (first & 0x0E00) != 0x0E00) return sign_extend((first & 0xFFu) << 1, 9);
    if ((first & 0xF800) == 0xE000) return sign_extend((first & 0x7FFu) << 1, 12);
    return std::nullopt;
  }
  if ((first & 0xF800) != 0xF000 || (second & 0xC000) != 0x8000) return std::nullopt;
  const std::uint32_t s = (first >> 10) & 1, j1 = (second >> 13) & 1, j2 = (second >> 11) & 1;
  const std::uint32_t imm11 = second & 0x7FFu;
  if (second & 0x1000) {
    // B T4: I1 = NOT(J1 XOR S), I2 = NOT(J2 XOR S).
    const std::uint32_t i1 = ~(j1 ^ s) & 1, i2 = ~(j2 ^ s) & 1;
    return sign_extend(s << 24 | i1 << 23 | i2 << 22 | (first & 0x3FFu) << 12 | imm11 << 1, 25);
  }
  // B<c> T3; a condition of 111x is another instruction (MSR, MRS, hints, ...).
  if ((first & 0x0380) == 0x0380) return std::nullopt;
  return sign_extend(s << 20 | j2 << 19 | j1 << 18 | (first & 0x3Fu) << 12 | imm11 << 1, 21);
}

namespace {
constexpr std::uint16_t kSp = 1u << 13;
constexpr std::uint16_t kLr = 1u << 14;
constexpr std::uint16_t kPsr = 1u << 15;
// The PC is the loop's head, not one of its registers.
constexpr std::uint16_t bit_of(unsigned r) { return r < 15 ? static_cast<std::uint16_t>(1u << r) : 0; }
}  // namespace

// A 16-bit instruction: its destination by encoding group; the flags always (an IT block
// changes the IT state).
std::uint16_t narrow_written_registers(std::uint16_t first) {
  const std::uint16_t low = bit_of(first & 7u);         // Rd or Rt in bits 2:0
  const std::uint16_t high = bit_of((first >> 8) & 7u);  // Rd, Rt or Rn in bits 10:8
  const bool load = first & 0x0800;                      // the L bit of loads and stores
  switch (first >> 12) {
    case 0x0:
    case 0x1:  // shifts, ADD/SUB register and 3-bit immediate
      return kPsr | low;
    case 0x2:
    case 0x3:  // MOV, CMP, ADD, SUB with an 8-bit immediate
      return (first & 0x3800) == 0x2800 ? kPsr : kPsr | high;
    case 0x4:
      if ((first & 0x0C00) == 0x0000) return kPsr | low;       // data processing (TST, CMP, CMN: a superset)
      if ((first & 0x0800) == 0x0800) return kPsr | high;      // LDR literal
      if ((first & 0x0300) == 0x0100) return kPsr;             // CMP with high registers
      if ((first & 0x0300) == 0x0300) return (first & 0x80) ? kPsr | kLr : kPsr;  // BLX, BX
      return kPsr | bit_of(((first >> 4) & 8u) | (first & 7u));  // ADD, MOV with high registers
    case 0x5:  // loads and stores with a register offset: STR, STRH, STRB store
      return ((first >> 9) & 7u) < 3 ? kPsr : kPsr | low;
    case 0x6:
    case 0x7:
    case 0x8:  // loads and stores with an immediate offset
      return load ? kPsr | low : kPsr;
    case 0x9:  // SP-relative loads and stores
      return load ? kPsr | high : kPsr;
    case 0xA:  // ADR, ADD Rd, SP, #imm
      return kPsr | high;
    case 0xB:
      switch ((first >> 8) & 0xF) {
        case 0x0:  // ADD, SUB SP, SP, #imm
        case 0x4:
        case 0x5:  // PUSH
          return kPsr | kSp;
        case 0x1:
        case 0x3:
        case 0x9:
        case 0xB:  // CBZ, CBNZ
          return kPsr;
        case 0x2:
        case 0xA:  // extends, byte reverses
          return kPsr | low;
        case 0xC:
        case 0xD:  // POP (a PC in the list ends the block)
          return kPsr | kSp | static_cast<std::uint16_t>(first & 0xFF);
        case 0xF:  // IT, hints
          return kPsr;
        default:  // CPS, BKPT, ...
          return kAllLoopRegisters;
      }
    case 0xC:  // STM, LDM: the base written back, the list loaded
      return kPsr | high | (load ? static_cast<std::uint16_t>(first & 0xFF) : 0);
    case 0xD:  // B<c>; UDF and SVC (an exception) as anything
      return (first & 0x0E00) == 0x0E00 ? kAllLoopRegisters : kPsr;
    case 0xE:  // B
      return kPsr;
    default:
      return kAllLoopRegisters;
  }
}

std::uint16_t written_registers(std::uint16_t first, std::uint16_t second) {
  if (!is_wide(first)) return narrow_written_registers(first);
  const unsigned rd = (second >> 8) & 0xF;
  const unsigned rt = (second >> 12) & 0xF;
  const unsigned rn = first & 0xF;
  if ((first & 0xF800) == 0xF000) {
    if (second & 0x8000) {
      if ((second & 0x5000) == 0x5000) return kPsr | kLr;  // BL
      if ((second & 0x5000) == 0x1000) return kPsr;        // B T4
      if ((second & 0x5000) == 0x0000 && (first & 0x0380) != 0x0380) return kPsr;  // B<c> T3
      return kAllLoopRegisters;  // MSR, MRS, CPS, hints, ...
    }
    return kPsr | bit_of(rd);  // data processing with an immediate
  }
  if ((first & 0xFE00) == 0xEA00 || (first & 0xFF00) == 0xFA00 || (first & 0xFF80) == 0xFB00)
    return kPsr | bit_of(rd);  // shifted register, register, multiply
  if ((first & 0xFF80) == 0xFB80) return kPsr | bit_of(rd) | bit_of(rt);  // long multiply, divide
  if ((first & 0xFE10) == 0xF810) return kPsr | bit_of(rt) | bit_of(rn);  // single loads (and writeback)
  if ((first & 0xFF10) == 0xF800) return kPsr | bit_of(rn);               // single stores (writeback)
  return kAllLoopRegisters;
}

BlockSummary summarize(std::span<const std::uint8_t> code) {
  BlockSummary s;
  auto half = [&](std::size_t at) -> std::uint16_t {
    return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
  };
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const std::uint16_t first = half(at);
    const bool wide = is_wide(first);
    if (wide && at + 4 > code.size()) break;
    const std::uint16_t second = wide ? half(at + 2) : 0;
    const InstructionTraits t = classify(first, second);
    if (t.undefined && s.undefined_at == BlockSummary::kNone) s.undefined_at = static_cast<std::uint32_t>(at);
    s.instructions++;
    s.stores = s.stores || t.stores;
    s.coprocessor = s.coprocessor || t.coprocessor;
    s.last_hint = hint_of(first, second);
    s.writes |= written_registers(first, second);
    const auto offset = branch_offset(first, second);
    at += wide ? 4 : 2;
    // Only the last instruction can end the block with a branch.
    // From the target (the branch's address + 4 + offset) to the branch's end.
    const std::int64_t back = offset ? (wide ? 4 : 2) - 4 - std::int64_t{*offset} : 0;
    s.loop_back = at == code.size() && back > 0 && back <= BlockSummary::kShortLoop ? static_cast<std::uint16_t>(back) : 0;
  }
  return s;
}

}  // namespace torval::sim::cpu
