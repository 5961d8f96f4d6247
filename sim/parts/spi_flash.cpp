/*
 * Serves flash commands through the callbacks the SPI target port calls: select at the chip-select
 * falling edge, exchange for each whole byte, deselect at the rising edge. exchange hands the
 * opcode to start, which decodes it and applies the refusal rules, and every later byte to next,
 * which builds the address, answers reads and buffers page data. The byte a callback returns is
 * what goes out on MISO during the following byte. finish then applies changes only for frames of
 * the exact length, and run_busy defers program and erase to the end of their busy time.
 */
#include "spi_flash.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace torval::sim::parts {

namespace {

constexpr std::uint8_t kErased = 0xFF;
constexpr unsigned kMaxAddressBits = 24;
constexpr std::uint32_t kSector = 4 * 1024;
constexpr std::uint32_t kBlock32 = 32 * 1024;
constexpr std::uint32_t kBlock64 = 64 * 1024;
constexpr std::size_t kJedecBytes = 3;

namespace opcode {
constexpr std::uint8_t kJedecId = 0x9F;
constexpr std::uint8_t kManufacturerDeviceId = 0x90;
constexpr std::uint8_t kReleasePowerDown = 0xAB;
constexpr std::uint8_t kReadStatus1 = 0x05;
constexpr std::uint8_t kReadStatus2 = 0x35;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kWriteDisable = 0x04;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kFastRead = 0x0B;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kSectorErase = 0x20;
constexpr std::uint8_t kBlock32Erase = 0x52;
constexpr std::uint8_t kBlock64Erase = 0xD8;
constexpr std::uint8_t kChipErase = 0xC7;
constexpr std::uint8_t kChipEraseAlt = 0x60;
constexpr std::uint8_t kPowerDown = 0xB9;
}  // namespace opcode


// An explicit size wins, capped at kMaxBytes; otherwise the JEDEC capacity byte gives a power of
// two, capped at 24 bits. The default capacity 0x16 = 22 gives 1 << 22 = 4 MiB; a capacity byte of
// 0x19 is clamped to 24, giving 16 MiB.
std::size_t size_from(const SpiFlashSettings& s) {
  if (s.size_bytes) return std::min(s.size_bytes, SpiFlash::kMaxBytes);
  const unsigned bits = std::min<unsigned>(s.jedec_id[2], kMaxAddressBits);
  return std::size_t{1} << bits;
}

}  // namespace

SpiFlash::SpiFlash(Scheduler& clock, std::string name, SpiFlashSettings settings)
    : Unassigned<SpiFlashLinks>({clock}),
      cs(name + ".CS"),
      sck(name + ".CLK"),
      mosi(name + ".DI"),
      miso(name + ".DO"),
      name_(name),
      settings_(settings),
      memory_(size_from(settings), kErased),
      status2_(settings.status2),
      port_(clock, name, settings.timing, cs, sck, mosi, miso,
            {[this] { return select(); }, [this](std::uint8_t in) { return exchange(in); },
             [this](bool whole) { deselect(whole); }}) {}

std::uint8_t SpiFlash::status1() const {
  return static_cast<std::uint8_t>((busy() ? kStatusBusy : 0) | (wel_ ? kStatusWel : 0));
}

// busy_until_ starts at 0, so the device is not busy before its first program or erase; the end
// instant itself already counts as not busy.
bool SpiFlash::busy() const { return clock_.now() < busy_until_; }

void SpiFlash::load(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  // The sum is taken in 64 bits so it cannot overflow before wrap; with 4 MiB, loading 4 bytes at
  // 0x3FFFFE writes 0x3FFFFE, 0x3FFFFF, 0 and 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) memory_.set(wrap(std::uint64_t{address} + i), bytes[i]);
}

SpiTargetPort::Byte SpiFlash::select() {
  op_ = Op::Ignore;
  bytes_ = 0;
  return std::nullopt;
}

SpiTargetPort::Byte SpiFlash::exchange(std::uint8_t in) {
  ++bytes_;
  return bytes_ == 1 ? start(in) : next(in);
}

void SpiFlash::deselect(bool whole_bytes) {
  // A frame that delivered no whole byte runs nothing; the reset leaves no command state for the
  // next frame.
  if (bytes_ > 0) finish(whole_bytes);
  op_ = Op::Ignore;
  bytes_ = 0;
}

SpiTargetPort::Byte SpiFlash::start(std::uint8_t code) {
  opcode_ = code;
  address_ = 0;
  switch (code) {
    case opcode::kJedecId: op_ = Op::JedecId; break;
    case opcode::kManufacturerDeviceId: op_ = Op::ManufacturerDeviceId; break;
    case opcode::kReleasePowerDown: op_ = Op::ReleasePowerDown; break;
    case opcode::kReadStatus1: op_ = Op::ReadStatus1; break;
    case opcode::kReadStatus2: op_ = Op::ReadStatus2; break;
    case opcode::kWriteEnable: op_ = Op::WriteEnable; break;
    case opcode::kWriteDisable: op_ = Op::WriteDisable; break;
    case opcode::kRead: op_ = Op::Read; break;
    case opcode::kFastRead: op_ = Op::FastRead; break;
    case opcode::kPageProgram: op_ = Op::PageProgram; break;
    case opcode::kSectorErase: op_ = Op::Erase; erase_size_ = kSector; erase_time_ = settings_.sector_erase_time; break;
    case opcode::kBlock32Erase: op_ = Op::Erase; erase_size_ = kBlock32; erase_time_ = settings_.block32_erase_time; break;
    case opcode::kBlock64Erase: op_ = Op::Erase; erase_size_ = kBlock64; erase_time_ = settings_.block64_erase_time; break;
    case opcode::kChipErase:
    case opcode::kChipEraseAlt: op_ = Op::ChipErase; break;
    case opcode::kPowerDown: op_ = Op::PowerDown; break;
    default:
      op_ = Op::Ignore;
      // With op_ at Ignore, the later bytes answer nothing and finish does nothing.
      port_.record("unknown opcode " + hex(code) + " ignored until chip select rises");
      return std::nullopt;
  }

  auto refuse = [&](const std::string& why) {
    port_.record("command " + hex(code) + " ignored: " + why);
    op_ = Op::Ignore;
    return std::nullopt;
  };
  // The checks run in this order, so even 0xAB is refused while a tDP or tRES1 transition is still
  // running.
  if (clock_.now() < settled_at_) return refuse("the power-down or release transition (tDP/tRES1) is still running");
  if (powered_down_ && op_ != Op::ReleasePowerDown) return refuse("the device is powered down (only 0xAB releases it)");
  if (busy() && op_ != Op::ReadStatus1 && op_ != Op::ReadStatus2)
    return refuse("a program or erase is in progress (only status reads are taken)");
  // The write-enable latch is checked only here, at the opcode; finish does not check it again.
  const bool writes = op_ == Op::PageProgram || op_ == Op::Erase || op_ == Op::ChipErase;
  if (writes && !wel_) return refuse("write enable (0x06) has not been given");

  // -1 marks page offsets this frame did not write, which the program leaves unchanged.
  if (op_ == Op::PageProgram) page_.fill(-1);
  switch (op_) {
    case Op::JedecId: return settings_.jedec_id[0];
    case Op::ReadStatus1: return status1();
    case Op::ReadStatus2: return status2_;
    default: return std::nullopt;
  }
}

SpiTargetPort::Byte SpiFlash::next(std::uint8_t in) {
  // bytes_ counts the opcode; these are the bytes after it.
  const std::size_t after = bytes_ - 1;
  const bool addressed = op_ == Op::ManufacturerDeviceId || op_ == Op::Read || op_ == Op::FastRead ||
                         op_ == Op::PageProgram || op_ == Op::Erase;
  // Bytes 2 to 4 shift in the address, most significant first: 01 23 45 gives 0x012345.
  if (addressed && after <= kAddressBytes) address_ = (address_ << 8) | in;

  switch (op_) {
    case Op::JedecId:
      // after 1, 2, 3 picks ID bytes 1, 2, 0, continuing from the byte 0 that start returned for
      // the second byte.
      return settings_.jedec_id[after % kJedecBytes];
    case Op::ManufacturerDeviceId: {
      if (after < kAddressBytes) return std::nullopt;
      const bool device_first = address_ & 1;
      // The answer returned at after 3 goes out in the first byte after the address. With address
      // bit 0 clear that is the manufacturer, then the device ID, alternating; with bit 0 set the
      // device ID comes first.
      const bool device = ((after - kAddressBytes) % 2 == 0) == device_first;
      return device ? settings_.device_id : settings_.jedec_id[0];
    }
    case Op::ReleasePowerDown:
      if (after < kAddressBytes) return std::nullopt;  // dummy bytes
      return settings_.device_id;
    case Op::ReadStatus1:
      return status1();
    case Op::ReadStatus2:
      return status2_;
    case Op::Read:
    case Op::FastRead: {
      // The value returned at after = first goes out in the next byte: for 03 at 0x000100 the
      // fifth byte carries memory[0x100], for 0B the sixth, after the dummy.
      const std::size_t first = op_ == Op::Read ? kAddressBytes : kAddressBytes + 1;  // one dummy byte
      if (after < first) return std::nullopt;
      return memory_[wrap(std::uint64_t{address_} + (after - first))];
    }
    case Op::PageProgram:
      if (after > kAddressBytes) {
        // after 4 is the first data byte. The offset wraps within the page: 20 bytes at 0x0012F0
        // fill offsets 0xF0 to 0xFF, then 0x00 to 0x03, and a later byte at the same offset
        // replaces the earlier one.
        const std::size_t offset = (address_ + (after - kAddressBytes - 1)) % kPageBytes;
        page_[offset] = in;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void SpiFlash::finish(bool whole_bytes) {
  const Picos now = clock_.now();
  // Commands that change the device run only when CS rises right after their last whole byte.
  auto exact = [&](std::size_t expected) {
    // Example: 06 followed by one more byte leaves bytes_ at 2, so the latch is not set.
    if (whole_bytes && bytes_ == expected) return true;
    port_.record("command " + hex(opcode_) + " not executed: chip select must rise right after its last byte");
    return false;
  };
  switch (op_) {
    case Op::WriteEnable:
      if (exact(1)) wel_ = true;
      break;
    case Op::WriteDisable:
      if (exact(1)) wel_ = false;
      break;
    case Op::PowerDown:
      if (exact(1)) {
        powered_down_ = true;
        settled_at_ = now + settings_.power_down_time;
      }
      break;
    case Op::ReleasePowerDown:
      // Release has no length check: any frame starting with AB, an ID read included, leaves
      // power-down; settled_at_ moves only if the device was powered down.
      if (powered_down_) {
        powered_down_ = false;
        settled_at_ = now + settings_.release_time;
      }
      break;
    case Op::PageProgram: {
      if (!whole_bytes) {
        // whole_bytes is false here, so this only records the reason and returns false.
        exact(bytes_);  // records why
        break;
      }
      if (bytes_ <= 1 + kAddressBytes) break;  // no data: nothing to program
      // The page base comes from the start address: 0x0012F0 gives 0x001200.
      const std::uint32_t page_base = wrap(address_) & ~static_cast<std::uint32_t>(kPageBytes - 1);
      // A copy, so a later frame that refills page_ cannot change the pending program.
      const auto data = page_;
      run_busy(settings_.page_program_time, [this, page_base, data] {
        for (std::size_t i = 0; i < kPageBytes; ++i)
          if (data[i] >= 0) memory_.set(page_base + i, memory_[page_base + i] & static_cast<std::uint8_t>(data[i]));
      });
      break;
    }
    case Op::Erase:
      if (exact(1 + kAddressBytes)) {
        // Capped at the memory size, so a 64 KiB erase on a 16 KiB memory erases all of it from
        // base 0.
        const std::uint32_t size = std::min<std::uint32_t>(erase_size_, static_cast<std::uint32_t>(memory_.size()));
        // Example: a sector erase at 0x012345 clears 0x012000 to 0x012FFF.
        const std::uint32_t base = wrap(address_) & ~(size - 1);
        run_busy(erase_time_, [this, base, size] { memory_.reset(base, size); });
      }
      break;
    case Op::ChipErase:
      if (exact(1)) run_busy(settings_.chip_erase_time, [this] { memory_.reset(0, memory_.size()); });
      break;
    default:
      break;
  }
}

void SpiFlash::run_busy(Picos duration, std::function<void()> change) {
  // busy_until_ is set now, so status reads show BUSY and other commands are refused at once,
  // while the memory change and the latch clearing wait for the event.
  busy_until_ = clock_.now() + duration;
  // The array holds its old contents until the operation ends; WEL clears with BUSY.
  clock_.at(
      busy_until_,
      [this, change = std::move(change)] {
        change();
        wel_ = false;
      },
      true);  // a part reaches the chip only through pins
}

}  // namespace torval::sim::parts
