// A serial NOR flash on SPI, modelled on Winbond's W25Q32 (the default identity is EF 40 16:
// Winbond, SPI NOR, 2^0x16 bytes = 4 MiB).
//
// A command begins on a chip-select falling edge; its first byte is the opcode, and the
// device answers on MISO (released while it has nothing to say: opcode, address, dummy and
// write bytes). Commands:
//   9F  JEDEC identification: manufacturer, memory type, capacity; further bytes repeat the three
//   90  manufacturer / device ID after a 24-bit address; bit 0 of the address picks which comes
//       first, and the two alternate
//   AB  release from power-down; after three dummy bytes the device ID, repeated
//   05  status register 1 (BUSY bit 0, WEL bit 1), repeated, and live while busy
//   35  status register 2, repeated
//   06  write enable, 04 write disable
//   03  read data from a 24-bit address, wrapping at the end of the memory
//   0B  fast read: the same after one dummy byte
//   02  page program: up to 256 bytes into one page (the address wraps within the page; only
//       1 -> 0 bit changes), then busy for tPP
//   20 / 52 / D8  erase the 4 KiB / 32 KiB / 64 KiB block holding the address, busy for tSE / tBE1 / tBE2
//   C7 / 60  chip erase, busy for tCE
//   B9  power-down: only AB is taken until released
// Program and erase need the write-enable latch, which they clear when done, and run only if
// chip select rises right after their last whole byte, as do the other one-byte commands.
// While busy only the status reads are taken. Ignored commands are recorded.
//
// Not modelled: write status register and the block-protect bits, security registers and
// unique ID, SFDP, dual/quad I/O, suspend/resume, reset (66/99), the 50 MHz limit of 03.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/links.hpp"
#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/paged_memory.hpp"
#include "parts/spi_target_port.hpp"
#include "parts/violation.hpp"

namespace torval::sim::parts {

struct SpiFlashSettings {
  std::array<std::uint8_t, 3> jedec_id{0xEF, 0x40, 0x16};  // manufacturer, memory type, capacity
  std::uint8_t device_id = 0x15;                             // answer of 90 and AB (W25Q32)
  // Memory size in bytes; 0 takes 2^capacity from the JEDEC ID (at most the 16 MiB that
  // 24-bit addresses reach).
  std::size_t size_bytes = 0;
  std::uint8_t status2 = 0x00;
  // Typical W25Q32JV times.
  Picos page_program_time = us(400);  // tPP
  Picos sector_erase_time = ms(45);   // tSE, 4 KiB
  Picos block32_erase_time = ms(120); // tBE1
  Picos block64_erase_time = ms(150); // tBE2
  Picos chip_erase_time = seconds(10);  // tCE
  Picos power_down_time = us(3);      // tDP: B9 to power-down
  Picos release_time = us(3);         // tRES1: AB to ready
  // W25Q32JV: 133 MHz clock, 2 ns data setup, 5 ns data hold, 5 ns chip-select setup.
  SpiTiming timing{period_of(133'000'000), ns(2), ns(5), ns(5)};
};

// What SpiFlash is wired to (see core/links.hpp).
struct SpiFlashLinks {
  Scheduler& clock_;
};

class SpiFlash : private Unassigned<SpiFlashLinks> {
 public:
  static constexpr std::size_t kPageBytes = 256;
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 24;
  static constexpr std::uint8_t kStatusBusy = 0x01;
  static constexpr std::uint8_t kStatusWel = 0x02;

  SpiFlash(Scheduler& clock, std::string name = "flash", SpiFlashSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  SpiFlash(const SpiFlash&) = default;
  SpiFlash& operator=(const SpiFlash&) = default;

  Pin cs;    // /CS, active low
  Pin sck;   // CLK
  Pin mosi;  // DI
  Pin miso;  // DO: driven only while selected and shifting data out

  const std::string& name() const { return name_; }
  const PagedMemory& memory() const { return memory_; }
  std::uint8_t status1() const;
  std::uint8_t status2() const { return status2_; }
  bool busy() const;
  bool write_enabled() const { return wel_; }
  bool powered_down() const { return powered_down_; }
  const std::deque<SpiFrame>& transactions() const { return port_.frames(); }
  const BoundedLog<PartViolation>& violations() const { return port_.violations(); }
  std::uint64_t whole_clocks() const { return port_.whole_clocks(); }

  // Back doors, for tests and the board.
  void set_identity(const std::array<std::uint8_t, 3>& jedec_id) { settings_.jedec_id = jedec_id; }
  void set_device_id(std::uint8_t id) { settings_.device_id = id; }
  // Writes bytes as they are, wrapping at the end of the memory.
  void load(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  void set_silent(bool silent) { port_.set_silent(silent); }

 private:
  enum class Op {
    Ignore,
    JedecId,
    ManufacturerDeviceId,
    ReleasePowerDown,
    ReadStatus1,
    ReadStatus2,
    WriteEnable,
    WriteDisable,
    Read,
    FastRead,
    PageProgram,
    Erase,
    ChipErase,
    PowerDown,
  };
  static constexpr std::size_t kAddressBytes = 3;

  SpiTargetPort::Byte select();
  SpiTargetPort::Byte exchange(std::uint8_t in);
  void deselect(bool whole_bytes);
  SpiTargetPort::Byte start(std::uint8_t opcode);
  SpiTargetPort::Byte next(std::uint8_t in);
  void finish(bool whole_bytes);
  void run_busy(Picos duration, std::function<void()> change);
  std::uint32_t wrap(std::uint64_t address) const { return static_cast<std::uint32_t>(address % memory_.size()); }

  std::string name_;
  SpiFlashSettings settings_;
  PagedMemory memory_;
  std::uint8_t status2_;
  bool wel_ = false;
  bool powered_down_ = false;
  Picos busy_until_ = 0;
  Picos settled_at_ = 0;  // end of the last power-down or release transition

  // The command of the current frame.
  Op op_ = Op::Ignore;
  std::uint8_t opcode_ = 0;
  std::size_t bytes_ = 0;  // bytes taken in this frame, the opcode included
  std::uint32_t address_ = 0;
  Picos erase_time_ = 0;
  std::uint32_t erase_size_ = 0;
  std::array<std::int16_t, kPageBytes> page_{};  // bytes to program by page offset; -1 = none

  SpiTargetPort port_;
};

}  // namespace torval::sim::parts
