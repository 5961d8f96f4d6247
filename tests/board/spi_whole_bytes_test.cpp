// SPI1 through GPIOA to the accelerometer and the flash, the board's bus without the core: a
// polling master's view (SPI1 status and data at every read), the lines' levels and IDR at
// every read, and the parts' exchanges and records are the same whether bytes may go whole
// or must go edge by edge, with whatever cuts in the middle of a byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "chip/gpio.hpp"
#include "chip/spi.hpp"
#include "core/bus.hpp"
#include "core/circuit.hpp"
#include "parts/spi_accelerometer.hpp"
#include "parts/spi_flash.hpp"
#include "support/settable_clock_tree.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;

namespace {

constexpr std::uint32_t kSpi = spi::kSpi1Base;
constexpr std::uint32_t kPortA = gpio::base_of(0);
constexpr unsigned kSck = 5, kMiso = 6, kMosi = 7;
constexpr unsigned kAf5 = 5;
constexpr std::uint32_t kMaster = spi::cr1::MSTR | spi::cr1::SSI | spi::cr1::SSM;
constexpr std::uint32_t kDiv32 = 4u << spi::cr1::BR_SHIFT;  // 2 MHz
constexpr std::uint32_t kDiv2 = 0u << spi::cr1::BR_SHIFT;   // 32 MHz: too fast for the accelerometer
constexpr Picos kPoll = ns(45);  // a polling loop's pace, out of step with the clock

struct Transfer {
  bool flash;  // else the accelerometer
  std::vector<std::uint8_t> bytes;
};

// Something done once during the first transfer, `at` after its first byte began.
struct Cut {
  Picos at;
  std::function<void(struct Rig&)> act;
};

using Read = std::tuple<Picos, std::uint32_t, std::uint32_t>;
using Lines = std::tuple<Picos, Level, Level, Level, std::uint32_t>;
using Exchange = std::tuple<Picos, std::optional<Picos>, int, std::vector<std::uint8_t>,
                            std::vector<std::optional<std::uint8_t>>, unsigned>;
using Record = std::tuple<Picos, std::string, std::string>;
using Change = std::tuple<Picos, std::string, Level>;

struct Observed {
  std::vector<Read> reads;
  std::vector<Lines> lines;
  std::vector<Exchange> exchanges;
  std::vector<Record> records;
  std::vector<Change> traced;
  std::uint64_t frames = 0;
  std::uint64_t whole = 0;
};

struct Rig {
  explicit Rig(bool frames) {
    bus.map(kSpi, spi::kSize, spi);
    bus.map(kPortA, gpio::kStride, porta);
    porta.attach_af(kSck, kAf5, &sck, nullptr);
    porta.attach_af(kMiso, kAf5, nullptr, &miso);
    porta.attach_af(kMosi, kAf5, &mosi, nullptr);
    circuit.allow_frames(frames);
    const std::tuple<const char*, Pin*> wires[] = {
        {"ACC_CS", &accelerometer.cs}, {"SPI_SCK", &accelerometer.sck}, {"SPI_MOSI", &accelerometer.mosi},
        {"SPI_MISO", &accelerometer.miso}, {"FLASH_CS", &flash.cs}, {"SPI_SCK", &flash.sck},
        {"SPI_MOSI", &flash.mosi}, {"SPI_MISO", &flash.miso}, {"SPI_SCK", &porta.pin(kSck)},
        {"SPI_MISO", &porta.pin(kMiso)}, {"SPI_MOSI", &porta.pin(kMosi)}, {"ACC_CS", &acc_cs},
        {"FLASH_CS", &flash_cs}, {"SPI_MOSI", &extra}};
    for (const auto& [net, pin] : wires) circuit.connect(net, *pin);
    acc_cs.drive(Drive::High);
    flash_cs.drive(Drive::High);
    bus.write(kPortA + gpio::AFRL, 4, (kAf5 << 4 * kSck) | (kAf5 << 4 * kMiso) | (kAf5 << 4 * kMosi));
    bus.write(kPortA + gpio::MODER, 4, (2u << 2 * kSck) | (2u << 2 * kMiso) | (2u << 2 * kMosi));
    flash.load(0, {0xC3, 0x5A, 0x0F, 0xF0});
    accelerometer.set_acceleration(0.25, -0.5, 1.0);
  }

  void set_up(std::uint32_t divider) {
    bus.write(kSpi + spi::CR2, 4, (7u << spi::cr2::DS_SHIFT) | spi::cr2::FRXTH);
    bus.write(kSpi + spi::CR1, 4, kMaster | divider);
    bus.write(kSpi + spi::CR1, 4, kMaster | divider | spi::cr1::SPE);
  }

  std::uint32_t read(std::uint32_t address, unsigned size = 4) {
    const std::uint32_t v = bus.read(address, size);
    seen.reads.emplace_back(sched.now(), address, v);
    return v;
  }

  // One poll: look at the lines as a probe would, then at SPI1 as the firmware does.
  void poll() {
    sched.advance_to(sched.now() + kPoll);
    seen.lines.emplace_back(sched.now(), porta.pin(kSck).level(), porta.pin(kMosi).level(),
                            porta.pin(kMiso).level(), bus.read(kPortA + gpio::IDR, 4));
  }

  // Transmit-and-receive as a polling driver does it: CS low, a byte in whenever TXE (two at
  // most ahead of the received ones), a byte out whenever RXNE, then BSY clear and CS high.
  void transfer(const Transfer& t, const Cut* cut) {
    Pin& cs = t.flash ? flash_cs : acc_cs;
    cs.drive(Drive::Low);
    std::size_t sent = 0, received = 0;
    std::optional<Picos> first_write;
    for (int guard = 0; guard < 4000; ++guard) {
      poll();
      if (cut && first_write && sched.now() >= *first_write + cut->at) {
        cut->act(*this);
        cut = nullptr;
      }
      const std::uint32_t sr = read(kSpi + spi::SR);
      if (received < t.bytes.size() && (sr & spi::sr::RXNE)) {
        read(kSpi + spi::DR, 1);
        ++received;
      } else if (sent < t.bytes.size() && (sr & spi::sr::TXE) && sent - received < 2) {
        if (!first_write) first_write = sched.now();
        bus.write(kSpi + spi::DR, 1, t.bytes[sent++]);
      } else if (sent == t.bytes.size() && !(sr & spi::sr::BSY) && !(sr & spi::sr::RXNE)) {
        break;
      }
      if (!(bus.read(kSpi + spi::CR1, 4) & spi::cr1::SPE)) break;
    }
    cs.drive(Drive::High);
    for (int i = 0; i < 10; ++i) poll();
  }

  Observed run(std::uint32_t divider, const std::vector<Transfer>& transfers, const Cut* cut = nullptr) {
    set_up(divider);
    for (std::size_t i = 0; i < transfers.size(); ++i) transfer(transfers[i], i == 0 ? cut : nullptr);
    for (const auto* part : {&accelerometer.transactions(), &flash.transactions()})
      for (const parts::SpiFrame& f : *part)
        seen.exchanges.emplace_back(f.start, f.end, f.mode, f.mosi, f.miso, f.dropped_bits);
    for (const auto* log : {&accelerometer.violations(), &flash.violations()})
      for (const parts::PartViolation& v : *log) seen.records.emplace_back(v.time, v.part, v.what);
    for (const ChipViolation& v : bus.violations()) seen.records.emplace_back(v.time, v.device, v.what);
    for (const Contention& c : circuit.contentions()) seen.records.emplace_back(c.time, c.net, "contention");
    seen.frames = spi.frames_exchanged();
    seen.whole = spi.frames_whole();
    return seen;
  }

  void trace() {
    circuit.on_any_change([this](const Net& n) { seen.traced.emplace_back(sched.now(), n.name(), n.level()); });
  }

  Scheduler sched;
  Bus bus{sched};
  Circuit circuit{sched};
  chip::testing::SettableClockTree clocks;
  GpioPort porta{0, clocks};
  AfOutput sck, mosi;
  AfInput miso;
  IrqLine irq;
  Spi spi{spi::spi1(), sched, clocks, sck, mosi, miso, irq};
  parts::SpiAccelerometer accelerometer{sched};
  parts::SpiFlash flash{sched};
  Pin acc_cs{"ACC_CS.driver"};
  Pin flash_cs{"FLASH_CS.driver"};
  Pin extra{"EXTRA"};  // another driver to put on a line
  Observed seen;
};

void expect_same(const Observed& whole, const Observed& edges) {
  EXPECT_EQ(whole.reads, edges.reads);
  EXPECT_EQ(whole.lines, edges.lines);
  EXPECT_EQ(whole.exchanges, edges.exchanges);
  EXPECT_EQ(whole.records, edges.records);
  EXPECT_EQ(whole.traced, edges.traced);
  EXPECT_EQ(whole.frames, edges.frames);
  EXPECT_EQ(edges.whole, 0u);
}

const std::vector<Transfer> kReads = {
    {false, {0x8F, 0x00}},                    // WHO_AM_I
    {true, {0x9F, 0x00, 0x00, 0x00}},         // JEDEC ID
    {false, {0xE8, 0x00, 0x00, 0x00, 0x00}},  // the six output registers, auto-increment
    {true, {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

TEST(SpiWholeBytes, ExchangesAndTimingRecordsAreTheEdgesOnes) {
  constexpr unsigned kAll = ~0u;
  const struct {
    const char* what;
    std::uint32_t divider;
    std::vector<Transfer> transfers;
    unsigned whole;  // frames that go whole
  } cases[] = {
      {"reads of both parts", kDiv32, kReads, kAll},
      // A device record made by the exchange itself, at the byte's last rising edge.
      {"write to a read-only register", kDiv32, {{false, {0x0F, 0x55}}, {false, {0x1E, 0x7F}}}, kAll},
      // The first byte would break the accelerometer's clock limit: it goes as edges. The second
      // would too, but the part records that once per frame: it can go whole.
      {"clock too fast for the selected part", kDiv2, {{false, {0x8F, 0x00}}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Observed whole = Rig(true).run(c.divider, c.transfers);
    const Observed edges = Rig(false).run(c.divider, c.transfers);
    expect_same(whole, edges);
    EXPECT_EQ(whole.whole, c.whole == kAll ? whole.frames : c.whole) << " of " << whole.frames << " frames";
    ASSERT_FALSE(edges.exchanges.empty());
  }
  // The clock record is there, at its edge, in both.
  const Observed fast = Rig(true).run(kDiv2, {{false, {0x8F, 0x00}}});
  ASSERT_FALSE(fast.records.empty());
  EXPECT_NE(std::get<2>(fast.records.front()).find("SCK phase"), std::string::npos);
}

TEST(SpiWholeBytes, WholeBytesTakeFewerEventsThanEdges) {
  Rig whole(true), edges(false);
  const Observed a = whole.run(kDiv32, kReads);
  const Observed b = edges.run(kDiv32, kReads);
  EXPECT_EQ(a.whole, a.frames) << "every frame of a clean run goes whole";
  EXPECT_LT(whole.sched.loud_events_run() * 3, edges.sched.loud_events_run());
}

// Whatever cuts a byte, the rest of it comes as edges at their instants: a tracer that starts
// there sees what it would see on a run that never took bytes whole.
TEST(SpiWholeBytes, CutMidByteSendsTheRestAsEdges) {
  constexpr Picos kByte = us(4);
  const Picos between = kByte + ns(1340);  // second byte, between its clock edges
  const Picos on_edge = ns(2250);          // a poll on the first byte's fifth rising edge
  const struct {
    const char* what;
    Cut cut;
  } cases[] = {
      {"tracer between edges", {between, [](Rig& r) { r.trace(); }}},
      {"tracer on an edge", {on_edge, [](Rig& r) { r.trace(); }}},
      {"chip select raised",
       {between,
        [](Rig& r) {
          r.trace();
          r.flash_cs.drive(Drive::High);
        }}},
      {"chip select let float",
       {between,
        [](Rig& r) {
          r.trace();
          r.flash_cs.drive(Drive::None);
        }}},
      {"SPE cleared",
       {2 * kByte + ns(600),
        [](Rig& r) {
          r.trace();
          r.bus.write(kSpi + spi::CR1, 4, kMaster | kDiv32);
        }}},
      {"MISO pin made an input",
       {between,
        [](Rig& r) {
          r.bus.write(kPortA + gpio::MODER, 4, (2u << 2 * kSck) | (2u << 2 * kMosi));
          r.trace();
        }}},
      {"part falls silent",
       {2 * kByte + ns(600),
        [](Rig& r) {
          r.flash.set_silent(true);
          r.trace();
        }}},
      // MISO then reads low where the part's answer had ones.
      {"part falls silent over a pull-down",
       {kByte + ns(600),
        [](Rig& r) {
          r.flash.set_silent(true);
          r.bus.write(kPortA + gpio::PUPDR, 4, 2u << 2 * kMiso);
          r.trace();
        }}},
      // The part has nothing to say during the opcode: MISO floats, and then is pulled low.
      {"pull-down put on a released MISO",
       {ns(1340), [](Rig& r) { r.bus.write(kPortA + gpio::PUPDR, 4, 2u << 2 * kMiso); }}},
      {"another driver on MOSI",
       {between,
        [](Rig& r) {
          r.extra.drive(Drive::High);
          r.trace();
        }}},
  };
  const std::vector<Transfer> transfers = {{true, {0x9F, 0x00, 0x00, 0x00}}, {false, {0x8F, 0x00}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Observed whole = Rig(true).run(kDiv32, transfers, &c.cut);
    const Observed edges = Rig(false).run(kDiv32, transfers, &c.cut);
    expect_same(whole, edges);
    EXPECT_GT(whole.whole, 0u);
    if (c.what != std::string("pull-down put on a released MISO")) EXPECT_FALSE(edges.traced.empty());
  }
}

}  // namespace
