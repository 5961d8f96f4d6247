// A three-axis MEMS accelerometer on SPI, modelled on ST's LIS3DH: a 64-register file behind
// one bus hook, and a back door that sets what the sensor measures.
//
// Bus protocol (modes 0 and 3): the first byte of a frame is bit 7 = read (1) / write (0),
// bit 6 = MS (auto-increment the address on each further byte), bits 5-0 = register address.
// Every further byte reads or writes the addressed register. MISO is released during the
// address byte and during writes. Read-only registers ignore writes; writes to reserved
// registers, which the LIS3DH datasheet forbids, are ignored as well; both are recorded.
//
// Not modelled: output data rate and power modes (a new value is there as soon as it is set),
// FIFO, interrupts and click detection, the auxiliary ADC and temperature sensor, self-test,
// the 3-wire SPI mode and the I2C interface.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/spi_target_port.hpp"
#include "parts/violation.hpp"

namespace torval::sim::parts {

struct SpiAccelerometerSettings {
  std::uint8_t identity = 0x33;  // WHO_AM_I content; 0x33 is the LIS3DH's
  // LIS3DH: 10 MHz clock, 5 ns data setup, 15 ns data hold, 5 ns chip-select setup.
  SpiTiming timing{ns(100), ns(5), ns(15), ns(5)};
};

class SpiAccelerometer {
 public:
  static constexpr std::size_t kRegisterCount = 64;  // 6-bit register address

  // LIS3DH register addresses.
  enum Register : std::uint8_t {
    kStatusRegAux = 0x07,
    kOutAdc1L = 0x08,
    kWhoAmI = 0x0F,
    kCtrlReg0 = 0x1E,
    kTempCfgReg = 0x1F,
    kCtrlReg1 = 0x20,
    kCtrlReg4 = 0x23,
    kReference = 0x26,
    kStatusReg = 0x27,
    kOutXL = 0x28,
    kOutXH = 0x29,
    kOutYL = 0x2A,
    kOutYH = 0x2B,
    kOutZL = 0x2C,
    kOutZH = 0x2D,
    kFifoCtrlReg = 0x2E,
    kFifoSrcReg = 0x2F,
    kInt1Src = 0x31,
    kInt2Src = 0x35,
    kClickSrc = 0x39,
    kActDur = 0x3F,
  };

  enum class Access : std::uint8_t { Reserved, ReadOnly, ReadWrite };
  static Access access(std::uint8_t address);

  explicit SpiAccelerometer(const Scheduler& clock, std::string name = "accelerometer",
                            SpiAccelerometerSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  SpiAccelerometer(const SpiAccelerometer&) = default;
  SpiAccelerometer& operator=(const SpiAccelerometer&) = default;

  Pin cs;    // active low
  Pin sck;
  Pin mosi;  // SDI
  Pin miso;  // SDO: driven only while selected and shifting data out

  const std::string& name() const { return name_; }
  std::uint8_t reg(std::uint8_t address) const { return registers_[address % kRegisterCount]; }
  const std::array<std::uint8_t, kRegisterCount>& registers() const { return registers_; }
  const std::deque<SpiFrame>& transactions() const { return port_.frames(); }
  const BoundedLog<PartViolation>& violations() const { return port_.violations(); }
  std::uint64_t whole_clocks() const { return port_.whole_clocks(); }

  // Back doors, for tests and the board: they bypass the bus and its access rules.
  void set_register(std::uint8_t address, std::uint8_t value) { registers_[address % kRegisterCount] = value; }
  void set_identity(std::uint8_t identity) { registers_[kWhoAmI] = identity; }
  // What the sensor measures, in g; the output registers follow the full scale and
  // resolution that CTRL_REG1 and CTRL_REG4 select, and STATUS_REG flags new data.
  void set_acceleration(double x_g, double y_g, double z_g);
  void set_silent(bool silent) { port_.set_silent(silent); }

 private:
  SpiTargetPort::Byte select();
  SpiTargetPort::Byte exchange(std::uint8_t in);
  std::uint8_t read(std::uint8_t address);
  void write(std::uint8_t address, std::uint8_t value);
  void update_outputs();

  std::string name_;
  std::array<std::uint8_t, kRegisterCount> registers_{};
  std::array<double, 3> acceleration_g_{};
  // Frame state: the address byte comes first, then data bytes.
  bool address_phase_ = true;
  bool reading_ = false;
  bool increment_ = false;
  std::uint8_t address_ = 0;
  SpiTargetPort port_;
};

}  // namespace torval::sim::parts
