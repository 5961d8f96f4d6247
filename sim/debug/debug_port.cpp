#include "debug/debug_port.hpp"

namespace torval::sim::debug {

namespace {
// DP register addresses (A[3:2] of the scan).
constexpr unsigned kCtrlStat = 0x4;
constexpr unsigned kSelect = 0x8;
constexpr unsigned kRdbuff = 0xC;
// AP registers, as APBANKSEL:A[3:2].
constexpr unsigned kCsw = 0x00;
constexpr unsigned kTar = 0x04;
constexpr unsigned kDrw = 0x0C;
constexpr unsigned kBd0 = 0x10;
constexpr unsigned kBd3 = 0x1C;
constexpr unsigned kCfg = 0xF4;
constexpr unsigned kBase = 0xF8;
constexpr unsigned kIdr = 0xFC;

constexpr std::uint32_t kCtrlWritable = ctrl::ORUNDETECT | ctrl::TRNMODE | ctrl::MASKLANE | ctrl::CDBGRSTREQ |
                                        ctrl::CDBGPWRUPREQ | ctrl::CSYSPWRUPREQ;
constexpr std::uint32_t kCtrlSticky = ctrl::STICKYORUN | ctrl::STICKYCMP | ctrl::STICKYERR;

namespace csw {
constexpr std::uint32_t SIZE = 0x7;
constexpr std::uint32_t ADDRINC = 3u << 4;
constexpr std::uint32_t ADDRINC_SINGLE = 1u << 4;
constexpr std::uint32_t DEVICEEN = 1u << 6;
constexpr std::uint32_t PROT = 0xFFu << 24;  // HPROT, master type, DbgSwEnable: held as written
constexpr std::uint32_t RESET = 0x03000000u | DEVICEEN;
}  // namespace csw

// The base register: a ROM table at kRomTableBase, in the ADIv5 format (bit 1), present (bit 0).
constexpr std::uint32_t kBaseValue = kRomTableBase | 0x3;

constexpr unsigned kSelectApShift = 24;
constexpr std::uint32_t kSelectBank = 0xF0;
}  // namespace

void DebugPort::power_on_reset() {
  read_buffer_ = 0;
  ctrl_stat_ = 0;
  select_ = 0;
  csw_ = csw::RESET;
  tar_ = 0;
}

void DebugPort::update(std::uint32_t instruction, std::uint64_t bits) {
  const bool read = bits & 1;
  const unsigned address = static_cast<unsigned>((bits >> 1) & 0x3) << 2;
  const auto data = static_cast<std::uint32_t>(bits >> 3);
  if (instruction == ir::ABORT) return;  // nothing is ever left in progress to abort
  if (instruction == ir::DPACC) {
    if (read)
      read_buffer_ = dp_read(address);
    else
      dp_write(address, data);
    return;
  }
  const unsigned ap_address = (select_ & kSelectBank) | address;
  if ((select_ >> kSelectApShift) != 0) {
    // No access port but AP 0: reads as zero (an absent AP), writes go nowhere.
    if (read) read_buffer_ = 0;
    return;
  }
  if (!powered()) {
    ctrl_stat_ |= ctrl::STICKYERR;
    if (read) read_buffer_ = 0;
    return;
  }
  if (read)
    read_buffer_ = ap_read(ap_address);
  else
    ap_write(ap_address, data);
}

std::uint32_t DebugPort::dp_read(unsigned address) {
  switch (address) {
    case kCtrlStat: return ctrl_stat_;
    case kSelect: return select_;
    case kRdbuff: return 0;  // the previous result came out in this scan's capture
    default: return 0;
  }
}

void DebugPort::dp_write(unsigned address, std::uint32_t value) {
  switch (address) {
    case kCtrlStat: {
      // Sticky flags are cleared by writing one to them; the acknowledges follow the requests.
      const std::uint32_t sticky = ctrl_stat_ & kCtrlSticky & ~value;
      std::uint32_t next = (value & kCtrlWritable) | sticky;
      if (next & ctrl::CDBGPWRUPREQ) next |= ctrl::CDBGPWRUPACK;
      if (next & ctrl::CSYSPWRUPREQ) next |= ctrl::CSYSPWRUPACK;
      if (next & ctrl::CDBGRSTREQ) next |= ctrl::CDBGRSTACK;
      ctrl_stat_ = next;
      break;
    }
    case kSelect:
      select_ = value;
      break;
    default:
      break;
  }
}

unsigned DebugPort::transfer_size() const {
  switch (csw_ & csw::SIZE) {
    case 0: return 1;
    case 1: return 2;
    default: return 4;
  }
}

std::uint32_t DebugPort::transfer_read(std::uint32_t address) {
  const unsigned size = transfer_size();
  address &= ~(size - 1);
  std::uint32_t value = 0;
  if (!memory_.read(address, size, value)) {
    ctrl_stat_ |= ctrl::STICKYERR;
    return 0;
  }
  return value << (8 * (address & 3));
}

void DebugPort::transfer_write(std::uint32_t address, std::uint32_t lanes) {
  const unsigned size = transfer_size();
  address &= ~(size - 1);
  std::uint32_t value = lanes >> (8 * (address & 3));
  if (size < 4) value &= (1u << (8 * size)) - 1;
  if (!memory_.write(address, size, value)) ctrl_stat_ |= ctrl::STICKYERR;
}

void DebugPort::advance_tar() {
  if ((csw_ & csw::ADDRINC) != csw::ADDRINC_SINGLE) return;
  // The architecture promises increments within 1 KiB only; this AP carries into the upper
  // bits as well, which debuggers that reload TAR at 1 KiB boundaries never notice.
  tar_ += transfer_size();
}

std::uint32_t DebugPort::ap_read(unsigned address) {
  switch (address) {
    case kCsw: return csw_;
    case kTar: return tar_;
    case kDrw: {
      const std::uint32_t v = transfer_read(tar_);
      advance_tar();
      return v;
    }
    case kCfg: return 0;  // little-endian
    case kBase: return kBaseValue;
    case kIdr: return kAhbApIdr;
    default:
      if (address >= kBd0 && address <= kBd3) return transfer_read((tar_ & ~0xFu) | (address & 0xC));
      return 0;
  }
}

void DebugPort::ap_write(unsigned address, std::uint32_t value) {
  switch (address) {
    case kCsw: {
      // Packed transfers are not implemented: an increment mode other than off or single reads
      // back as single, which is how a debugger finds that out.
      std::uint32_t inc = value & csw::ADDRINC;
      if (inc > csw::ADDRINC_SINGLE) inc = csw::ADDRINC_SINGLE;
      csw_ = (value & (csw::SIZE | csw::PROT)) | inc | csw::DEVICEEN;
      break;
    }
    case kTar:
      tar_ = value;
      break;
    case kDrw:
      transfer_write(tar_, value);
      advance_tar();
      break;
    default:
      if (address >= kBd0 && address <= kBd3) transfer_write((tar_ & ~0xFu) | (address & 0xC), value);
      break;
  }
}

}  // namespace torval::sim::debug
