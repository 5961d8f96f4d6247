// A byte's clock and data offered to an SPI part whole: the part takes it only where the
// edges would give no record, and whatever it takes or refuses, its exchanges, its records
// and its answer on MISO are those of the same bytes sent edge by edge.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/circuit.hpp"
#include "parts/spi_accelerometer.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

// A line driver that offers a character and sends what is left of it as edges when cut.
struct Driver : FrameSource {
  Driver(Scheduler& s, const char* name) : sched(s), pin(name) {}
  bool offer(const Frame& f) {
    frame = f;
    if (!pin.can_take_frame(f)) return false;
    pin.take_frame(f, *this);
    return true;
  }
  void play(const Frame& f) {
    for (const FrameEdge& e : f.edges()) sched.at(e.time, [this, e] { pin.drive(e.high); });
  }
  void frame_cut(bool) override {
    for (const FrameEdge& e : frame.edges())
      if (e.time > sched.now()) sched.at(e.time, [this, e] { pin.drive(e.high); });
  }
  Scheduler& sched;
  Pin pin;
  Frame frame;
};

// One byte in mode 0, MSB first, as a master sends it: the first bit at its start, the others
// after each falling edge. The clock's edges up to `framed_rises` rising edges are offered.
struct Byte {
  std::uint8_t data = 0xA6;
  Picos half = ns(250);       // SCK half period
  Picos data_shift = 0;       // MOSI changes this long after each falling edge
  unsigned framed_rises = 7;  // the last rising edge stays an edge
};

using Exchange = std::tuple<Picos, std::optional<Picos>, int, std::vector<std::uint8_t>,
                            std::vector<std::optional<std::uint8_t>>, unsigned>;
using Record = std::pair<Picos, std::string>;
struct Seen {
  std::vector<Exchange> exchanges;
  std::vector<Record> records;
  std::vector<std::pair<Picos, Level>> miso;  // at every rising edge
  std::uint64_t whole = 0;
};

struct Bytes {
  std::vector<Byte> bytes;
  Picos select_at = us(1) - ns(100);  // CS falls
  bool cs_never_high = false;
};

Seen run(bool whole, const Bytes& setup) {
  Scheduler sched;
  Circuit circuit{sched};
  SpiAccelerometer part{sched};
  Driver cs(sched, "CS"), sck(sched, "SCK"), mosi(sched, "MOSI");
  Pin probe("PROBE");
  const std::pair<const char*, Pin*> wires[] = {{"CS", &part.cs},  {"SCK", &part.sck},  {"MOSI", &part.mosi},
                                                {"MISO", &part.miso}, {"CS", &cs.pin},     {"SCK", &sck.pin},
                                                {"MOSI", &mosi.pin},  {"MISO", &probe}};
  for (const auto& [net, pin] : wires) circuit.connect(net, *pin);
  circuit.allow_frames(whole);
  part.set_register(SpiAccelerometer::kCtrlReg1, 0x5A);
  cs.pin.drive(setup.cs_never_high ? Drive::Low : Drive::High);
  sck.pin.drive(Drive::Low);
  mosi.pin.drive(Drive::Low);
  if (!setup.cs_never_high) sched.at(setup.select_at, [&] { cs.pin.drive(Drive::Low); });
  Seen seen;
  Picos t = us(1);
  for (const Byte& b : setup.bytes) {
    sched.advance_to(t);
    mosi.pin.drive(static_cast<bool>(b.data & 0x80));
    Frame data, clock;
    bool level = b.data & 0x80;
    for (unsigned bit = 1; bit < 8; ++bit) {
      const bool next = (b.data >> (7 - bit)) & 1u;
      if (next != level) data.push(t + 2 * bit * b.half + b.data_shift, next);
      level = next;
    }
    const unsigned framed = 2 * b.framed_rises;
    for (unsigned k = 1; k < framed; ++k) clock.push(t + k * b.half, k % 2 == 1);
    data.end = clock.end = t + framed * b.half;
    bool data_taken = false, clock_taken = false;
    if (whole) {
      data_taken = data.empty() || mosi.offer(data);
      clock_taken = data_taken && sck.offer(clock);
      if (data_taken && !clock_taken && !data.empty()) mosi.pin.net()->cut_frame();  // its edges follow
    }
    if (!clock_taken) sck.play(clock);
    if (!data_taken) mosi.play(data);
    for (unsigned k = framed; k <= 16; ++k) sched.at(t + k * b.half, [&sck, k] { sck.pin.drive(k % 2 == 1); });
    for (unsigned k = 1; k < 16; k += 2)
      sched.at(t + k * b.half + 1, [&] { seen.miso.emplace_back(sched.now(), probe.level()); });
    t += 16 * b.half + ns(200);
  }
  sched.advance_to(t);
  cs.pin.drive(Drive::High);
  sched.advance_to(t + us(1));
  for (const SpiFrame& f : part.transactions())
    seen.exchanges.emplace_back(f.start, f.end, f.mode, f.mosi, f.miso, f.dropped_bits);
  for (const PartViolation& v : part.violations()) seen.records.emplace_back(v.time, v.what);
  seen.whole = part.whole_clocks();
  return seen;
}

constexpr std::uint8_t kReadCtrl1 = 0x80 | SpiAccelerometer::kCtrlReg1;

TEST(SpiPortFrames, TakesAByteOnlyWhereItsEdgesGiveNoRecord) {
  const Byte read{kReadCtrl1}, answer{0x00};
  Byte fast = read, late_data = read, early_data = read, whole_byte = read;
  fast.half = ns(40);                   // under half the 100 ns minimum clock period
  late_data.data_shift = ns(247);       // MOSI 3 ns before the rising edge: setup
  early_data.data_shift = -ns(245);     // 5 ns after the rising edge: hold
  whole_byte.framed_rises = 8;          // the exchange would fall inside the character
  const struct {
    const char* what;
    Bytes setup;
    std::uint64_t whole;
    const char* record;
  } cases[] = {
      {"clean read", {{read, answer}}, 2, nullptr},
      {"clock too fast", {{fast, fast}}, 1, "SCK phase"},  // recorded once per frame: the second goes whole
      {"MOSI too late for the rising edge", {{late_data, answer}}, 1, "before the SCK rising edge"},
      {"MOSI too early after the rising edge", {{early_data, answer}}, 1, "after the SCK rising edge"},
      // Once recorded in a frame a kind is not recorded again: the next such byte goes whole.
      {"setup broken twice", {{late_data, late_data}}, 1, "before the SCK rising edge"},
      {"clock holds the last rising edge", {{whole_byte, whole_byte}}, 0, nullptr},
      // Selected while its clock is on the line: the rest comes as edges, and so does the next
      // byte, whose exchange falls inside its clock.
      {"chip select falls mid-byte", {{read, answer}, us(1) + ns(1300)}, 1, "partial byte"},
      // Never selected: the first clock is recorded, edge by edge; later ones say nothing more.
      {"chip select never high", {{read, answer}, 0, true}, 1, "no chip-select falling edge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen whole = run(true, c.setup);
    const Seen edges = run(false, c.setup);
    EXPECT_EQ(whole.exchanges, edges.exchanges);
    EXPECT_EQ(whole.records, edges.records);
    EXPECT_EQ(whole.miso, edges.miso);
    EXPECT_EQ(whole.whole, c.whole);
    EXPECT_EQ(edges.whole, 0u);
    if (c.record) {
      ASSERT_FALSE(edges.records.empty());
      EXPECT_NE(edges.records.front().second.find(c.record), std::string::npos) << edges.records.front().second;
    } else {
      EXPECT_TRUE(edges.records.empty());
    }
  }
  // The answer went out on MISO as a character and came back right.
  const Seen clean = run(true, {{read, answer}});
  ASSERT_EQ(clean.exchanges.size(), 1u);
  EXPECT_EQ(std::get<4>(clean.exchanges[0]), (std::vector<std::optional<std::uint8_t>>{std::nullopt, 0x5A}));
}

}  // namespace
