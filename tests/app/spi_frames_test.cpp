// SPI1 with whole serial characters allowed against edge by edge only: the real image gives
// the same SPI1 status and data at every read, the same exchanges and timing records at the
// flash and the accelerometer, and the same console. Whatever the SPI lines carry whole must
// leave all of that as the edges have it.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "board/board.hpp"
#include "chip/stm32f303.hpp"
#include "core/bus.hpp"
#include "parts/spi_accelerometer.hpp"
#include "parts/spi_flash.hpp"
#include "support/firmware_board.hpp"
#include "support/summary_text.hpp"

namespace torval::test {
namespace {

using namespace torval::sim;
using sim::board::Board;

constexpr std::uint32_t kSpi1Sr = 0x4001'3008u;
constexpr std::uint32_t kSpi1Dr = 0x4001'300Cu;
constexpr std::uint32_t kGpioAIdr = 0x4800'0010u;

using Read = std::tuple<Picos, std::uint32_t, std::uint32_t>;  // time, address, value
// start, end, mode, MOSI bytes, MISO bytes, dropped bits
using Exchange = std::tuple<Picos, std::optional<Picos>, int, std::vector<std::uint8_t>,
                            std::vector<std::optional<std::uint8_t>>, unsigned>;
using Record = std::tuple<Picos, std::string, std::string>;

struct Observed {
  std::vector<Read> reads;
  std::vector<Exchange> exchanges;
  std::vector<Record> records;
  std::string console;
  std::string summary;
  std::uint64_t frames = 0;
  std::uint64_t whole = 0;  // frames whose clock went out as a character
};

void add_part(Observed& o, const std::deque<parts::SpiFrame>& frames, const BoundedLog<parts::PartViolation>& log) {
  for (const parts::SpiFrame& f : frames) o.exchanges.emplace_back(f.start, f.end, f.mode, f.mosi, f.miso, f.dropped_bits);
  for (const parts::PartViolation& v : log) o.records.emplace_back(v.time, v.part, v.what);
}

Observed observe(bool frames, bool fast_forward) {
  board::BoardSettings settings;
  settings.fast_forward = fast_forward;
  auto b = Board::load(TORVAL_FIRMWARE_ELF, settings);
  b->circuit().allow_frames(frames);
  Observed o;
  b->bus().watch([&](const Bus::Access& a) {
    if (!a.write && (a.address == kSpi1Sr || a.address == kSpi1Dr || a.address == kGpioAIdr))
      o.reads.emplace_back(a.time, a.address, a.value);
  });
  b->run_for(ms(1400));
  b->send_console("AB\r");
  b->run_for(fast_forward ? ms(2600) : ms(700));
  add_part(o, b->parts().flash.transactions(), b->parts().flash.violations());
  add_part(o, b->parts().accelerometer.transactions(), b->parts().accelerometer.violations());
  o.console = b->console();
  o.summary = summary_without_instructions(*b);
  o.frames = b->chip().spi1().frames_exchanged();
  o.whole = b->chip().spi1().frames_whole();
  return o;
}

// Exactly (every poll runs, so each read's value is compared) and with fast-forward.
void expect_whole_as_edges(bool fast_forward) {
  // The two boards share nothing: the run edge by edge goes on beside the other.
  auto edges_run = std::async(std::launch::async, [fast_forward] { return observe(false, fast_forward); });
  const Observed allowed = observe(true, fast_forward);
  const Observed edges = edges_run.get();
  ASSERT_GT(edges.exchanges.size(), 2u) << "the run made no SPI traffic to compare";
  // Every frame of the image's traffic can go whole; the compared run must have taken them so.
  EXPECT_EQ(edges.whole, 0u);
  EXPECT_EQ(allowed.frames, edges.frames);
  EXPECT_EQ(allowed.whole, allowed.frames);
  EXPECT_EQ(allowed.exchanges, edges.exchanges);
  EXPECT_EQ(allowed.records, edges.records);
  EXPECT_EQ(allowed.console, edges.console);
  EXPECT_EQ(allowed.summary, edges.summary);
  if (fast_forward) return;
  std::size_t data_reads = 0;
  for (const Read& r : edges.reads) data_reads += std::get<1>(r) == kSpi1Dr;
  ASSERT_GT(data_reads, 10u);
  ASSERT_EQ(allowed.reads.size(), edges.reads.size());
  for (std::size_t i = 0; i < edges.reads.size(); ++i)
    ASSERT_EQ(allowed.reads[i], edges.reads[i]) << "read " << i << " at " << to_seconds(std::get<0>(edges.reads[i]))
                                                 << " s of " << std::hex << std::get<1>(edges.reads[i]);
}

TEST(SpiFrames, WholeCharactersAllowedChangeNothingOnSpi1Exactly) {
  expect_whole_as_edges(false);
}
TEST(SpiFrames, WholeCharactersAllowedChangeNothingOnSpi1WithFastForward) {
  expect_whole_as_edges(true);
}

// A tracer that starts while SPI1 is busy with a byte sees the rest of the transfer edge by
// edge, as a run traced from the start has it, and the parts end with the same exchanges.
TEST(SpiFrames, TracerStartedMidByteSeesTheRestAsEdges) {
  using Edge = std::tuple<Picos, std::string, Level>;
  constexpr Picos kRun = ms(1600);
  constexpr std::uint32_t kBusy = 1u << 7;
  auto traced = Board::load(TORVAL_FIRMWARE_ELF);
  std::vector<Edge> full;
  traced->circuit().on_any_change([&](const Net& n) { full.emplace_back(traced->now(), n.name(), n.level()); });
  traced->run_for(kRun);

  auto late = Board::load(TORVAL_FIRMWARE_ELF);
  ASSERT_TRUE(run_to_banner_within(*late));
  const auto busy = [&] { return (*late->bus().peek(kSpi1Sr, 4) & kBusy) != 0; };
  ASSERT_EQ(late->run_until(busy, ms(200), ns(100)).reason, board::RunResult::Reason::ConditionMet);
  late->run_for(ns(300));  // inside the byte, between clock edges
  ASSERT_TRUE(busy());
  const Picos from = late->now();
  std::vector<Edge> seen;
  late->circuit().on_any_change([&](const Net& n) { seen.emplace_back(late->now(), n.name(), n.level()); });
  late->run_for(kRun - from);

  std::vector<Edge> expected;
  for (const Edge& e : full)
    if (std::get<0>(e) > from) expected.push_back(e);
  const auto on_spi = [](const Edge& e) { return std::get<1>(e).rfind("SPI_", 0) == 0; };
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), on_spi));
  ASSERT_TRUE(on_spi(expected.front())) << "the tracer did not start inside a transfer";
  EXPECT_EQ(seen, expected);
  Observed a, b;
  add_part(a, late->parts().flash.transactions(), late->parts().flash.violations());
  add_part(a, late->parts().accelerometer.transactions(), late->parts().accelerometer.violations());
  add_part(b, traced->parts().flash.transactions(), traced->parts().flash.violations());
  add_part(b, traced->parts().accelerometer.transactions(), traced->parts().accelerometer.violations());
  EXPECT_EQ(a.exchanges, b.exchanges);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(late->console(), traced->console());
}

}  // namespace
}  // namespace torval::test
