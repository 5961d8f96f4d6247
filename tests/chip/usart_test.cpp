/*
 * Tests the USART model on a bench that maps it at the USART2 base, records every level the TX pin
 * drives into `edges`, and feeds the RX pin from `rx_line`, which scheduled events change bit by
 * bit. Most tests first call set_up_console. It writes BRR and CR2, then CR1, then CR1 with UE,
 * and waits for TEACK, so each test starts after the idle character with an empty edge list.
 * Transmit checks sample the recorded edges at mid-bit, so they check timing and content together.
 * The parameterised suites cover fields locked while UE=1 and the frame formats. A standalone test
 * checks whole-frame edges against the segment list.
 */
#include "chip/usart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/peripheral_bench.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;
using namespace torval::sim::chip::usart;
using torval::sim::chip::testing::Edge;

namespace {

// 32,000,000 / 38,400 is 833.33, which rounds to 833; the resulting rate is 32,000,000 / 833 ≈
// 38415.366 baud, the value checked below.
constexpr std::uint32_t kBrr38400 = 833;           // (32 MHz + 19200) / 38400
constexpr Picos kKernelPeriod = 31'250;            // 32 MHz
// 833 × 31,250 ps = 26,031,250 ps, which is even, so kHalfBit below is exact at 13,015,625 ps.
constexpr Picos kBit = kBrr38400 * kKernelPeriod;  // 26.03125 us
constexpr Picos kHalfBit = kBit / 2;
constexpr std::uint32_t kConsoleCr1 = cr1::TE | cr1::RE;

// Doubles every bit of a frame written one character per bit; 'h' is half a stop bit.
std::string half_bits(const std::string& bits) {
  std::string out;
  // For example "01h" becomes "00" + "11" + "1" = "00111", so the string length is the frame
  // length in half bits.
  for (char c : bits) out += c == 'h' ? std::string("1") : std::string(2, c);
  return out;
}

class UsartTest : public ::testing::Test, protected chip::testing::PeripheralBench {
 protected:
  // The device is mapped and TX recording starts before any test body runs. The RX pin reads
  // `rx_line` on demand, and drive_rx changes that value.
  UsartTest() : PeripheralBench(kUsart2Base, "USART2", ms(100)) {
    bus.map(kUsart2Base, kSize, uart);
    record_edges(tx, edges);
    rx.connect([this] { return std::optional<bool>(rx_line); });
  }

  // The check needs every requested bit, so flag(TEACK | REACK) holds only once both
  // acknowledgements are set.
  bool flag(std::uint32_t bits) { return (read(ISR) & bits) == bits; }

  // The console's line: 8N1 at 38400 from 32 MHz, both directions on and acknowledged,
  // and the idle character that follows the enable already sent.
  void set_up_console(std::uint32_t cr1_bits = kConsoleCr1, std::uint32_t cr2_bits = 0) {
    // BRR and CR2 go first because their fields are ignored while UE=1, as the locked-write suite
    // checks. UE is set in a separate write after the rest of CR1.
    write(BRR, kBrr38400);
    write(CR2, cr2_bits);
    write(CR1, cr1_bits);
    write(CR1, cr1_bits | cr1::UE);
    ASSERT_TRUE(run_until([&] { return flag(isr::TEACK); }));
    // One millisecond covers the 10-bit idle character (about 260 us) sent on enable, so clearing
    // `edges` leaves only what the test itself sends.
    run_for(ms(1));
    edges.clear();
  }

  // The result is the level of the last edge at or before t, or high (idle) if there is none. The
  // loop relies on `edges` being in time order.
  bool line_at(Picos t) const {
    bool level = true;
    for (const Edge& e : edges)
      if (e.time <= t) level = e.level;
    return level;
  }
  // Samples the line in the middle of every half bit from `start`.
  std::string line_half_bits(Picos start, unsigned count) const {
    std::string out;
    // Half bit h is sampled at start + h·kHalfBit + kHalfBit/2, away from the edges at half-bit
    // boundaries.
    for (unsigned h = 0; h < count; ++h) out += line_at(start + h * kHalfBit + kHalfBit / 2) ? '1' : '0';
    return out;
  }
  // Decodes 8N1 characters from the recorded edges, as a terminal on the pin would.
  std::string decode(Picos from) const {
    std::string text;
    Picos t = from;
    for (const Edge& e : edges) {
      // Only a falling edge outside the previous character counts as a start bit. Rising edges and
      // edges inside a character are skipped.
      if (e.time < t || e.level) continue;
      unsigned byte = 0;
      // Data bit i spans half bits 2i+2 and 2i+3 after the start edge, so it is sampled at the end
      // of its first half. For example, bit 0 is read 3 half bits, or 1.5 bits, after the start
      // edge.
      for (unsigned i = 0; i < 8; ++i) byte |= unsigned(line_at(e.time + (2 * i + 3) * kHalfBit)) << i;
      text += static_cast<char>(byte);
      // An 8N1 character is 10 bits long, so falling edges inside it are never taken as the next
      // start bit.
      t = e.time + 10 * kBit;
    }
    return text;
  }

  // Puts an 8N1 character on the RX line from now on.
  void drive_rx(std::uint8_t byte, bool good_stop = true) {
    // The frame is low start, eight data bits LSB first, the stop bit, then one more high bit.
    // That last bit brings the line back to idle even when the stop bit is bad.
    std::vector<bool> bits{false};
    for (unsigned i = 0; i < 8; ++i) bits.push_back((byte >> i) & 1u);
    bits.push_back(good_stop);
    bits.push_back(true);
    const Picos start = sched.now();
    for (std::size_t i = 0; i < bits.size(); ++i) {
      // Bit i is scheduled at start + i·kBit. The level is copied into the lambda because `bits`
      // goes out of scope when drive_rx returns.
      sched.at(start + i * kBit, [this, level = static_cast<bool>(bits[i])] {
        // Repeated levels are skipped, so rx.changed() fires only on real transitions.
        if (level == rx_line) return;
        rx_line = level;
        rx.changed();
      });
    }
  }

  AfOutput tx;
  AfInput rx;
  IrqLine irq;
  // `uart` is declared after the pins and the IRQ line it takes by reference, so they are
  // constructed before it.
  Usart uart{usart2(), sched, clocks, tx, rx, irq};
  std::vector<Edge> edges;
  bool rx_line = true;
};

TEST_F(UsartTest, CharacterAHasExactBitEdgesFromBrr833At32MHz) {
  set_up_console();
  EXPECT_EQ(uart.divisor(), kBrr38400);
  EXPECT_EQ(uart.bit_time(), kBit);
  // 32,000,000 / 833 = 38415.366…
  EXPECT_NEAR(uart.baud(), 38415.366, 0.001);

  const Picos t0 = sched.now();
  write(TDR, 'A');
  ASSERT_TRUE(run_until([&] { return flag(isr::TC); }));

  // 'A' = 0x41 LSB first: start 0, data 1 0 0 0 0 0 1 0, stop 1.
  const std::vector<Edge> expected{{t0, false},           {t0 + kBit, true},      {t0 + 2 * kBit, false},
                                   {t0 + 7 * kBit, true}, {t0 + 8 * kBit, false}, {t0 + 9 * kBit, true}};
  // Edges appear only where the level changes. Data 1 at bit 1 goes high, bits 2 to 6 are 0, bit 7
  // is 1, bit 8 is 0, and the stop bit rises at t0 + 9 bits.
  EXPECT_EQ(edges, expected);
  EXPECT_EQ(sched.now(), t0 + 10 * kBit) << "TC sets as the stop bit ends";
  EXPECT_EQ(uart.bytes_sent(), 1u);
  EXPECT_TRUE(bus.violations().empty());
}

TEST_F(UsartTest, EnableIsAcknowledgedAfterKernelClocksAndAnIdleCharacterGoesFirst) {
  write(BRR, kBrr38400);
  write(CR1, kConsoleCr1);
  EXPECT_FALSE(tx.enabled()) << "the pin stays the GPIO's until UE";

  const Picos t_enable = sched.now();
  write(CR1, kConsoleCr1 | cr1::UE);
  EXPECT_TRUE(tx.enabled());
  EXPECT_TRUE(tx.level()) << "idle line is high";
  EXPECT_FALSE(flag(isr::TEACK));
  edges.clear();
  ASSERT_TRUE(run_until([&] { return flag(isr::TEACK | isr::REACK); }));
  // Both acknowledgements arrive two kernel clocks (62,500 ps) after UE is written.
  EXPECT_EQ(sched.now(), t_enable + 2 * kKernelPeriod);

  // Written right after the acknowledgement, the character waits for the idle character.
  write(TDR, 'U');
  // TXE stays clear because the shift register is still busy with the idle character that began at
  // the enable, not at the acknowledgement.
  EXPECT_FALSE(flag(isr::TXE));
  ASSERT_TRUE(run_until([&] { return flag(isr::TXE); }));
  // The idle character takes 10 bits from the enable. Only then does 'U' move into the shift
  // register, and its start bit is the first recorded edge.
  EXPECT_EQ(sched.now(), t_enable + 10 * kBit);
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges.front(), (Edge{t_enable + 10 * kBit, false}));
}

TEST_F(UsartTest, ConsoleLoopSendsCharactersBackToBackAndTcOnlyAfterTheLastStopBit) {
  set_up_console();
  const std::string text = "Hi\r\n";
  const Picos t0 = sched.now();
  std::vector<bool> txe_after_write;
  for (char c : text) {
    ASSERT_TRUE(run_until([&] { return flag(isr::TXE); }));
    write(TDR, static_cast<std::uint8_t>(c));
    txe_after_write.push_back(flag(isr::TXE));
    EXPECT_FALSE(flag(isr::TC));
  }
  ASSERT_TRUE(run_until([&] { return flag(isr::TC); }));

  // Four characters at 10 bits each take 40 bits in total.
  EXPECT_EQ(sched.now(), t0 + 40 * kBit) << "no gap between characters";
  EXPECT_EQ(decode(t0), text);
  // The idle shift register takes the first character at once; later ones wait in TDR.
  EXPECT_EQ(txe_after_write, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(uart.bytes_sent(), text.size());
  EXPECT_TRUE(bus.violations().empty());
  // Polling ISR is a pure wait: its value only changes at scheduled edges.
  EXPECT_FALSE(bus.take_unstable());
}

TEST_F(UsartTest, TdrWrittenWhileFullOverwritesTheWaitingCharacter) {
  set_up_console();
  const Picos t0 = sched.now();
  // 'a' goes straight into the idle shift register and 'b' waits in TDR. So only 'c' finds TDR
  // full: it replaces 'b' and is recorded as a violation, and the line carries "ac".
  write(TDR, 'a');
  write(TDR, 'b');
  EXPECT_FALSE(violated("TDR written while full"));
  write(TDR, 'c');
  EXPECT_TRUE(violated("TDR written while full"));
  ASSERT_TRUE(run_until([&] { return flag(isr::TC); }));
  EXPECT_EQ(decode(t0), "ac");
}

TEST_F(UsartTest, TxeInterruptLineFollowsTheFlagWhenEnabled) {
  set_up_console(kConsoleCr1 | cr1::TXEIE);
  // TXE is set after setup, so with TXEIE the interrupt is already asserted.
  EXPECT_TRUE(irq.active());
  write(TDR, 'x');
  write(TDR, 'y');
  EXPECT_FALSE(irq.active()) << "TDR full";
  // The line rises again when 'x' finishes and 'y' moves from TDR into the shift register.
  ASSERT_TRUE(run_until([&] { return irq.active(); }));
  EXPECT_TRUE(flag(isr::TXE));
}

TEST_F(UsartTest, StuckEnableAcknowledgeNeverComesUntilCleared) {
  uart.set_enable_ack_stuck(true);
  write(BRR, kBrr38400);
  write(CR1, kConsoleCr1 | cr1::UE);
  run_for(ms(50));
  EXPECT_FALSE(flag(isr::TEACK));
  EXPECT_FALSE(flag(isr::REACK));

  // With the fault gone a TE pulse gets its acknowledgement as usual.
  uart.set_enable_ack_stuck(false);
  // TE is cleared and set again while UE stays on. The one-microsecond limit in the next check
  // easily covers the two-kernel-clock acknowledgement.
  write(CR1, cr1::RE | cr1::UE);
  write(CR1, kConsoleCr1 | cr1::UE);
  EXPECT_TRUE(run_until([&] { return flag(isr::TEACK | isr::REACK); }, us(1)));
}

struct LockedWrite {
  const char* name;
  std::uint32_t offset;
  // The field member is the mask of bits compared before and after the write.
  std::uint32_t value;  // written together with whatever the register needs to stay enabled
  std::uint32_t field;
};
void PrintTo(const LockedWrite& c, std::ostream* os) { *os << c.name; }

class UsartLockedWriteTest : public UsartTest, public ::testing::WithParamInterface<LockedWrite> {};

TEST_P(UsartLockedWriteTest, IsIgnoredWhileEnabledAndTakenWhileDisabled) {
  const LockedWrite& c = GetParam();
  set_up_console();
  // CR1 writes keep TE, RE and UE so the write does not disable the USART. Other registers get
  // only the tested value.
  const std::uint32_t keep = c.offset == CR1 ? kConsoleCr1 | cr1::UE : 0;
  const std::uint32_t before = read(c.offset);
  write(c.offset, keep | c.value);
  EXPECT_EQ(read(c.offset) & c.field, before & c.field);
  EXPECT_TRUE(violated("while UE=1"));
  // The bit time is unchanged, so BRR 416, which would about halve it, was not taken.
  EXPECT_EQ(uart.bit_time(), kBit);
  // Still a working 8N1 line.
  const Picos t0 = sched.now();
  write(TDR, 'k');
  ASSERT_TRUE(run_until([&] { return flag(isr::TC); }));
  EXPECT_EQ(decode(t0), "k");

  const std::size_t recorded = bus.violations().size();
  // Dropping UE first unlocks the field. The second write then takes effect with no new violation.
  write(CR1, kConsoleCr1);
  write(c.offset, (c.offset == CR1 ? kConsoleCr1 : 0) | c.value);
  EXPECT_EQ(read(c.offset) & c.field, c.value & c.field);
  EXPECT_EQ(bus.violations().size(), recorded);
}

// Each case's name becomes the test's suffix through the final lambda.
INSTANTIATE_TEST_SUITE_P(Fields, UsartLockedWriteTest,
                         ::testing::Values(LockedWrite{"BRR", BRR, 416, 0xFFFF},
                                           LockedWrite{"NineBits", CR1, cr1::M0, cr1::M0},
                                           LockedWrite{"SevenBits", CR1, cr1::M1, cr1::M1},
                                           LockedWrite{"Parity", CR1, cr1::PCE | cr1::PS, cr1::PCE | cr1::PS},
                                           LockedWrite{"Over8", CR1, cr1::OVER8, cr1::OVER8},
                                           LockedWrite{"StopBits", CR2, 2u << cr2::STOP_SHIFT, cr2::STOP},
                                           LockedWrite{"TxInvert", CR2, cr2::TXINV, cr2::TXINV},
                                           LockedWrite{"OverrunDisable", CR3, cr3::OVRDIS, cr3::OVRDIS}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
  const char* name;
  std::uint32_t cr1;
  std::uint32_t cr2;
  std::uint16_t data;
  // For example, Seven_E_1 (PCE without M bits) sends the low 7 bits of 0xC1, which is 0x41: start
  // 0, data 1000001, even parity 0 for its two ones, then stop 1. That gives "0100000101".
  const char* bits;  // one character per bit on the line, 'h' for half a stop bit
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class UsartFormatTest : public UsartTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(UsartFormatTest, PutsTheFrameTheControlBitsSelect) {
  const FormatCase& c = GetParam();
  set_up_console(kConsoleCr1 | c.cr1, c.cr2);
  const Picos t0 = sched.now();
  write(TDR, c.data);
  ASSERT_TRUE(run_until([&] { return flag(isr::TC); }));
  const std::string expected = half_bits(c.bits);
  EXPECT_EQ(line_half_bits(t0, static_cast<unsigned>(expected.size())), expected);
  // The frame ends exactly when TC sets, one half bit per character of the expanded string.
  EXPECT_EQ(sched.now(), t0 + expected.size() * kHalfBit);
}

// A line that takes characters whole gets the same levels at the same instants, and the
// flags change when they do edge by edge.
TEST_P(UsartFormatTest, HandsTheSameCharacterWholeToALineThatTakesIt) {
  const FormatCase& c = GetParam();
  set_up_console(kConsoleCr1 | c.cr1, c.cr2);
  // The sink accepts every frame but records only committed ones. The TX pin then gets the
  // character as one frame instead of edge by edge.
  struct Recorder : AfOutput::FrameSink {
    std::vector<Frame> frames;
    AfOutput::FrameAnswer offer_frame(unsigned, unsigned, AfOutput&, const Frame& f, bool commit) override {
      if (commit) frames.push_back(f);
      return AfOutput::FrameAnswer::Takes;
    }
  } recorder;
  std::vector<Frame>& frames = recorder.frames;
  tx.add_frame_sink(recorder);
  const Picos t0 = sched.now();
  write(TDR, c.data);
  ASSERT_TRUE(run_until([&] { return flag(isr::TC); }));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(edges.empty()) << "no edge is sent one by one";
  // The frame's edges are copied into `edges` so the same half-bit sampling as the edge-by-edge
  // test can compare them.
  for (const FrameEdge& e : frames[0].edges()) edges.push_back({e.time, e.high});
  const std::string expected = half_bits(c.bits);
  EXPECT_EQ(line_half_bits(t0, static_cast<unsigned>(expected.size())), expected);
  EXPECT_EQ(frames[0].end, t0 + expected.size() * kHalfBit);
  EXPECT_EQ(sched.now(), frames[0].end);
}

INSTANTIATE_TEST_SUITE_P(Frames, UsartFormatTest,
                         ::testing::Values(FormatCase{"Eight_N_1", 0, 0, 0x41, "0100000101"},
                                           FormatCase{"Eight_E_1", cr1::M0 | cr1::PCE, 0, 0x41, "01000001001"},
                                           FormatCase{"Eight_O_1", cr1::M0 | cr1::PCE | cr1::PS, 0, 0x41,
                                                      "01000001011"},
                                           FormatCase{"Seven_N_1", cr1::M1, 0, 0x41, "010000011"},
                                           FormatCase{"Seven_E_1", cr1::PCE, 0, 0xC1, "0100000101"},
                                           FormatCase{"Nine_N_1", cr1::M0, 0, 0x141, "01000001011"},
                                           FormatCase{"Eight_N_2", 0, 2u << cr2::STOP_SHIFT, 0x41, "01000001011"},
                                           FormatCase{"Eight_N_1_5", 0, 3u << cr2::STOP_SHIFT, 0x41, "0100000101h"},
                                           FormatCase{"Eight_N_0_5", 0, 1u << cr2::STOP_SHIFT, 0x41, "010000010h"},
                                           FormatCase{"MsbFirst", 0, cr2::MSBFIRST, 0x41, "0010000011"},
                                           FormatCase{"DataInverted", 0, cr2::DATAINV, 0x41, "0011111011"},
                                           FormatCase{"LineInverted", 0, cr2::TXINV, 0x41, "1011111010"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole character's edges are worked out apart from the segment list the edge path
// steps through: every format, every data value and both starting levels must agree.
TEST(UsartFrameTest, WholeCharacterHasTheEdgesOfItsSegments) {
  constexpr Picos kStart = 7'000'000;
  constexpr Picos kHalf = 13'021;  // odd, so that a misplaced offset shows
  // The loops cover 3 word sizes, 3 parity modes, 4 stop lengths, 8 flag combinations, 512 data
  // values and 2 starting levels: 294,912 frames. Each ASSERT stops at the first mismatch.
  for (unsigned word_bits : {7u, 8u, 9u})
    for (unsigned parity : {0u, 1u, 2u})
      for (unsigned stop_half_bits : {1u, 2u, 3u, 4u})
        for (unsigned flags = 0; flags < 8; ++flags) {
          CharacterFormat f;
          f.word_bits = word_bits;
          f.parity = parity != 0;
          f.odd_parity = parity == 2;
          f.stop_half_bits = stop_half_bits;
          f.msb_first = flags & 1u;
          f.data_inverted = flags & 2u;
          f.line_inverted = flags & 4u;
          CharacterTiming timing;
          // The start bit plus the word, where the word includes any parity bit. offsets[k] is
          // where bit k begins, 2k half bits after the start.
          timing.bits = 1 + word_bits;
          for (unsigned k = 0; k <= timing.bits; ++k) timing.offsets[k] = 2 * k * kHalf;
          // The entry after the last bit marks the frame end, after the stop half bits.
          timing.offsets[timing.bits + 1] = (2 * timing.bits + stop_half_bits) * kHalf;
          for (std::uint16_t data = 0; data < 512; ++data)
            for (bool before : {false, true}) {
              const LineFrame segments = data_frame(f, data);
              std::vector<std::pair<Picos, bool>> expected;
              bool level = before;
              Picos at = kStart;
              for (const LineSegment& s : segments) {
                // An edge is expected only where a segment's level differs from the level before
                // it. The first segment is compared with `before`.
                if (s.level != level) expected.emplace_back(at, s.level);
                level = s.level;
                at += s.half_bits * kHalf;
              }
              const Frame whole = whole_data_frame(f, timing, data, kStart, before);
              std::vector<std::pair<Picos, bool>> got;
              for (const FrameEdge& e : whole.edges()) got.emplace_back(e.time, e.high);
              ASSERT_EQ(got, expected) << "word " << word_bits << " parity " << parity << " stop/2 "
                                       << stop_half_bits << " flags " << flags << " data " << data
                                       << " from " << before;
              ASSERT_EQ(whole.end, at);
            }
        }
}

TEST_F(UsartTest, ClockChangeRetimesOnlyCharactersThatStartLater) {
  set_up_console();
  const Picos t0 = sched.now();
  write(TDR, 'A');
  write(TDR, 'B');
  run_for(3 * kBit);
  // Halving the kernel clock with BRR unchanged doubles the bit time.
  clocks.usart2 = 16'000'000;
  clocks.changed();
  EXPECT_EQ(uart.bit_time(), 2 * kBit);

  ASSERT_TRUE(run_until([&] { return flag(isr::TC); }));
  const Picos t1 = t0 + 10 * kBit;
  EXPECT_TRUE(line_at(t1 - 1)) << "the first character keeps its rate";
  EXPECT_FALSE(line_at(t1)) << "the second starts on time";
  // 'B' = 0x42: start 0, then 0 1 ... at the new rate of two old bits per bit.
  EXPECT_FALSE(line_at(t1 + 4 * kBit - 1));
  // 'B' = 0x42 is low for the start bit and bit 0, two new bits or four old ones, then high for
  // bit 1.
  EXPECT_TRUE(line_at(t1 + 4 * kBit));
  // 'B' takes 10 bits at the doubled bit time, which is 20 old bits.
  EXPECT_EQ(sched.now(), t1 + 20 * kBit);
}

TEST_F(UsartTest, ClearingTeFinishesTheCharacterButClearingUeStopsAtOnce) {
  set_up_console();
  const Picos t0 = sched.now();
  write(TDR, 'A');
  run_for(3 * kBit);
  write(CR1, cr1::RE | cr1::UE);
  EXPECT_TRUE(tx.enabled());
  // With UE still set, clearing TE lets 'A' finish. The pin is released only when its stop bit
  // ends at t0 + 10 bits.
  ASSERT_TRUE(run_until([&] { return !tx.enabled(); }));
  EXPECT_EQ(sched.now(), t0 + 10 * kBit);
  EXPECT_EQ(uart.bytes_sent(), 1u);

  write(CR1, kConsoleCr1 | cr1::UE);
  run_for(ms(1));
  write(TDR, 'B');
  write(TDR, 'C');
  run_for(3 * kBit);
  // Dropping UE disables the pin immediately, mid-'B', and resets ISR. The count stays at 1
  // because neither 'B' nor 'C' completes.
  write(CR1, kConsoleCr1);
  EXPECT_FALSE(tx.enabled());
  EXPECT_EQ(read(ISR), isr::kReset) << "every flag back to its reset value";
  run_for(ms(1));
  EXPECT_EQ(uart.bytes_sent(), 1u) << "both characters dropped";
}

TEST_F(UsartTest, RegistersResetAndAnswerByteAndHalfWordAccess) {
  for (std::uint32_t offset : {CR1, CR2, CR3, BRR, GTPR, RTOR, RQR, ICR, RDR, TDR}) EXPECT_EQ(read(offset), 0u);
  EXPECT_EQ(read(ISR), 0xC0u);
  // A byte read at offset 0 returns ISR's low byte; the byte at ISR + 1 reads 0.
  EXPECT_EQ(read(ISR, 1), 0xC0u);
  EXPECT_EQ(read(ISR + 1, 1), 0u);

  // Two byte writes fill BRR's low and high bytes to give 0x341.
  write(BRR, 0x41, 1);
  write(BRR + 1, 0x03, 1);
  EXPECT_EQ(read(BRR), 0x341u);
  EXPECT_EQ(read(BRR, 2), 0x341u);
  // A half-word write to the upper half leaves the 16-bit BRR unchanged.
  write(BRR + 2, 0xFFFF, 2);
  EXPECT_EQ(read(BRR), 0x341u) << "BRR has 16 bits";

  write(ISR, 0);
  EXPECT_EQ(read(ISR), 0xC0u);
  EXPECT_TRUE(violated("read-only"));

  EXPECT_TRUE(bus.bad_accesses().empty());
  // Offset 0x2C lies inside the mapped block. The read still appears in the bus's bad-access list
  // at its absolute address.
  read(0x2C);
  ASSERT_EQ(bus.bad_accesses().size(), 1u);
  EXPECT_EQ(bus.bad_accesses()[0].address, kUsart2Base + 0x2C);
}

TEST_F(UsartTest, ClockGateOffIgnoresWritesAndIsRecordedOncePerBurst) {
  // With the gate closed, the write is dropped and even ISR reads 0. The write and both reads are
  // counted as a single violation.
  clocks.close(ClockTree::Gate::USART2);
  write(BRR, kBrr38400);
  EXPECT_EQ(read(BRR), 0u);
  EXPECT_EQ(read(ISR), 0u);
  EXPECT_EQ(bus.violations().size(), 1u);

  clocks.open(ClockTree::Gate::USART2);
  EXPECT_EQ(read(ISR), 0xC0u);
  write(BRR, kBrr38400);
  EXPECT_EQ(read(BRR), kBrr38400);
  // Accesses with the gate open add no violation.
  EXPECT_EQ(bus.violations().size(), 1u);

  clocks.close(ClockTree::Gate::USART2);
  read(ISR);
  // A new burst after closing the gate again is recorded separately.
  EXPECT_EQ(bus.violations().size(), 2u);
}

TEST_F(UsartTest, EnablingWithADivisorBelowSixteenIsRecorded) {
  write(BRR, 15);
  write(CR1, kConsoleCr1 | cr1::UE);
  EXPECT_TRUE(violated("below 16"));
}

TEST_F(UsartTest, ReceiverDecodesTheRxLineAndFlagsOverrunAndFramingErrors) {
  set_up_console();
  const Picos start = sched.now();
  drive_rx('Z');
  ASSERT_TRUE(run_until([&] { return flag(isr::RXNE); }));
  // The start bit (2 half bits) plus 8 data bits (16) plus half the stop bit (1) makes 19 half
  // bits.
  EXPECT_EQ(sched.now(), start + 19 * kHalfBit) << "sampled in the middle of the stop bit";
  EXPECT_FALSE(bus.take_unstable()) << "ISR polling is a pure wait";
  EXPECT_EQ(read(RDR), 'Z');
  EXPECT_TRUE(bus.take_unstable()) << "reading RDR clears RXNE";
  EXPECT_FALSE(flag(isr::RXNE));

  // Two characters unread: the second is lost and ORE sets.
  run_for(2 * kBit);
  drive_rx('1');
  run_for(10 * kBit);
  drive_rx('2');
  run_for(10 * kBit);
  // '2' arrives while '1' is still unread. RDR keeps '1' and ORE sets.
  EXPECT_TRUE(flag(isr::RXNE | isr::ORE));
  EXPECT_EQ(read(RDR), '1');
  write(ICR, isr::ORE);
  EXPECT_FALSE(flag(isr::ORE));

  // A low stop bit still delivers the character but sets FE.
  drive_rx('3', /*good_stop=*/false);
  run_for(10 * kBit);
  EXPECT_TRUE(flag(isr::RXNE | isr::FE));
  EXPECT_EQ(read(RDR), '3');
  // The count includes '2' even though overrun discarded it: Z, 1, 2 and 3 make four.
  EXPECT_EQ(uart.bytes_received(), 4u);
}

TEST_F(UsartTest, ReceiverIgnoresTheLineWhileReIsOff) {
  // TE alone leaves RE clear, so characters on RX are neither flagged nor counted.
  set_up_console(cr1::TE);
  drive_rx('Z');
  run_for(ms(1));
  EXPECT_FALSE(flag(isr::RXNE));
  EXPECT_EQ(uart.bytes_received(), 0u);
}

}  // namespace
