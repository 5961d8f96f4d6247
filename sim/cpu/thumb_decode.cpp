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
    at += wide ? 4 : 2;
  }
  return s;
}

}  // namespace torval::sim::cpu
