// The JTAG chain and the debug port driven pin by pin, as an adapter does, against a memory
// that refuses one address.
#include <gtest/gtest.h>

#include <map>

#include "debug/debug_port.hpp"
#include "debug/jtag_chain.hpp"

namespace torval::test {
namespace {

using namespace torval::sim::debug;

class FakeMemory : public MemoryPort {
 public:
  bool read(std::uint32_t address, unsigned, std::uint32_t& value) override {
    if (address == kRefused) return false;
    value = words[address];
    return true;
  }
  bool write(std::uint32_t address, unsigned, std::uint32_t value) override {
    if (address == kRefused) return false;
    words[address] = value;
    return true;
  }
  static constexpr std::uint32_t kRefused = 0x30000000;
  std::map<std::uint32_t, std::uint32_t> words;
};

// An adapter on the pins: TMS moves, IR and DR scans through both TAPs (the boundary-scan TAP
// in BYPASS once the IR is set).
class Adapter {
 public:
  explicit Adapter(JtagChain& chain) : chain_(chain) {}
  void clock(bool tms, bool tdi = false) {
    chain_.drive(false, tms, tdi);
    chain_.drive(true, tms, tdi);
  }
  void reset() {
    for (int i = 0; i < 5; ++i) clock(true);
    clock(false);  // Run-Test/Idle
  }
  // Shifts `length` bits from Idle through Shift-DR (or -IR) and back to Idle; returns TDO.
  std::uint64_t scan(bool ir, std::uint64_t bits, unsigned length) {
    clock(true);               // Select-DR
    if (ir) clock(true);       // Select-IR
    clock(false);              // Capture
    clock(false);              // Shift
    std::uint64_t out = 0;
    for (unsigned i = 0; i < length; ++i) {
      chain_.drive(false, i + 1 == length, (bits >> i) & 1);
      out |= std::uint64_t{chain_.tdo()} << i;
      chain_.drive(true, i + 1 == length, (bits >> i) & 1);
    }
    clock(true);   // Update
    clock(false);  // Idle
    return out;
  }
  void instruction(std::uint32_t debug_ir) { scan(true, (std::uint64_t{debug_ir}) | (0x1Fu << 4), 9); }
  // One DPACC/APACC access; the debug TAP is nearest TDO, the bypass bit follows it.
  std::uint64_t access(std::uint32_t address, bool read, std::uint32_t data = 0) {
    const std::uint64_t in = (std::uint64_t{data} << 3) | ((address >> 2) & 3) << 1 | (read ? 1 : 0);
    return scan(false, in, kAccessLength + 1) & ((std::uint64_t{1} << kAccessLength) - 1);
  }

 private:
  JtagChain& chain_;
};

TEST(DebugPort, ChainIdcodesThenMemoryThroughTheApAndAStickyErrorForARefusedAddress) {
  FakeMemory memory;
  DebugPort dp(memory);
  JtagChain chain(dp);
  Adapter a(chain);
  a.reset();
  // After reset both TAPs hold IDCODE: the debug TAP's comes out first.
  const std::uint64_t ids = a.scan(false, 0, 64);
  EXPECT_EQ(ids & 0xFFFFFFFF, kDebugPortIdcode);
  EXPECT_EQ(ids >> 32, kBoundaryScanIdcode);

  a.instruction(ir::DPACC);
  a.access(0x4, false, ctrl::CDBGPWRUPREQ | ctrl::CSYSPWRUPREQ);
  a.access(0x4, true);
  const std::uint64_t stat = a.access(0xC, true);  // RDBUFF: the previous read comes out
  EXPECT_EQ(stat & 7, ack::OK_FAULT);
  EXPECT_TRUE((stat >> 3) & ctrl::CDBGPWRUPACK);

  a.access(0x8, false, 0);  // SELECT: AP 0, bank 0
  a.instruction(ir::APACC);
  a.access(0x0, false, 0x23000002);  // CSW: word, no increment
  a.access(0x4, false, 0x20000010);  // TAR
  a.access(0xC, false, 0xCAFEF00D);  // DRW
  EXPECT_EQ(memory.words[0x20000010], 0xCAFEF00Du);
  a.access(0x4, false, FakeMemory::kRefused);
  a.access(0xC, true);
  a.instruction(ir::DPACC);
  a.access(0x4, true);
  EXPECT_TRUE((a.access(0xC, true) >> 3) & ctrl::STICKYERR);
  a.access(0x4, false, ctrl::CDBGPWRUPREQ | ctrl::STICKYERR);  // write one to clear
  a.access(0x4, true);
  EXPECT_FALSE((a.access(0xC, true) >> 3) & ctrl::STICKYERR);
}

}  // namespace
}  // namespace torval::test
