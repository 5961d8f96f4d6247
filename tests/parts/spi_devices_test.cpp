// The SPI accelerometer and the SPI NOR flash, driven from test pins by a bit-banged master:
// mode 0 at 2 MHz as SPI1 runs it, and mode 3 or bad timing where a case needs it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/spi_accelerometer.hpp"
#include "parts/spi_flash.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A bit-banged SPI master on the nets CS, SCK, MOSI and MISO. MISO has a pull-up, so a
// released line reads as 1s.
struct SpiMaster {
  static constexpr Picos kHalfBit = ns(250);  // 2 MHz

  Scheduler& clock;
  int mode = 0;
  Picos data_lead = kHalfBit;  // MOSI is set this long before the sampling edge
  Pin cs{"master.CS"}, sck{"master.SCK"}, mosi{"master.MOSI"}, miso{"master.MISO"}, pull_up{"R.MISO"};

  SpiMaster(Scheduler& c, Circuit& circuit) : clock(c) {
    circuit.connect("CS", cs);
    circuit.connect("SCK", sck);
    circuit.connect("MOSI", mosi);
    circuit.connect("MISO", miso);
    circuit.connect("MISO", pull_up);
    pull_up.drive(Drive::PullUp);
  }

  // The master's outputs come up once the device is on the bus.
  void power_up(bool cs_starts_high = true) {
    sck.drive(Drive::Low);
    mosi.drive(Drive::Low);
    cs.drive(cs_starts_high ? Drive::High : Drive::Low);
  }

  void wait(Picos d) { clock.advance_to(clock.now() + d); }
  void set_mode(int m) {
    mode = m;
    sck.drive(m == 3 ? Drive::High : Drive::Low);
    wait(kHalfBit);
  }

  std::uint8_t byte(std::uint8_t out, int bits = 8) {
    std::uint8_t in = 0;
    for (int i = 7; i > 7 - bits; --i) {
      if (mode == 3) sck.drive(Drive::Low);
      wait(kHalfBit - data_lead);
      mosi.drive(((out >> i) & 1) != 0);
      wait(data_lead);
      sck.drive(Drive::High);
      in = static_cast<std::uint8_t>((in << 1) | (miso.is_high() ? 1 : 0));
      wait(kHalfBit);
      if (mode == 0) sck.drive(Drive::Low);
    }
    return in;
  }

  // One chip-select frame; returns the bytes clocked in.
  Bytes frame(const Bytes& out) {
    cs.drive(Drive::Low);
    wait(kHalfBit);
    Bytes in;
    for (std::uint8_t b : out) in.push_back(byte(b));
    wait(kHalfBit);
    cs.drive(Drive::High);
    wait(kHalfBit);
    return in;
  }
};

template <typename Device>
void wire(Circuit& circuit, Device& device) {
  circuit.connect("CS", device.cs);
  circuit.connect("SCK", device.sck);
  circuit.connect("MOSI", device.mosi);
  circuit.connect("MISO", device.miso);
}

struct AccelerometerBench {
  Scheduler clock;
  Circuit circuit{clock};
  SpiAccelerometer acc;
  SpiMaster master{clock, circuit};
  explicit AccelerometerBench(SpiAccelerometerSettings settings = {}) : acc(clock, "U5", settings) {
    wire(circuit, acc);
    master.power_up();
  }
};

struct FlashBench {
  Scheduler clock;
  Circuit circuit{clock};
  SpiFlash flash;
  SpiMaster master{clock, circuit};
  explicit FlashBench(bool cs_starts_high = true, SpiFlashSettings settings = {}) : flash(clock, "U6", settings) {
    wire(circuit, flash);
    master.power_up(cs_starts_high);
  }
  std::uint8_t status() { return master.frame({0x05, 0x00})[1]; }
};

bool mentions(const BoundedLog<PartViolation>& violations, const std::string& text) {
  for (const auto& v : violations)
    if (v.what.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

// ---- accelerometer ----

TEST(SpiAccelerometer, AnswersItsIdentityInTheSecondByte) {
  struct Case {
    std::optional<std::uint8_t> identity;
    int mode;
    std::uint8_t expected;
  };
  for (const Case c : {Case{std::nullopt, 0, 0x33}, Case{0x07, 0, 0x07}, Case{std::nullopt, 3, 0x33}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", identity " + std::to_string(c.expected));
    SpiAccelerometerSettings settings;
    if (c.identity) settings.identity = *c.identity;
    AccelerometerBench bench(settings);
    bench.master.set_mode(c.mode);

    const Bytes reply = bench.master.frame({0x8F, 0x00});
    EXPECT_EQ(reply[1], c.expected);
    // Released while the address byte goes in: the pull-up reads 1s.
    EXPECT_EQ(reply[0], 0xFF);

    ASSERT_EQ(bench.acc.transactions().size(), 1u);
    const SpiFrame& frame = bench.acc.transactions()[0];
    EXPECT_EQ(frame.mode, c.mode);
    EXPECT_EQ(frame.mosi, (Bytes{0x8F, 0x00}));
    EXPECT_EQ(frame.miso[1], c.expected);
    EXPECT_TRUE(frame.end.has_value());
    EXPECT_TRUE(bench.acc.violations().empty());
    EXPECT_EQ(bench.acc.miso.driving(), Drive::None);  // released once deselected
  }
}

TEST(SpiAccelerometer, WritesReadWriteRegistersAndRefusesTheOthers) {
  AccelerometerBench bench;
  auto& m = bench.master;
  m.frame({SpiAccelerometer::kCtrlReg1, 0x57});
  EXPECT_EQ(m.frame({0x80 | SpiAccelerometer::kCtrlReg1, 0x00})[1], 0x57);
  EXPECT_TRUE(bench.acc.violations().empty());

  m.frame({SpiAccelerometer::kWhoAmI, 0x12});  // read-only
  m.frame({0x05, 0x12});                        // reserved
  EXPECT_EQ(m.frame({0x8F, 0x00})[1], 0x33);
  EXPECT_EQ(bench.acc.reg(0x05), 0x00);
  ASSERT_EQ(bench.acc.violations().size(), 2u);
  EXPECT_TRUE(mentions(bench.acc.violations(), "read-only register 0x0F"));
  EXPECT_TRUE(mentions(bench.acc.violations(), "reserved register 0x05"));
  EXPECT_EQ(bench.acc.violations()[0].part, "U5");
}

TEST(SpiAccelerometer, AutoIncrementWalksTheOutputRegisters) {
  AccelerometerBench bench;
  // Normal mode, +-2 g: 4 mg per digit, 10 bits left-justified in 16.
  bench.acc.set_acceleration(0.0, -0.5, 1.0);
  EXPECT_EQ(bench.acc.reg(SpiAccelerometer::kStatusReg), 0x0F);

  const Bytes burst = bench.master.frame({0x80 | 0x40 | SpiAccelerometer::kOutXL, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Bytes(burst.begin() + 1, burst.end()), (Bytes{0x00, 0x00, 0xC0, 0xE0, 0x80, 0x3E}));
  EXPECT_EQ(bench.acc.reg(SpiAccelerometer::kStatusReg), 0x00);  // every axis read

  // Without MS the address stays put.
  const Bytes same = bench.master.frame({0x80 | SpiAccelerometer::kOutZH, 0, 0, 0});
  EXPECT_EQ(Bytes(same.begin() + 1, same.end()), (Bytes{0x3E, 0x3E, 0x3E}));

  // High resolution, +-8 g: 4 mg per digit on 12 bits.
  bench.master.frame({0x40 | SpiAccelerometer::kCtrlReg4, 0x28});
  const Bytes z = bench.master.frame({0xC0 | SpiAccelerometer::kOutZL, 0, 0});
  EXPECT_EQ(z[1] | (z[2] << 8), 250 << 4);
}

TEST(SpiAccelerometer, RecordsBusMisuse) {
  struct Case {
    const char* name;
    void (*misuse)(AccelerometerBench&);
    const char* expected;
  };
  const Case cases[] = {
      {"partial byte", [](AccelerometerBench& b) {
         b.master.cs.drive(Drive::Low);
         b.master.wait(SpiMaster::kHalfBit);
         b.master.byte(SpiAccelerometer::kCtrlReg1);
         b.master.byte(0xFF, 4);
         b.master.cs.drive(Drive::High);
         EXPECT_EQ(b.acc.reg(SpiAccelerometer::kCtrlReg1), 0x07);  // the write was dropped
         EXPECT_EQ(b.acc.transactions().back().dropped_bits, 4u);
       }, "partial byte of 4 bits"},
      {"data setup", [](AccelerometerBench& b) {
         b.master.data_lead = ns(2);
         b.master.frame({0x8F, 0x00});
       }, "MOSI changed 2 ns before the SCK rising edge"},
      {"clock floating at select", [](AccelerometerBench& b) {
         b.master.sck.drive(Drive::None);
         b.master.wait(SpiMaster::kHalfBit);
         b.master.cs.drive(Drive::Low);
       }, "neither mode 0"},
      {"clock too fast", [](AccelerometerBench& b) {
         b.master.cs.drive(Drive::Low);
         b.master.wait(SpiMaster::kHalfBit);
         b.master.sck.drive(Drive::High);
         b.master.wait(ns(20));
         b.master.sck.drive(Drive::Low);
       }, "shorter than half the minimum clock period"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccelerometerBench bench;
    c.misuse(bench);
    EXPECT_TRUE(mentions(bench.acc.violations(), c.expected));
    EXPECT_EQ(bench.acc.violations().size(), 1u);
  }
}

// ---- flash ----

TEST(SpiFlash, AnswersJedecIdentificationAndRepeatsIt) {
  FlashBench bench;
  EXPECT_EQ(bench.master.frame({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x16}));
  EXPECT_EQ(bench.master.frame({0x9F, 0, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x16, 0xEF, 0x40, 0x16}));
  bench.flash.set_identity({0xC2, 0x20, 0x17});
  EXPECT_EQ(bench.master.frame({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xC2, 0x20, 0x17}));
  EXPECT_EQ(bench.flash.memory().size(), std::size_t{4} << 20);  // from the default capacity 0x16
  EXPECT_TRUE(bench.flash.violations().empty());
}

TEST(SpiFlash, AnswersTheOtherIdentificationCommands) {
  struct Case {
    Bytes command;
    Bytes reply;
  };
  const Case cases[] = {
      {{0x90, 0, 0, 0, 0, 0, 0}, {0xEF, 0x15, 0xEF}},  // manufacturer first, then alternating
      {{0x90, 0, 0, 1, 0, 0}, {0x15, 0xEF}},           // address bit 0 puts the device first
      {{0xAB, 0, 0, 0, 0, 0}, {0x15, 0x15}},           // after three dummy bytes, repeated
  };
  for (const Case& c : cases) {
    FlashBench bench;
    const Bytes reply = bench.master.frame(c.command);
    EXPECT_EQ(Bytes(reply.begin() + 4, reply.end()), c.reply) << "command " << int(c.command[0]);
  }
}

TEST(SpiFlash, StatusFollowsTheWriteEnableLatch) {
  FlashBench bench;
  EXPECT_EQ(bench.master.frame({0x05, 0, 0}), (Bytes{0xFF, 0x00, 0x00}));
  bench.master.frame({0x06});
  EXPECT_EQ(bench.master.frame({0x05, 0, 0}), (Bytes{0xFF, 0x02, 0x02}));
  bench.master.frame({0x04});
  EXPECT_EQ(bench.status(), 0x00);

  SpiFlashSettings settings;
  settings.status2 = 0x02;  // QE set at the factory
  FlashBench other(true, settings);
  EXPECT_EQ(other.master.frame({0x35, 0})[1], 0x02);
}

TEST(SpiFlash, ReadsDataFromAnAddress) {
  FlashBench bench;
  const std::size_t size = bench.flash.memory().size();
  bench.flash.load(0x012340, {0xDE, 0xAD, 0xBE, 0xEF});
  bench.flash.load(static_cast<std::uint32_t>(size - 1), {0x5A});

  EXPECT_EQ(bench.master.frame({0x03, 0x01, 0x23, 0x40, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xDE, 0xAD, 0xBE, 0xEF, 0xFF}));
  // Fast read: one dummy byte after the address.
  const Bytes fast = bench.master.frame({0x0B, 0x01, 0x23, 0x41, 0xAA, 0, 0, 0});
  EXPECT_EQ(Bytes(fast.begin() + 5, fast.end()), (Bytes{0xAD, 0xBE, 0xEF}));
  // The address wraps at the end of the memory.
  bench.flash.load(0, {0x00});
  const Bytes wrap = bench.master.frame({0x03, 0x3F, 0xFF, 0xFF, 0, 0});
  EXPECT_EQ(Bytes(wrap.begin() + 4, wrap.end()), (Bytes{0x5A, 0x00}));
}

TEST(SpiFlash, ProgramsAndErasesWithWriteEnableAndBusyTime) {
  FlashBench bench;
  auto& m = bench.master;
  const SpiFlashSettings timing;

  m.frame({0x02, 0x00, 0x10, 0xFE, 0x11, 0x22, 0x33});  // no write enable: refused
  EXPECT_TRUE(mentions(bench.flash.violations(), "write enable"));
  EXPECT_EQ(bench.flash.memory()[0x10FE], 0xFF);

  m.frame({0x06});
  m.frame({0x02, 0x00, 0x10, 0xFE, 0x11, 0x22, 0x33});  // wraps within the page
  EXPECT_EQ(bench.status(), SpiFlash::kStatusBusy | SpiFlash::kStatusWel);
  EXPECT_EQ(m.frame({0x9F, 0, 0, 0})[1], 0xFF);  // not taken while busy
  EXPECT_TRUE(mentions(bench.flash.violations(), "in progress"));

  m.wait(timing.page_program_time);
  EXPECT_EQ(bench.status(), 0x00);  // BUSY and WEL clear together
  EXPECT_EQ(bench.flash.memory()[0x10FE], 0x11);
  EXPECT_EQ(bench.flash.memory()[0x10FF], 0x22);
  EXPECT_EQ(bench.flash.memory()[0x1000], 0x33);
  EXPECT_EQ(bench.flash.memory()[0x1100], 0xFF);

  // Programming only clears bits.
  m.frame({0x06});
  m.frame({0x02, 0x00, 0x10, 0xFE, 0xF0});
  m.wait(timing.page_program_time);
  EXPECT_EQ(bench.flash.memory()[0x10FE], 0x10);

  // An erase with a byte too many does not run.
  m.frame({0x06});
  m.frame({0x20, 0x00, 0x12, 0x34, 0x00});
  EXPECT_TRUE(mentions(bench.flash.violations(), "not executed"));
  EXPECT_EQ(bench.status(), SpiFlash::kStatusWel);

  m.frame({0x20, 0x00, 0x12, 0x34});
  m.wait(timing.sector_erase_time - us(1));
  EXPECT_EQ(bench.flash.memory()[0x1000], 0x33);  // the old contents until the erase ends
  m.wait(us(1));
  EXPECT_EQ(bench.status(), 0x00);
  EXPECT_EQ(bench.flash.memory()[0x1000], 0xFF);
  EXPECT_EQ(bench.flash.memory()[0x10FE], 0xFF);
}

TEST(SpiFlash, PowerDownTakesOnlyTheReleaseCommand) {
  SpiFlashSettings settings;
  settings.release_time = us(30);  // long enough to send a command inside it
  FlashBench bench(true, settings);
  auto& m = bench.master;
  m.frame({0xB9});
  m.wait(us(3));
  EXPECT_TRUE(bench.flash.powered_down());
  EXPECT_EQ(m.frame({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(mentions(bench.flash.violations(), "powered down"));

  m.frame({0xAB});
  EXPECT_FALSE(bench.flash.powered_down());
  m.frame({0x9F, 0, 0, 0});  // within tRES1
  EXPECT_TRUE(mentions(bench.flash.violations(), "tRES1"));
  m.wait(settings.release_time);
  EXPECT_EQ(m.frame({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x16}));
}

TEST(SpiFlash, IgnoresUnknownOpcodesUntilChipSelectRises) {
  FlashBench bench;
  EXPECT_EQ(bench.master.frame({0x77, 0x9F, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(mentions(bench.flash.violations(), "unknown opcode 0x77"));
  EXPECT_EQ(bench.master.frame({0x9F, 0})[1], 0xEF);
}

TEST(SpiFlash, TakesNoCommandWithoutAChipSelectFallingEdge) {
  // CS is low from power-on, as when the board's GPIO set-up drives it low before any high.
  FlashBench bench(/*cs_starts_high=*/false);
  auto& m = bench.master;
  Bytes reply;
  for (std::uint8_t b : {0x9F, 0x00, 0x00, 0x00}) reply.push_back(m.byte(b));
  EXPECT_EQ(reply, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(bench.flash.transactions().empty());
  ASSERT_EQ(bench.flash.violations().size(), 1u);
  EXPECT_TRUE(mentions(bench.flash.violations(), "no chip-select falling edge before command"));

  m.cs.drive(Drive::High);
  m.wait(SpiMaster::kHalfBit);
  EXPECT_EQ(m.frame({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x16}));
}

TEST(SpiFlash, SilentDeviceLeavesMisoReleased) {
  FlashBench bench;
  bench.flash.set_silent(true);
  EXPECT_EQ(bench.master.frame({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bench.flash.transactions().back().miso[1], std::nullopt);
}
