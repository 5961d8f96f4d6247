#include "chip/spi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peripheral_bench.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;
using namespace torval::sim::chip::spi;
using torval::sim::chip::testing::Edge;

namespace {

constexpr std::uint32_t kDiv32 = 4u << cr1::BR_SHIFT;  // 64 MHz / 32 = 2 MHz
constexpr std::uint32_t kMaster = cr1::MSTR | cr1::SSI | cr1::SSM | kDiv32;
constexpr std::uint32_t kEightBits = 7u << cr2::DS_SHIFT;
constexpr Picos kHalfSck = ns(250);
constexpr Picos kSck = ns(500);
constexpr Picos kByteTime = 8 * kSck;

// A slave on the wires, in the given SPI mode, most significant bit first: it samples MOSI
// on the sampling edge and shifts its replies out on the other. Only listens once selected.
class Responder {
 public:
  Responder(AfOutput& sck, AfOutput& mosi, AfInput& miso, unsigned mode, std::vector<std::uint8_t> replies)
      : sck_(sck), mosi_(mosi), cpol_(mode & 2u), cpha_(mode & 1u), replies_(std::move(replies)) {
    miso.connect([this] { return std::optional<bool>(out_); });
    sck_.on_change([this] { edge(); });
  }
  // Chip select falls: with CPHA=0 the first bit must be on MISO before the first edge.
  void select() {
    selected_ = true;
    if (!cpha_) present(0);
  }
  std::vector<std::uint8_t> received;

 private:
  void edge() {
    if (!selected_) return;
    const bool leading = sck_.level() != cpol_;
    const bool sampling = leading != cpha_;
    if (sampling) {
      in_ = static_cast<std::uint8_t>((in_ << 1) | mosi_.level());
      if (++bits_in_ == 8) {
        received.push_back(in_);
        bits_in_ = 0;
      }
    } else {
      present(cpha_ ? shifts_++ : ++shifts_);
    }
  }
  void present(unsigned n) {
    const std::uint8_t byte = n / 8 < replies_.size() ? replies_[n / 8] : 0xFF;
    out_ = (byte >> (7 - n % 8)) & 1u;
  }

  AfOutput& sck_;
  AfOutput& mosi_;
  bool cpol_;
  bool cpha_;
  std::vector<std::uint8_t> replies_;
  bool selected_ = false;
  bool out_ = true;
  unsigned shifts_ = 0;
  std::uint8_t in_ = 0;
  unsigned bits_in_ = 0;
};

// The SPI on a bus with its pins; one per case where a test walks several set-ups.
struct SpiBench : chip::testing::PeripheralBench {
  SpiBench() : PeripheralBench(kSpi1Base, "SPI1", ms(10)) {
    bus.map(kSpi1Base, kSize, spi);
    record_edges(sck, sck_edges);
    record_edges(mosi, mosi_edges);
  }

  std::uint32_t status() { return read(SR); }
  bool flag(std::uint32_t bits) { return (status() & bits) == bits; }
  unsigned ftlvl() { return (status() & sr::FTLVL) >> sr::FTLVL_SHIFT; }
  unsigned frlvl() { return (status() & sr::FRLVL) >> sr::FRLVL_SHIFT; }

  // The board's bus set-up: master with software NSS held high, 2 MHz, then enabled.
  void set_up(std::uint32_t cr1_bits = 0, std::uint32_t cr2_bits = kEightBits | cr2::FRXTH) {
    write(CR2, cr2_bits);
    write(CR1, kMaster | cr1_bits);
    write(CR1, kMaster | cr1_bits | cr1::SPE);
    sck_edges.clear();
    mosi_edges.clear();
  }

  AfOutput sck;
  AfOutput mosi;
  AfInput miso;
  IrqLine irq;
  Spi spi{spi1(), sched, clocks, sck, mosi, miso, irq};
  std::vector<Edge> sck_edges;
  std::vector<Edge> mosi_edges;
};

class SpiTest : public ::testing::Test, protected SpiBench {};

TEST_F(SpiTest, TwoByteExchangeInMode0At2MHzHasExactEdgesAndSamplesMiso) {
  set_up();
  EXPECT_EQ(spi.sck_hz(), 2e6);
  EXPECT_EQ(spi.mode(), 0u);
  EXPECT_TRUE(sck.enabled());
  EXPECT_FALSE(sck.level());
  Responder accelerometer(sck, mosi, miso, 0, {0xA5, 0x3C});
  accelerometer.select();

  const Picos t0 = sched.now();
  write(DR, 0x8F, 1);
  write(DR, 0x00, 1);
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));
  EXPECT_EQ(sched.now(), t0 + 2 * kByteTime);

  std::vector<Edge> expected_sck;
  for (unsigned i = 0; i < 16; ++i) {
    expected_sck.push_back({t0 + kHalfSck + i * kSck, true});
    expected_sck.push_back({t0 + (i + 1) * kSck, false});
  }
  EXPECT_EQ(sck_edges, expected_sck);
  // 0x8F then 0x00, most significant bit first, changing on falling edges.
  const std::vector<Edge> expected_mosi{{t0, true}, {t0 + kSck, false}, {t0 + 4 * kSck, true}, {t0 + kByteTime, false}};
  EXPECT_EQ(mosi_edges, expected_mosi);

  EXPECT_EQ(accelerometer.received, (std::vector<std::uint8_t>{0x8F, 0x00}));
  EXPECT_EQ(read(DR, 1), 0xA5u);
  EXPECT_EQ(read(DR, 1), 0x3Cu);
  EXPECT_EQ(spi.frames_exchanged(), 2u);
  EXPECT_TRUE(bus.violations().empty());
}

struct Levels {
  unsigned ftlvl;
  unsigned frlvl;
  bool txe;
  bool rxne;
  bool bsy;
  bool operator==(const Levels&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Levels& l) {
  return os << "{FTLVL " << l.ftlvl << " FRLVL " << l.frlvl << " TXE " << l.txe << " RXNE " << l.rxne << " BSY "
            << l.bsy << "}";
}

TEST_F(SpiTest, FifoLevelsAndFlagsThroughAFourByteExchange) {
  for (const bool quarter_threshold : {true, false}) {
    SCOPED_TRACE(quarter_threshold ? "FRXTH=1" : "FRXTH=0");
    SpiBench bench;
    bench.set_up(0, kEightBits | (quarter_threshold ? cr2::FRXTH : 0));
    Responder flash(bench.sck, bench.mosi, bench.miso, 0, {0xFF, 0xEF, 0x40, 0x18});
    flash.select();
    const auto levels = [&] {
      const std::uint32_t s = bench.status();
      return Levels{(s & sr::FTLVL) >> sr::FTLVL_SHIFT, (s & sr::FRLVL) >> sr::FRLVL_SHIFT, bool(s & sr::TXE),
                    bool(s & sr::RXNE), bool(s & sr::BSY)};
    };
    const bool r = quarter_threshold;  // RXNE with one byte waiting needs FRXTH=1

    // Four byte writes: the shift register takes the first, the FIFO the rest.
    const Picos t0 = bench.sched.now();
    std::vector<Levels> after_writes;
    for (std::uint8_t b : {0x9F, 0x00, 0x00, 0x00}) {
      bench.write(DR, b, 1);
      after_writes.push_back(levels());
    }
    EXPECT_EQ(after_writes, (std::vector<Levels>{{0, 0, true, false, true},
                                                 {1, 0, true, false, true},
                                                 {2, 0, true, false, true},
                                                 {3, 0, false, false, true}}));

    std::vector<Levels> after_frames;
    for (unsigned k = 1; k <= 4; ++k) {
      bench.sched.advance_to(t0 + k * kByteTime);
      after_frames.push_back(levels());
    }
    EXPECT_EQ(
        after_frames,
        (std::vector<Levels>{
            {2, 1, true, r, true}, {1, 2, true, true, true}, {0, 3, true, true, true}, {0, 3, true, true, false}}));

    std::vector<Levels> after_reads;
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < 4; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(bench.read(DR, 1)));
      after_reads.push_back(levels());
    }
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xFF, 0xEF, 0x40, 0x18}));
    EXPECT_EQ(
        after_reads,
        (std::vector<Levels>{
            {0, 3, true, true, false}, {0, 2, true, true, false}, {0, 1, true, r, false}, {0, 0, true, false, false}}));
    EXPECT_EQ(flash.received, (std::vector<std::uint8_t>{0x9F, 0x00, 0x00, 0x00}));
  }
}

TEST_F(SpiTest, PolledByteLoopExchangesFourBytesWithoutStaleReads) {
  set_up();
  Responder flash(sck, mosi, miso, 0, {0xFF, 0xEF, 0x40, 0x18});
  flash.select();
  const std::vector<std::uint8_t> request{0x9F, 0x00, 0x00, 0x00};
  std::vector<std::uint8_t> reply;
  std::size_t sent = 0;
  // One access per turn, as a polling exchange does; between turns time moves on.
  while (reply.size() < request.size()) {
    const std::uint32_t s = status();
    if ((s & sr::TXE) && sent < request.size())
      write(DR, request[sent++], 1);
    else if (s & sr::RXNE)
      reply.push_back(static_cast<std::uint8_t>(read(DR, 1)));
    else
      ASSERT_TRUE(run_until([&] { return status() != s; }));
  }
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));
  EXPECT_EQ(reply, (std::vector<std::uint8_t>{0xFF, 0xEF, 0x40, 0x18}));
  EXPECT_EQ(flash.received, request);
  EXPECT_TRUE(bus.violations().empty());
}

TEST_F(SpiTest, StatusPollingIsAPureWaitAndDataReadsAreNot) {
  set_up();
  write(DR, 0x9F, 1);
  bus.take_unstable();
  ASSERT_TRUE(run_until([&] { return flag(sr::RXNE); }));
  EXPECT_FALSE(bus.take_unstable());
  read(DR, 1);
  EXPECT_TRUE(bus.take_unstable());
}

TEST_F(SpiTest, FloatingMisoReadsAsOnes) {
  set_up();
  write(DR, 0x9F, 1);
  write(DR, 0x00, 1);
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));
  EXPECT_EQ(read(DR, 1), 0xFFu);
  EXPECT_EQ(read(DR, 1), 0xFFu);
}

struct ModeCase {
  const char* name;
  std::uint32_t cr1;
  std::uint32_t cr2;
  std::vector<std::uint8_t> writes;  // byte writes, or one half-word for wide frames
  std::vector<std::uint8_t> replies;
  std::vector<std::uint8_t> responder_gets;
  std::uint32_t master_gets;
  Picos first_edge;  // after the frame starts
  unsigned bits;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class SpiModeTest : public SpiTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SpiModeTest, ClocksAndShiftsPerCpolCphaBitOrderAndFrameSize) {
  const ModeCase& c = GetParam();
  set_up(c.cr1, c.cr2);
  const bool cpol = c.cr1 & cr1::CPOL;
  EXPECT_EQ(sck.level(), cpol) << "idle level";
  Responder device(sck, mosi, miso, spi.mode(), c.replies);
  device.select();

  const Picos t0 = sched.now();
  if (c.writes.size() == 2 && c.bits > 8)
    write(DR, c.writes[0] | (c.writes[1] << 8), 2);
  else
    for (std::uint8_t b : c.writes) write(DR, b, 1);
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));

  EXPECT_EQ(sched.now(), t0 + c.bits * kSck);
  ASSERT_FALSE(sck_edges.empty());
  EXPECT_EQ(sck_edges.front(), (Edge{t0 + c.first_edge, !cpol}));
  EXPECT_EQ(sck_edges.back(), (Edge{t0 + c.bits * kSck - (c.first_edge ? 0 : kHalfSck), cpol}));
  EXPECT_EQ(sck_edges.size(), 2u * c.bits);
  EXPECT_EQ(device.received, c.responder_gets);
  EXPECT_EQ(read(DR, c.bits > 8 ? 2 : 1), c.master_gets);
  EXPECT_TRUE(bus.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SpiModeTest,
    ::testing::Values(
        ModeCase{"Mode0", 0, kEightBits | cr2::FRXTH, {0x96}, {0x5A}, {0x96}, 0x5A, kHalfSck, 8},
        ModeCase{"Mode1", cr1::CPHA, kEightBits | cr2::FRXTH, {0x96}, {0x5A}, {0x96}, 0x5A, 0, 8},
        ModeCase{"Mode2", cr1::CPOL, kEightBits | cr2::FRXTH, {0x96}, {0x5A}, {0x96}, 0x5A, kHalfSck, 8},
        ModeCase{"Mode3", cr1::CPOL | cr1::CPHA, kEightBits | cr2::FRXTH, {0x96}, {0x5A}, {0x96}, 0x5A, 0, 8},
        ModeCase{"LsbFirst", cr1::LSBFIRST, kEightBits | cr2::FRXTH, {0x01}, {0xC0}, {0x80}, 0x03, kHalfSck, 8},
        ModeCase{
            "SixteenBits", 0, 15u << cr2::DS_SHIFT, {0x34, 0x12}, {0xAB, 0xCD}, {0x12, 0x34}, 0xABCD, kHalfSck, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiTest, HalfWordAccessPacksTwoEightBitFrames) {
  set_up(0, kEightBits);  // FRXTH=0: RXNE once two frames are in
  Responder device(sck, mosi, miso, 0, {0xA5, 0x3C});
  device.select();
  write(DR, 0x008F, 2);
  ASSERT_TRUE(run_until([&] { return flag(sr::RXNE); }));
  EXPECT_EQ(spi.frames_exchanged(), 2u);
  EXPECT_EQ(device.received, (std::vector<std::uint8_t>{0x8F, 0x00}));
  EXPECT_EQ(read(DR, 2), 0x3CA5u);
  EXPECT_TRUE(bus.violations().empty());
}

TEST_F(SpiTest, HalfWordReadWithOneFrameWaitingIsRecordedAndGivesAStaleUpperByte) {
  set_up();
  Responder device(sck, mosi, miso, 0, {0x11, 0x22, 0x33});
  device.select();
  // Leave stale bytes behind in the RX FIFO's cells, then drain it.
  write(DR, 0x0000, 2);
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));
  EXPECT_EQ(read(DR, 2), 0x2211u);
  EXPECT_TRUE(bus.violations().empty());

  write(DR, 0x00, 1);
  ASSERT_TRUE(run_until([&] { return flag(sr::RXNE); }));
  const std::uint32_t value = read(DR, 2);
  EXPECT_EQ(value & 0xFFu, 0x33u);
  EXPECT_TRUE(violated("16-bit DR read with one byte in the RX FIFO"));
  EXPECT_EQ(frlvl(), 0u);
}

TEST_F(SpiTest, ModeFaultFromSoftwareNssLowClearsSpeAndMstr) {
  write(CR1, cr1::MSTR | cr1::SSM | kDiv32 | cr1::SPE);  // SSI forgotten: NSS reads low
  EXPECT_TRUE(flag(sr::MODF));
  EXPECT_EQ(read(CR1) & (cr1::SPE | cr1::MSTR), 0u);
  EXPECT_TRUE(violated("mode fault"));
  EXPECT_FALSE(sck.enabled());
}

TEST_F(SpiTest, InjectedModeFaultStopsTheTransferUntilTheClearSequence) {
  set_up(0, kEightBits | cr2::FRXTH | cr2::ERRIE);
  write(DR, 0x8F, 1);
  write(DR, 0x00, 1);
  run_for(us(1));
  spi.inject_mode_fault();
  const std::size_t edges_at_fault = sck_edges.size();

  EXPECT_EQ(read(CR1) & (cr1::SPE | cr1::MSTR), 0u);
  EXPECT_FALSE(sck.enabled());
  EXPECT_FALSE(mosi.enabled());
  EXPECT_TRUE(irq.active());
  run_for(us(20));
  EXPECT_EQ(sck_edges.size(), edges_at_fault) << "no clock after the fault";
  EXPECT_EQ(spi.frames_exchanged(), 0u);

  // SPE and MSTR stay off until SR has been read with MODF set and CR1 is written again.
  write(CR1, kMaster | cr1::SPE);
  EXPECT_EQ(read(CR1) & cr1::SPE, 0u);
  EXPECT_TRUE(violated("MODF is pending"));
  bus.take_unstable();
  EXPECT_TRUE(flag(sr::MODF));
  EXPECT_TRUE(bus.take_unstable()) << "this read is part of the clear sequence";
  write(CR1, kMaster | cr1::SPE);
  EXPECT_FALSE(flag(sr::MODF));
  EXPECT_EQ(read(CR1) & (cr1::SPE | cr1::MSTR), cr1::SPE | cr1::MSTR);
  EXPECT_FALSE(irq.active());
}

TEST_F(SpiTest, NssHeldLowFaultsEachEnableAsMasterUntilLifted) {
  spi.set_nss_held_low(true);  // before the SPI is set up: nothing to fault yet
  EXPECT_FALSE(flag(sr::MODF));
  write(CR1, kMaster | cr1::SPE);
  EXPECT_TRUE(flag(sr::MODF)) << "the held fault meets the master as it is enabled";
  EXPECT_EQ(read(CR1) & (cr1::SPE | cr1::MSTR), 0u);
  // The clear sequence clears the flag, but NSS is still low: enabling faults again.
  write(CR1, kMaster | cr1::SPE);
  EXPECT_TRUE(flag(sr::MODF));

  spi.set_nss_held_low(false);
  write(CR1, kMaster | cr1::SPE);
  EXPECT_FALSE(flag(sr::MODF));
  EXPECT_EQ(read(CR1) & (cr1::SPE | cr1::MSTR), cr1::SPE | cr1::MSTR);
}

TEST_F(SpiTest, OverrunWhenTheRxFifoIsFullAndItsClearSequence) {
  set_up();
  Responder device(sck, mosi, miso, 0, {1, 2, 3, 4, 5, 6});
  device.select();
  for (int i = 0; i < 4; ++i) write(DR, 0x00, 1);
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));
  EXPECT_FALSE(flag(sr::OVR));
  write(DR, 0x00, 1);
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));
  EXPECT_TRUE(flag(sr::OVR));
  EXPECT_TRUE(violated("overrun"));

  // A frame arriving while OVR stands is lost as well, even with room in the FIFO.
  read(DR, 1);  // first half of the clear sequence
  write(DR, 0x00, 1);
  run_for(kByteTime);
  EXPECT_TRUE(flag(sr::OVR)) << "this SR read completes the clear sequence";
  EXPECT_FALSE(flag(sr::OVR));
  std::vector<std::uint8_t> rest;
  while (flag(sr::RXNE)) rest.push_back(static_cast<std::uint8_t>(read(DR, 1)));
  EXPECT_EQ(rest, (std::vector<std::uint8_t>{2, 3, 4}));
}

TEST_F(SpiTest, ForcedOverrunLosesTheNextFrame) {
  set_up();
  spi.set_overrun_on_next_frame(true);
  write(DR, 0x00, 1);
  write(DR, 0x00, 1);
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));
  EXPECT_TRUE(flag(sr::OVR));
  EXPECT_EQ(frlvl(), 0u) << "both frames lost: the second arrived while OVR stood";
  EXPECT_FALSE(violated("overrun")) << "an injected fault is not the firmware's doing";
}

struct FixedField {
  const char* name;
  std::uint32_t offset;
  std::uint32_t value;
};
void PrintTo(const FixedField& c, std::ostream* os) { *os << c.name; }

class SpiFixedFieldTest : public SpiTest, public ::testing::WithParamInterface<FixedField> {};

TEST_P(SpiFixedFieldTest, ChangeWhileEnabledIsRecordedButNotWhileDisabled) {
  const FixedField& c = GetParam();
  set_up();
  write(c.offset, c.value);
  EXPECT_TRUE(violated(std::string(c.name) + " changed while SPE=1"));

  SpiBench bench;
  bench.write(c.offset, c.value & ~cr1::SPE);
  EXPECT_TRUE(bench.bus.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SpiFixedFieldTest,
    ::testing::Values(FixedField{"BR", CR1, cr1::MSTR | cr1::SSI | cr1::SSM | cr1::SPE | (1u << cr1::BR_SHIFT)},
                      FixedField{"CPOL", CR1, kMaster | cr1::SPE | cr1::CPOL},
                      FixedField{"CPHA", CR1, kMaster | cr1::SPE | cr1::CPHA},
                      FixedField{"LSBFIRST", CR1, kMaster | cr1::SPE | cr1::LSBFIRST},
                      FixedField{"DS", CR2, (15u << cr2::DS_SHIFT) | cr2::FRXTH}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiTest, NssPulseModePutsOneClockPeriodBetweenFrames) {
  set_up(0, kEightBits | cr2::FRXTH | cr2::NSSP);
  const Picos t0 = sched.now();
  write(DR, 0x8F, 1);
  write(DR, 0x00, 1);
  sched.advance_to(t0 + kByteTime + kSck / 2);
  EXPECT_TRUE(flag(sr::BSY)) << "busy through the pulse";
  ASSERT_TRUE(run_until([&] { return !flag(sr::BSY); }));
  EXPECT_EQ(sched.now(), t0 + 2 * kByteTime + kSck);
  ASSERT_EQ(sck_edges.size(), 32u);
  EXPECT_EQ(sck_edges[16], (Edge{t0 + kByteTime + kSck + kHalfSck, true}));
}

TEST_F(SpiTest, ClearingSpeWhileBusyIsRecordedAndReleasesThePins) {
  set_up();
  write(DR, 0x8F, 1);
  run_for(us(1));
  write(CR1, kMaster);
  EXPECT_TRUE(violated("SPE cleared while busy"));
  EXPECT_FALSE(sck.enabled());
  EXPECT_FALSE(flag(sr::BSY));
}

TEST_F(SpiTest, RegistersResetAndUnusedDataSizesReadBackAsEightBits) {
  const std::pair<std::uint32_t, std::uint32_t> resets[] = {{CR1, 0},    {CR2, 0x0700}, {SR, 0x0002}, {CRCPR, 7},
                                                            {RXCRCR, 0}, {TXCRCR, 0},   {I2SCFGR, 0}, {I2SPR, 2}};
  for (const auto& [offset, value] : resets) EXPECT_EQ(read(offset), value) << "offset " << offset;
  EXPECT_EQ(spi.frame_bits(), 8u);

  write(CR2, 2u << cr2::DS_SHIFT);
  EXPECT_EQ(read(CR2) & cr2::DS, 7u << cr2::DS_SHIFT);
  write(CR2, 3u << cr2::DS_SHIFT, 2);
  EXPECT_EQ(spi.frame_bits(), 4u);
  write(CR1 + 1, cr1::SSM >> 8, 1);
  EXPECT_EQ(read(CR1), cr1::SSM);

  EXPECT_TRUE(bus.bad_accesses().empty());
  read(0x24);
  EXPECT_EQ(bus.bad_accesses().size(), 1u);

  clocks.close(ClockTree::Gate::SPI1);
  write(DR, 0x9F, 1);
  EXPECT_EQ(read(SR), 0u);
  EXPECT_EQ(spi.tx_fifo_bytes(), 0u);
  EXPECT_EQ(bus.violations().size(), 1u);
}

}  // namespace
