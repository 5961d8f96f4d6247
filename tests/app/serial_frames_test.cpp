// Whole serial characters against edge-by-edge ones: the real image, with console input,
// keys and buttons, gives the same console bytes at the same instants, the same register
// values read at the same instants, and the same summary either way. A tracer that starts
// in the middle of a character sees the rest of it as edges, exactly as a run traced from
// the start has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board/board.hpp"
#include "core/bus.hpp"
#include "parts/uart_terminal.hpp"
#include "support/firmware_board.hpp"
#include "support/summary_text.hpp"

namespace torval::test {
namespace {

using namespace torval::sim;
using sim::board::Board;

constexpr std::uint32_t kUsart2Cr1 = 0x4000'4400u;
constexpr std::uint32_t kUsart2Isr = 0x4000'441Cu;
constexpr std::uint32_t kUsart2Rdr = 0x4000'4424u;
constexpr std::uint32_t kCr1Re = 1u << 2;
constexpr std::uint32_t kSpi1Sr = 0x4001'3008u;
constexpr std::uint32_t kGpioAIdr = 0x4800'0010u;
constexpr unsigned kTxPin = 2;  // PA2 carries USART2 TX

using Read = std::tuple<Picos, std::uint32_t, std::uint32_t>;  // time, address, value
using Edge = std::tuple<Picos, std::string, Level>;

// The flag reads of a run without fast-forward: millions, so kept as one digest per chunk of
// them (whole, they took hundreds of megabytes). The reads of one chunk can be kept whole, to
// show where two runs part.
class ReadLog {
 public:
  static constexpr std::uint64_t kChunk = 4096;
  explicit ReadLog(std::optional<std::uint64_t> keep_chunk = std::nullopt) : keep_chunk_(keep_chunk) {}

  void add(const Read& r) {
    const auto& [time, address, value] = r;
    for (const std::uint64_t word : {time, std::uint64_t{address} << 32 | value}) digest_ = (digest_ ^ word) * kPrime;
    if (keep_chunk_ == count_ / kChunk) kept_.push_back(r);
    if (++count_ % kChunk == 0) close_chunk();
  }
  std::uint64_t count() const { return count_; }
  // The first chunk whose reads differ from `other`'s (the last may be partial).
  std::optional<std::uint64_t> first_difference(const ReadLog& other) const {
    std::vector<std::uint64_t> mine = digests_, theirs = other.digests_;
    mine.push_back(digest_);
    theirs.push_back(other.digest_);
    for (std::size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i)
      if (i >= mine.size() || i >= theirs.size() || mine[i] != theirs[i]) return i;
    return std::nullopt;
  }
  const std::vector<Read>& kept() const { return kept_; }

 private:
  static constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;  // FNV-1a
  void close_chunk() {
    digests_.push_back(digest_);
    digest_ = kBasis;
  }
  std::optional<std::uint64_t> keep_chunk_;
  std::vector<std::uint64_t> digests_;
  std::uint64_t digest_ = kBasis;
  std::uint64_t count_ = 0;
  std::vector<Read> kept_;
};

struct Observed {
  std::vector<std::pair<Picos, std::uint8_t>> console;
  std::vector<std::tuple<Picos, Picos, std::uint16_t>> terminal;  // start, delivery, value
  ReadLog reads;
  std::string summary;
  bool whole_characters = false;  // the run sent characters whole
  bool whole_input = false;       // and typed ones
};

std::unique_ptr<Board> start(bool frames, bool fast_forward = true) {
  board::BoardSettings settings;
  settings.fast_forward = fast_forward;
  auto b = Board::load(TORVAL_FIRMWARE_ELF, settings);
  b->circuit().allow_frames(frames);
  return b;
}

// Input while the firmware runs: typed console bytes, keypad presses, buttons, then `tail` of
// telemetry. `typed` is called as each line starts on its way.
void play(Board& b, const std::function<void()>& typed, Picos tail) {
  b.run_for(ms(1400));
  b.send_console("AB\r");
  typed();
  b.run_for(ms(300));
  b.press_key('5');
  b.run_for(ms(120));
  b.release_key('5');
  b.set_button(1, true);
  b.run_for(ms(200));
  b.set_button(1, false);
  b.send_console("x");
  typed();
  b.press_key('#');
  b.run_for(ms(150));
  b.release_key('#');
  b.run_for(tail);
}

Observed observe(bool frames, bool fast_forward, std::optional<std::uint64_t> keep_chunk = std::nullopt) {
  auto b = start(frames, fast_forward);
  Observed o{.reads = ReadLog(keep_chunk)};
  Board& board = *b;
  b->on_console_byte([&](std::uint8_t c) { o.console.emplace_back(board.now(), c); });
  b->parts().terminal.on_byte(
      [&](const parts::UartByte& u) { o.terminal.emplace_back(u.start, u.time, u.value); });
  b->bus().watch([&](const Bus::Access& a) {
    if (!a.write && (a.address == kUsart2Isr || a.address == kSpi1Sr || a.address == kGpioAIdr))
      o.reads.add({a.time, a.address, a.value});
  });
  const Net& rx = *b->circuit().find("USART_RX");
  // Without fast-forward every poll runs: a shorter tail keeps the test quick.
  play(board, [&] { o.whole_input = o.whole_input || rx.in_frame(); }, fast_forward ? ms(2800) : ms(600));
  o.summary = summary_without_instructions(board);
  Observed seen = std::move(o);  // what follows only looks whether a character is on the line whole
  const Net& tx = *b->circuit().find("USART_TX");
  seen.whole_characters =
      b->run_until([&] { return tx.in_frame(); }, ms(100), us(1)).reason == board::RunResult::Reason::ConditionMet;
  return seen;
}

// Run exactly (every poll of a flag executed, so its value at each read is compared) and with
// fast-forward (which skips polls, differently when fewer events run: only the instruction
// counts may differ then).
void expect_whole_as_edges(bool fast_forward) {
  // The two boards share nothing: the run edge by edge goes on beside the other.
  auto edges_run = std::async(std::launch::async, [fast_forward] { return observe(false, fast_forward); });
  const Observed whole = observe(true, fast_forward);
  const Observed edges = edges_run.get();
  ASSERT_TRUE(whole.whole_characters) << "no character went whole: the comparison proves nothing";
  ASSERT_FALSE(edges.whole_characters);
  ASSERT_TRUE(whole.whole_input);
  ASSERT_FALSE(edges.whole_input);
  ASSERT_GT(edges.console.size(), 2000u);

  ASSERT_EQ(whole.console.size(), edges.console.size());
  for (std::size_t i = 0; i < edges.console.size(); ++i)
    ASSERT_EQ(whole.console[i], edges.console[i]) << "console byte " << i;
  EXPECT_EQ(whole.terminal, edges.terminal);
  EXPECT_EQ(whole.summary, edges.summary);
  if (fast_forward) return;
  ASSERT_GT(edges.reads.count(), 10000u);
  EXPECT_EQ(whole.reads.count(), edges.reads.count());
  const auto chunk = edges.reads.first_difference(whole.reads);
  if (!chunk) return;
  // Both runs again, keeping that chunk's reads whole, to say which read differs.
  auto edges_again = std::async(std::launch::async, [&] { return observe(false, false, chunk); });
  const Observed whole_again = observe(true, false, chunk);
  const Observed edges_kept = edges_again.get();
  const auto& e = edges_kept.reads.kept();
  const auto& w = whole_again.reads.kept();
  for (std::size_t i = 0; i < std::min(e.size(), w.size()); ++i)
    ASSERT_EQ(w[i], e[i]) << "read " << *chunk * ReadLog::kChunk + i << " at " << to_seconds(std::get<0>(e[i]))
                          << " s of " << std::hex << std::get<1>(e[i]);
  FAIL() << "the reads part after read " << *chunk * ReadLog::kChunk + std::min(e.size(), w.size());
}

TEST(SerialFrames, WholeCharactersChangeNothingTheFirmwareOrTheConsoleSeesExactly) {
  expect_whole_as_edges(false);
}
TEST(SerialFrames, WholeCharactersChangeNothingTheFirmwareOrTheConsoleSeesWithFastForward) {
  expect_whole_as_edges(true);
}

// Level of `net` at `t` from a full trace (idle high before its first edge).
Level level_at(const std::vector<Edge>& trace, const std::string& net, Picos t) {
  Level level = Level::High;
  for (const auto& [when, name, l] : trace) {
    if (when > t) break;
    if (name == net) level = l;
  }
  return level;
}

TEST(SerialFrames, TracerStartedMidCharacterSeesTheRestAsEdges) {
  constexpr Picos kRun = ms(2600);
  // Traced from the start: every character edge by edge.
  auto traced = start(true);
  std::vector<Edge> full;
  traced->circuit().on_any_change([&](const Net& n) { full.emplace_back(traced->now(), n.name(), n.level()); });
  traced->run_for(kRun);

  auto late = start(true);
  const Net& tx = *late->circuit().find("USART_TX");
  ASSERT_TRUE(run_to_banner_within(*late));
  // Inside characters, IDR shows the bit on the line at that instant.
  int looked = 0;
  for (int i = 0; i < 40; ++i) {
    late->run_until([&] { return tx.in_frame(); }, ms(50), ns(500));
    late->run_for(us(1 + 3 * static_cast<unsigned>(i % 7)));
    if (!tx.in_frame()) continue;
    ++looked;
    const std::uint32_t idr = *late->bus().peek(kGpioAIdr, 4);
    const bool high = level_at(full, "USART_TX", late->now()) == Level::High;
    EXPECT_EQ(((idr >> kTxPin) & 1u) != 0, high) << "at " << to_seconds(late->now()) << " s";
    EXPECT_EQ(tx.level() == Level::High, high);
  }
  EXPECT_GT(looked, 20);

  ASSERT_EQ(late->run_until([&] { return tx.in_frame(); }, ms(50), ns(500)).reason,
            board::RunResult::Reason::ConditionMet);
  const Picos from = late->now();
  std::vector<Edge> seen;
  late->circuit().on_any_change([&](const Net& n) { seen.emplace_back(late->now(), n.name(), n.level()); });
  EXPECT_FALSE(tx.in_frame());
  late->run_for(kRun - from);

  std::vector<Edge> expected;
  for (const Edge& e : full)
    if (std::get<0>(e) > from) expected.push_back(e);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(late->console(), traced->console());
  EXPECT_EQ(late->parts().terminal.bytes().size(), traced->parts().terminal.bytes().size());
}

// The receiver switched off and on again while a typed character is on the line: it hears
// the rest of the character as edges (a bogus start from a data bit, say) exactly as it does
// when every character goes edge by edge.
TEST(SerialFrames, ReceiverSwitchedMidCharacterHearsTheRestAsEdges) {
  struct Seen {
    Board::ConsoleInput input;
    std::uint32_t isr, rdr;
    bool cut;
  };
  auto play = [](bool frames) {
    auto b = start(frames);
    EXPECT_TRUE(run_to_banner_within(*b));
    const Net& rx = *b->circuit().find("USART_RX");
    b->send_console("Q");  // 0x51: data bits with falling edges after the start bit
    b->run_for(us(30));
    const bool whole = rx.in_frame();
    const std::uint32_t cr1 = *b->bus().peek(kUsart2Cr1, 4);
    b->bus().write(kUsart2Cr1, 4, cr1 & ~kCr1Re);
    b->run_for(us(5));
    b->bus().write(kUsart2Cr1, 4, cr1);
    const bool cut = whole && !rx.in_frame();
    b->run_for(ms(5));
    return Seen{b->console_input(), *b->bus().peek(kUsart2Isr, 4), *b->bus().peek(kUsart2Rdr, 4), cut};
  };
  const Seen whole = play(true);
  const Seen edges = play(false);
  ASSERT_TRUE(whole.cut) << "the character was not on the line whole when the receiver was switched";
  EXPECT_EQ(whole.input.sent, edges.input.sent);
  EXPECT_EQ(whole.input.received, edges.input.received);
  EXPECT_EQ(whole.input.framing_errors, edges.input.framing_errors);
  EXPECT_EQ(whole.isr, edges.isr);
  EXPECT_EQ(whole.rdr, edges.rdr);
  EXPECT_EQ(edges.input.received, 1u) << "the test meant a bogus character from the rest of the line";
}

}  // namespace
}  // namespace torval::test
