// The JTAG-DP and the AHB-AP behind it (ADIv5): what the debug TAP's DPACC, APACC and ABORT
// scans reach. Every access completes at once, so the acknowledge is always OK; a memory
// access that the system refuses sets CTRL/STAT.STICKYERR, as a bus error does on the chip.
#pragma once

#include <cstdint>

namespace torval::sim::debug {

constexpr std::uint32_t kDebugPortIdcode = 0x4BA00477;  // Cortex-M4 JTAG-DP, r0p1
constexpr unsigned kAccessLength = 35;                   // DPACC/APACC: 32 data, 2 address, RnW

namespace ir {
constexpr std::uint32_t ABORT = 0b1000;
constexpr std::uint32_t DPACC = 0b1010;
constexpr std::uint32_t APACC = 0b1011;
constexpr std::uint32_t IDCODE = 0b1110;
constexpr std::uint32_t BYPASS = 0b1111;
}  // namespace ir

namespace ack {
constexpr std::uint32_t OK_FAULT = 0b010;
constexpr std::uint32_t WAIT = 0b001;
}  // namespace ack

namespace ctrl {
constexpr std::uint32_t ORUNDETECT = 1u << 0;
constexpr std::uint32_t STICKYORUN = 1u << 1;
constexpr std::uint32_t TRNMODE = 3u << 2;
constexpr std::uint32_t STICKYCMP = 1u << 4;
constexpr std::uint32_t STICKYERR = 1u << 5;
constexpr std::uint32_t MASKLANE = 0xFu << 8;
constexpr std::uint32_t CDBGRSTREQ = 1u << 26;
constexpr std::uint32_t CDBGRSTACK = 1u << 27;
constexpr std::uint32_t CDBGPWRUPREQ = 1u << 28;
constexpr std::uint32_t CDBGPWRUPACK = 1u << 29;
constexpr std::uint32_t CSYSPWRUPREQ = 1u << 30;
constexpr std::uint32_t CSYSPWRUPACK = 1u << 31;
}  // namespace ctrl

// The AHB-AP's view of the system. `value` holds the accessed bytes at the bottom (not in
// their byte lanes); false is a bus error.
class MemoryPort {
 public:
  virtual ~MemoryPort() = default;
  virtual bool read(std::uint32_t address, unsigned size, std::uint32_t& value) = 0;
  virtual bool write(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
};

constexpr std::uint32_t kAhbApIdr = 0x24770011;  // AHB-AP of the Cortex-M4
constexpr std::uint32_t kRomTableBase = 0xE00FF000;

class DebugPort {
 public:
  explicit DebugPort(MemoryPort& memory) : memory_(memory) { power_on_reset(); }

  // The 35 bits a DPACC/APACC/ABORT scan shifts out: the previous read's data and ACK.
  std::uint64_t capture() const { return (std::uint64_t{read_buffer_} << 3) | ack::OK_FAULT; }
  // What the scan shifted in, at Update-DR.
  void update(std::uint32_t instruction, std::uint64_t bits);
  // Power-on state (the debugger's power requests, SELECT, the AP's CSW and TAR).
  void power_on_reset();

  std::uint32_t ctrl_stat() const { return ctrl_stat_; }

 private:
  std::uint32_t dp_read(unsigned address);
  void dp_write(unsigned address, std::uint32_t value);
  std::uint32_t ap_read(unsigned address);
  void ap_write(unsigned address, std::uint32_t value);
  bool powered() const { return (ctrl_stat_ & ctrl::CDBGPWRUPACK) != 0; }
  // DRW and BD0-3: one transfer at `address` with CSW's size, in byte lanes.
  std::uint32_t transfer_read(std::uint32_t address);
  void transfer_write(std::uint32_t address, std::uint32_t lanes);
  void advance_tar();
  unsigned transfer_size() const;

  MemoryPort& memory_;
  std::uint32_t read_buffer_ = 0;
  std::uint32_t ctrl_stat_ = 0;
  std::uint32_t select_ = 0;
  std::uint32_t csw_ = 0;
  std::uint32_t tar_ = 0;
};

}  // namespace torval::sim::debug
