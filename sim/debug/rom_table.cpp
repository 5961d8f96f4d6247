#include "debug/rom_table.hpp"

#include <array>

namespace torval::sim::debug {

namespace {

constexpr std::uint32_t kRomTable = 0xE00FF000;
constexpr std::uint32_t kBlock = 0x1000;
constexpr std::uint32_t kIdOffset = 0xFD0;  // PIDR4 .. CIDR3: twelve words

struct Component {
  std::uint32_t base;
  std::uint32_t part;       // PIDR part number
  std::uint32_t jep106;     // designer's JEP106 identity code
  std::uint32_t continuation;
  std::uint32_t id_class;   // CIDR1[7:4]: 1 ROM table, 9 CoreSight, 0xE generic IP
  std::uint32_t devtype;    // CoreSight components only
};

constexpr std::uint32_t kArm = 0x3B, kArmContinuation = 4;
constexpr std::uint32_t kSt = 0x20, kStContinuation = 0;

constexpr std::array kComponents{
    Component{kRomTable, 0x446, kSt, kStContinuation, 0x1, 0},
    Component{0xE000E000, 0x00C, kArm, kArmContinuation, 0xE, 0},  // SCS (Cortex-M4)
    Component{0xE0001000, 0x002, kArm, kArmContinuation, 0xE, 0},  // DWT
    Component{0xE0002000, 0x003, kArm, kArmContinuation, 0xE, 0},  // FPB
    Component{0xE0000000, 0x001, kArm, kArmContinuation, 0xE, 0},  // ITM
    Component{0xE0040000, 0x9A1, kArm, kArmContinuation, 0x9, 0x11},  // TPIU
};

// ROM table entries: offsets from the table, present, 32-bit format; then the end marker.
constexpr std::array<std::uint32_t, 7> kEntries{
    0xFFF0F003,  // SCS
    0xFFF02003,  // DWT
    0xFFF03003,  // FPB
    0xFFF01003,  // ITM
    0xFFF41003,  // TPIU
    0xFFF42002,  // ETM: not present on this chip
    0x00000000,
};
constexpr std::uint32_t kMemtype = 0xFCC;
constexpr std::uint32_t kDevtype = 0xFCC;

std::uint32_t id_word(const Component& c, unsigned index) {
  // index 0..3: PIDR4-7, 4..7: PIDR0-3, 8..11: CIDR0-3.
  switch (index) {
    case 0: return c.continuation;  // PIDR4: 4 KiB, JEP106 continuation code
    case 4: return c.part & 0xFF;
    case 5: return ((c.jep106 & 0xF) << 4) | ((c.part >> 8) & 0xF);
    case 6: return 0x08 | ((c.jep106 >> 4) & 0x7);  // JEDEC-assigned, revision 0
    case 8: return 0x0D;
    case 9: return c.id_class << 4;
    case 10: return 0x05;
    case 11: return 0xB1;
    default: return 0;
  }
}

}  // namespace

std::optional<std::uint32_t> identification_word(std::uint32_t address) {
  address &= ~3u;
  for (const Component& c : kComponents) {
    if (address < c.base || address >= c.base + kBlock) continue;
    const std::uint32_t offset = address - c.base;
    if (offset >= kIdOffset) return id_word(c, (offset - kIdOffset) / 4);
    if (c.base == kRomTable) {
      if (offset / 4 < kEntries.size()) return kEntries[offset / 4];
      return offset == kMemtype ? 1u : 0u;  // system memory is present on the bus
    }
    if (c.devtype) return offset == kDevtype ? c.devtype : 0u;
    if (c.base == 0xE0000000) return 0u;  // ITM: stimulus ports and control read as zero
    return std::nullopt;  // SCS, DWT, FPB: their registers are answered elsewhere
  }
  return std::nullopt;
}

std::uint32_t Dbgmcu::read(std::uint32_t address) const {
  switch (address - kDbgmcuBase) {
    case 0x0: return kDbgmcuIdcode;
    case 0x4: return cr_;
    case 0x8: return apb1_freeze_;
    default: return apb2_freeze_;
  }
}

void Dbgmcu::write(std::uint32_t address, std::uint32_t value) {
  switch (address - kDbgmcuBase) {
    case 0x4: cr_ = value & 0xE7; break;  // DBG_SLEEP/STOP/STANDBY, TRACE_IOEN, TRACE_MODE
    case 0x8: apb1_freeze_ = value; break;
    case 0xC: apb2_freeze_ = value; break;
    default: break;
  }
}

}  // namespace torval::sim::debug
