#include "spi_accelerometer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace torval::sim::parts {

namespace {

constexpr std::uint8_t kReadFlag = 0x80;
constexpr std::uint8_t kIncrementFlag = 0x40;
constexpr std::uint8_t kAddressMask = 0x3F;
constexpr std::uint8_t kOutAdcRegisters = 6;  // three auxiliary ADC channels, low and high byte
constexpr int kAxes = 3;
constexpr int kWordBits = 16;  // outputs are left-justified in a 16-bit word

// Reset values other than zero.
constexpr std::uint8_t kCtrlReg0Reset = 0x10;  // bits 6-0 must stay 0010000
constexpr std::uint8_t kCtrlReg0FixedMask = 0x7F;
constexpr std::uint8_t kCtrlReg1Reset = 0x07;  // all axes on, power-down
constexpr std::uint8_t kFifoSrcEmpty = 0x20;

constexpr std::uint8_t kCtrlReg1LowPower = 0x08;  // LPen
constexpr std::uint8_t kCtrlReg4Ble = 0x40;       // big-endian output
constexpr std::uint8_t kCtrlReg4FullScaleShift = 4;
constexpr std::uint8_t kCtrlReg4FullScaleMask = 0x3;
constexpr std::uint8_t kCtrlReg4HighResolution = 0x08;

// STATUS_REG: new data per axis in bits 0-2 and ZYXDA in bit 3; the overrun bits sit four above.
constexpr std::uint8_t kStatusNewData = 0x0F;
constexpr std::uint8_t kStatusAllAxes = 0x07;
constexpr std::uint8_t kStatusZyxda = 0x08;
constexpr unsigned kStatusOverrunShift = 4;

enum class Resolution { High, Normal, Low };
constexpr int bits_of(Resolution r) { return r == Resolution::High ? 12 : r == Resolution::Normal ? 10 : 8; }

// Sensitivity in mg per digit, by full scale (+-2, 4, 8, 16 g) and resolution (LIS3DH table 4).
constexpr double kSensitivityMg[4][3] = {
    {1, 4, 16},
    {2, 8, 32},
    {4, 16, 64},
    {12, 48, 192},
};


}  // namespace

SpiAccelerometer::Access SpiAccelerometer::access(std::uint8_t address) {
  address &= kAddressMask;
  if (address == kStatusRegAux || (address >= kOutAdc1L && address < kOutAdc1L + kOutAdcRegisters) || address == kWhoAmI)
    return Access::ReadOnly;
  if (address < kCtrlReg0) return Access::Reserved;
  switch (address) {
    case kStatusReg:
    case kOutXL:
    case kOutXH:
    case kOutYL:
    case kOutYH:
    case kOutZL:
    case kOutZH:
    case kFifoSrcReg:
    case kInt1Src:
    case kInt2Src:
    case kClickSrc:
      return Access::ReadOnly;
    default:
      return Access::ReadWrite;
  }
}

SpiAccelerometer::SpiAccelerometer(const Scheduler& clock, std::string name, SpiAccelerometerSettings settings)
    : cs(name + ".CS"),
      sck(name + ".SCK"),
      mosi(name + ".SDI"),
      miso(name + ".SDO"),
      name_(name),
      port_(clock, name, settings.timing, cs, sck, mosi, miso,
            {[this] { return select(); }, [this](std::uint8_t in) { return exchange(in); }, nullptr}) {
  registers_[kWhoAmI] = settings.identity;
  registers_[kCtrlReg0] = kCtrlReg0Reset;
  registers_[kCtrlReg1] = kCtrlReg1Reset;
  registers_[kFifoSrcReg] = kFifoSrcEmpty;
}

SpiTargetPort::Byte SpiAccelerometer::select() {
  address_phase_ = true;
  return std::nullopt;
}

SpiTargetPort::Byte SpiAccelerometer::exchange(std::uint8_t in) {
  if (address_phase_) {
    address_phase_ = false;
    reading_ = in & kReadFlag;
    increment_ = in & kIncrementFlag;
    address_ = in & kAddressMask;
    if (reading_) return read(address_);
    return std::nullopt;
  }
  if (reading_) {
    if (increment_) address_ = (address_ + 1) & kAddressMask;
    return read(address_);
  }
  write(address_, in);
  if (increment_) address_ = (address_ + 1) & kAddressMask;
  return std::nullopt;
}

std::uint8_t SpiAccelerometer::read(std::uint8_t address) {
  if (access(address) == Access::Reserved) return 0;
  const std::uint8_t value = registers_[address];
  // Reading an axis's high byte consumes its sample: clear its new-data and overrun flags.
  int axis = -1;
  if (address == kOutXH) axis = 0;
  if (address == kOutYH) axis = 1;
  if (address == kOutZH) axis = 2;
  if (axis >= 0) {
    std::uint8_t status = registers_[kStatusReg];
    status &= static_cast<std::uint8_t>(~((1u << axis) | (1u << (axis + kStatusOverrunShift))));
    if ((status & kStatusAllAxes) == 0)
      status &= static_cast<std::uint8_t>(~(kStatusZyxda | (kStatusZyxda << kStatusOverrunShift)));
    registers_[kStatusReg] = status;
  }
  return value;
}

void SpiAccelerometer::write(std::uint8_t address, std::uint8_t value) {
  switch (access(address)) {
    case Access::Reserved:
      port_.record("write of " + hex(value) + " to reserved register " + hex(address) +
                   " ignored (reserved registers must not be written)");
      return;
    case Access::ReadOnly:
      port_.record("write of " + hex(value) + " to read-only register " + hex(address) + " ignored");
      return;
    case Access::ReadWrite:
      break;
  }
  registers_[address] = value;
  if (address == kCtrlReg0 && (value & kCtrlReg0FixedMask) != kCtrlReg0Reset)
    port_.record("CTRL_REG0 written with " + hex(value) + ": bits 6-0 must be 0010000");
  if (address == kCtrlReg1 || address == kCtrlReg4) {
    if ((registers_[kCtrlReg1] & kCtrlReg1LowPower) && (registers_[kCtrlReg4] & kCtrlReg4HighResolution))
      port_.record("low-power (LPen) and high-resolution (HR) modes selected together");
    update_outputs();
  }
}

void SpiAccelerometer::set_acceleration(double x_g, double y_g, double z_g) {
  acceleration_g_ = {x_g, y_g, z_g};
  update_outputs();
  // Unread new data becomes an overrun.
  const std::uint8_t old = registers_[kStatusReg];
  registers_[kStatusReg] = static_cast<std::uint8_t>(kStatusNewData | ((old & kStatusNewData) << kStatusOverrunShift));
}

void SpiAccelerometer::update_outputs() {
  const std::uint8_t ctrl4 = registers_[kCtrlReg4];
  const Resolution resolution = (registers_[kCtrlReg1] & kCtrlReg1LowPower) ? Resolution::Low
                                : (ctrl4 & kCtrlReg4HighResolution)         ? Resolution::High
                                                                            : Resolution::Normal;
  const unsigned full_scale = (ctrl4 >> kCtrlReg4FullScaleShift) & kCtrlReg4FullScaleMask;
  const double mg_per_digit = kSensitivityMg[full_scale][static_cast<int>(resolution)];
  const int bits = bits_of(resolution);
  const long largest = (1L << (bits - 1)) - 1;
  const bool big_endian = ctrl4 & kCtrlReg4Ble;

  for (int axis = 0; axis < kAxes; ++axis) {
    long digits = std::lround(acceleration_g_[axis] * 1000.0 / mg_per_digit);
    digits = std::clamp(digits, -largest - 1, largest);
    // Two's complement, left-justified.
    const auto word = static_cast<std::uint16_t>(static_cast<std::uint32_t>(digits) << (kWordBits - bits));
    const std::uint8_t low = word & 0xFF;
    const std::uint8_t high = word >> 8;
    const std::uint8_t base = kOutXL + 2 * axis;
    registers_[base] = big_endian ? high : low;
    registers_[base + 1] = big_endian ? low : high;
  }
}

}  // namespace torval::sim::parts
