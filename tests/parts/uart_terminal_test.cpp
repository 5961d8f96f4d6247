// The UART terminal fed by a test transmitter that puts whole frames on the line.
#include <gtest/gtest.h>

#include <stdexcept>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/circuit.hpp"
#include "core/time.hpp"
#include "parts/uart_terminal.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

// USART2 at 38400 baud from a 32 MHz kernel clock: divisor 833, so 833 / 32 MHz per bit.
constexpr Picos kFirmwareBit = 833 * period_of(32'000'000);
constexpr Picos k19200Bit = 52'083'333;

struct UartBench {
  Scheduler clock;
  Circuit circuit{clock};
  UartTerminal terminal;
  Pin tx{"U1.PA2"};

  explicit UartBench(UartTerminalSettings settings = {}) : terminal(clock, "console", settings) {
    circuit.connect("USART_TX", terminal.rx);
    circuit.connect("USART_TX", tx);
    tx.drive(Drive::High);
    wait(us(100));
  }
  void wait(Picos d) { clock.advance_to(clock.now() + d); }

  // A transmitter: start bit, data LSB first, parity, stop bits, frames back to back.
  void send(const std::vector<std::uint16_t>& chars, Picos bit, UartTerminalSettings format = {}) {
    for (std::uint16_t c : chars) {
      auto put = [&](bool level) {
        tx.drive(level);
        wait(bit);
      };
      put(false);
      unsigned ones = 0;
      for (unsigned i = 0; i < format.data_bits; ++i) {
        const bool b = (c >> i) & 1;
        ones += b;
        put(b);
      }
      if (format.parity == Parity::Even) put(ones % 2 == 1);
      if (format.parity == Parity::Odd) put(ones % 2 == 0);
      for (unsigned i = 0; i < format.stop_bits; ++i) put(true);
    }
  }
  void send_text(const std::string& text, Picos bit) {
    send(std::vector<std::uint16_t>(text.begin(), text.end()), bit);
  }
};

std::vector<UartError::Kind> kinds(const BoundedLog<UartError>& errors) {
  std::vector<UartError::Kind> out;
  for (const auto& e : errors) out.push_back(e.kind);
  return out;
}

}  // namespace

TEST(UartTerminal, DecodesTheFirmwareLineRate) {
  UartBench bench;
  std::string heard;
  bench.terminal.on_byte([&](const UartByte& b) { heard.push_back(static_cast<char>(b.value)); });

  const std::string line = "ADC2: 4095, ADC3: 0, IR:1\tACC WHO_AM_I: 33\t\r\n";
  const Picos first_edge = bench.clock.now();
  bench.send_text(line, kFirmwareBit);
  bench.wait(kFirmwareBit);

  EXPECT_EQ(bench.terminal.text(), line);
  EXPECT_EQ(heard, line);
  EXPECT_TRUE(bench.terminal.errors().empty());
  ASSERT_EQ(bench.terminal.bytes().size(), line.size());
  const UartByte& second = bench.terminal.bytes()[1];
  EXPECT_EQ(second.start, first_edge + 10 * kFirmwareBit);
  // Delivered at the centre of the stop bit, on the terminal's own 38400 baud.
  EXPECT_NEAR(static_cast<double>(second.time - second.start), 9.5e12 / 38400, 1.0);
}

TEST(UartTerminal, FrameFormatsAndParity) {
  struct Case {
    const char* name;
    UartTerminalSettings sender;
    UartTerminalSettings receiver;
    std::uint16_t value;
    bool parity_error;
  };
  const UartTerminalSettings e7{38400, 7, Parity::Even, 1, true};
  const UartTerminalSettings o8{38400, 8, Parity::Odd, 1, true};
  const UartTerminalSettings e8{38400, 8, Parity::Even, 1, true};
  const UartTerminalSettings n8s2{38400, 8, Parity::None, 2, true};
  const UartTerminalSettings n9{38400, 9, Parity::None, 1, true};
  const Case cases[] = {
      {"7E1", e7, e7, 0x41, false},
      {"8O1", o8, o8, 0xA5, false},
      {"8N2", n8s2, n8s2, 0x3C, false},
      {"9N1", n9, n9, 0x1FF, false},
      {"even sent, odd expected", e8, o8, 0xA5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UartBench bench(c.receiver);
    const Picos bit = period_of(38400);
    bench.send({c.value, c.value}, bit, c.sender);
    bench.wait(bit);
    ASSERT_EQ(bench.terminal.bytes().size(), 2u);
    EXPECT_EQ(bench.terminal.bytes()[0].value, c.value);
    EXPECT_EQ(bench.terminal.bytes()[0].parity_error, c.parity_error);
    EXPECT_FALSE(bench.terminal.bytes()[0].framing_error);
    const auto expected = c.parity_error ? std::vector{UartError::Kind::Parity, UartError::Kind::Parity}
                                         : std::vector<UartError::Kind>{};
    EXPECT_EQ(kinds(bench.terminal.errors()), expected);
  }
}

TEST(UartTerminal, ASenderAtHalfTheRateGivesFramingErrors) {
  UartBench bench;
  bench.send({0x55}, k19200Bit);
  bench.wait(ms(1));
  // The terminal samples 'U' at twice its bit rate: bits 0,1,1,0,0,1,1,0 and a space where
  // the stop bit should be; the sender's later bits then look like a second character.
  ASSERT_EQ(bench.terminal.bytes().size(), 2u);
  EXPECT_EQ(bench.terminal.bytes()[0].value, 0x66);
  EXPECT_TRUE(bench.terminal.bytes()[0].framing_error);
  EXPECT_EQ(bench.terminal.text(), "\x66\xE6");
  EXPECT_EQ(kinds(bench.terminal.errors()), std::vector{UartError::Kind::Framing});
}

TEST(UartTerminal, BreakAndGlitchDeliverNothingAndTheReceiverRecovers) {
  UartBench bench;
  const Picos bit = kFirmwareBit;
  bench.tx.drive(Drive::Low);  // break: space for two frame times
  bench.wait(20 * bit);
  bench.tx.drive(Drive::High);
  bench.wait(2 * bit);
  bench.tx.drive(Drive::Low);  // a glitch shorter than half a bit
  bench.wait(us(5));
  bench.tx.drive(Drive::High);
  bench.wait(2 * bit);
  bench.send_text("ok", bit);
  bench.wait(bit);

  EXPECT_EQ(bench.terminal.text(), "ok");
  EXPECT_EQ(kinds(bench.terminal.errors()), (std::vector{UartError::Kind::Break, UartError::Kind::FalseStart}));
}

// A character handed over whole is heard exactly as the same character edge by edge, also
// when something cuts it on the line: a watcher arriving, or the sender letting go of the line
// so that a pull-up takes it to mark, before, at or after the start bit's centre. At the centre itself the outcome depends on
// whether the cut was scheduled before the character started or after, as it does edge by edge.
TEST(UartTerminal, AWholeCharacterIsHeardAsTheSameCharacterEdgeByEdge) {
  constexpr Picos kBit = us(25);  // 40000 baud: the start bit's centre falls on a whole picosecond
  enum class Cut { None, Watcher, Mark };
  struct Case {
    const char* name;
    Cut cut;
    std::int64_t at;       // from the start bit's centre
    bool scheduled_first;  // the cut was scheduled before the character started
  };
  const Case cases[] = {
      {"uncut", Cut::None, 0, false},
      {"watcher before the centre", Cut::Watcher, -1, false},
      {"watcher after the centre", Cut::Watcher, 1, false},
      {"mark before the centre", Cut::Mark, -static_cast<std::int64_t>(us(5)), false},
      {"mark at the centre, scheduled first", Cut::Mark, 0, true},
      {"mark at the centre, scheduled later", Cut::Mark, 0, false},
      {"mark after the centre", Cut::Mark, static_cast<std::int64_t>(us(30)), false},
  };
  // 'A' in 8N1 from t0: the line's edges, and the character's end.
  auto character = [&](Picos t0) {
    Frame f;
    for (const auto& [bit, high] : {std::pair{0, false}, {1, true}, {2, false}, {7, true}, {8, false}, {9, true}})
      f.push(t0 + bit * kBit, high);
    f.end = t0 + 10 * kBit;
    return f;
  };
  struct Heard {
    std::vector<std::tuple<Picos, Picos, std::uint16_t, bool>> bytes;
    std::vector<std::pair<Picos, UartError::Kind>> errors;
    bool whole = false;
    bool operator==(const Heard&) const = default;
  };
  // A sender that hands the character over whole when the line takes it, and sends the rest
  // as edges when it is cut; otherwise it sends edges from the start.
  struct Sender : FrameSource {
    Scheduler& clock;
    Pin pin{"TX"};
    Frame frame;
    explicit Sender(Scheduler& c) : clock(c) {}
    bool send(const Frame& f) {
      frame = f;
      if (pin.can_take_frame(f)) {
        pin.take_frame(frame, *this);
        return true;
      }
      pin.drive(f.edges().front().high);
      for (const FrameEdge& e : f.edges().subspan(1)) clock.at(e.time, [this, e] { pin.drive(e.high); });
      return false;
    }
    void frame_cut(bool) override {
      for (const FrameEdge& e : frame.edges())
        if (e.time > clock.now()) clock.at(e.time, [this, e] { pin.drive(e.high); });
    }
  };
  auto describe = [](const Heard& h) {
    std::string out = "bytes:";
    for (const auto& [start, time, value, framing] : h.bytes)
      out += " " + std::to_string(start) + ".." + std::to_string(time) + "=" + std::to_string(value) + (framing ? "!" : "");
    out += " errors:";
    for (const auto& [time, kind] : h.errors) out += " " + std::to_string(time) + " " + to_string(kind);
    return out;
  };
  auto hear = [&](const Case& c, bool frames) {
    Scheduler clock;
    Circuit circuit{clock};
    circuit.allow_frames(frames);
    UartTerminal terminal(clock, "console", {40000, 8, Parity::None, 1, true});
    Sender sender(clock);
    Pin pull_up{"PULL"};
    circuit.connect("LINE", terminal.rx);
    circuit.connect("LINE", sender.pin);
    circuit.connect("LINE", pull_up);
    pull_up.drive(Drive::PullUp);
    sender.pin.drive(Drive::High);
    const Picos t0 = us(100);
    clock.advance_to(t0);
    const Picos cut_at = static_cast<Picos>(static_cast<std::int64_t>(t0 + kBit / 2) + c.at);
    auto cut = [&] {
      if (c.cut == Cut::Watcher) circuit.on_any_change([](const Net&) {});
      if (c.cut == Cut::Mark) sender.pin.drive(Drive::None);  // the pull-up takes the line to mark
    };
    if (c.cut != Cut::None && c.scheduled_first) clock.at(cut_at, cut);
    Heard h;
    h.whole = sender.send(character(t0));
    if (c.cut != Cut::None && !c.scheduled_first) clock.at(cut_at, cut);
    clock.advance_to(t0 + 12 * kBit);
    for (const UartByte& b : terminal.bytes()) h.bytes.emplace_back(b.start, b.time, b.value, b.framing_error);
    for (const UartError& e : terminal.errors()) h.errors.emplace_back(e.time, e.kind);
    return h;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heard whole = hear(c, true);
    const Heard edges = hear(c, false);
    EXPECT_TRUE(whole.whole);
    EXPECT_FALSE(edges.whole);
    EXPECT_FALSE(edges.bytes.empty() && edges.errors.empty());
    whole.whole = false;
    EXPECT_EQ(whole, edges) << describe(whole) << "\n" << describe(edges);
  }
}

// Characters taken whole are judged when they are offered; every format, a sender on another
// rate or format (framing and parity errors, breaks) and every value must be heard as edge by
// edge: the same values, flags, instants and errors.
TEST(UartTerminal, WholeCharactersOfEveryKindAreHeardAsEdgeByEdge) {
  struct Case {
    const char* name;
    UartTerminalSettings sender;
    UartTerminalSettings receiver;
  };
  const UartTerminalSettings n8{38400, 8, Parity::None, 1, true};
  const Case cases[] = {
      {"8N1", n8, n8},
      {"7E1", {38400, 7, Parity::Even, 1, true}, {38400, 7, Parity::Even, 1, true}},
      {"9N2", {38400, 9, Parity::None, 2, true}, {38400, 9, Parity::None, 2, true}},
      {"even sent, odd expected", {38400, 8, Parity::Even, 1, true}, {38400, 8, Parity::Odd, 1, true}},
      {"one stop bit sent, two expected", n8, {38400, 8, Parity::None, 2, true}},
      {"sender a little slow", {37000, 8, Parity::None, 1, true}, n8},
      {"sender at half the rate", {19200, 8, Parity::None, 1, true}, n8},
      {"sender at twice the rate", {76800, 8, Parity::None, 1, true}, n8},
      {"inverted line", {38400, 8, Parity::None, 1, false}, {38400, 8, Parity::None, 1, false}},
  };
  // The character's edges from `t0` on a line at mark, as a transmitter with `f` puts them.
  auto character = [](const UartTerminalSettings& f, std::uint16_t value, Picos t0) {
    const Picos bit = static_cast<Picos>(1e12 / f.baud);
    std::vector<bool> marks{false};
    unsigned ones = 0;
    for (unsigned i = 0; i < f.data_bits; ++i) {
      marks.push_back((value >> i) & 1u);
      ones += marks.back();
    }
    if (f.parity != Parity::None) marks.push_back((ones % 2 == 1) == (f.parity == Parity::Even));
    for (unsigned i = 0; i < f.stop_bits; ++i) marks.push_back(true);
    Frame frame;
    bool level = f.idle_high;
    for (std::size_t k = 0; k < marks.size(); ++k) {
      const bool high = marks[k] == f.idle_high;
      if (high != level) frame.push(t0 + k * bit, high);
      level = high;
    }
    frame.end = t0 + marks.size() * bit;
    return frame;
  };
  struct Heard {
    std::vector<std::tuple<Picos, Picos, std::uint16_t, bool, bool>> bytes;
    std::vector<std::pair<Picos, UartError::Kind>> errors;
    unsigned whole = 0;
  };
  auto hear = [&](const Case& c, bool frames) {
    Scheduler clock;
    Circuit circuit{clock};
    circuit.allow_frames(frames);
    UartTerminal terminal(clock, "console", c.receiver);
    struct Sender : FrameSource {
      Pin pin{"TX"};
      void frame_cut(bool) override { ADD_FAILURE() << "nothing cuts these characters"; }
    } sender;
    circuit.connect("LINE", terminal.rx);
    circuit.connect("LINE", sender.pin);
    sender.pin.drive(c.sender.idle_high);
    Heard h;
    Picos t = us(100);
    const unsigned values = 1u << c.sender.data_bits;
    for (unsigned v = 0; v < values; v += (values > 256 ? 3 : 1)) {
      clock.advance_to(t);
      const Frame f = character(c.sender, static_cast<std::uint16_t>(v), t);
      if (sender.pin.can_take_frame(f)) {
        sender.pin.take_frame(f, sender);
        ++h.whole;
      } else {
        for (const FrameEdge& e : f.edges()) clock.at(e.time, [&sender, e] { sender.pin.drive(e.high); });
      }
      // The next character after the receiver is free again, whatever rate it hears.
      t = f.end + 3 * static_cast<Picos>(1e12 / 19200);
      clock.advance_to(f.end);
    }
    clock.advance_to(t);
    for (const UartByte& b : terminal.bytes())
      h.bytes.emplace_back(b.start, b.time, b.value, b.framing_error, b.parity_error);
    for (const UartError& e : terminal.errors()) h.errors.emplace_back(e.time, e.kind);
    return h;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Heard whole = hear(c, true);
    const Heard edges = hear(c, false);
    EXPECT_GT(whole.whole, 0u);
    EXPECT_EQ(edges.whole, 0u);
    EXPECT_FALSE(edges.bytes.empty());
    EXPECT_EQ(whole.bytes, edges.bytes);
    EXPECT_EQ(whole.errors, edges.errors);
  }
}

TEST(UartTerminal, RefusesSettingsNoUartHas) {
  for (const UartTerminalSettings s : {UartTerminalSettings{0.0, 8, Parity::None, 1, true},
                                       UartTerminalSettings{38400, 4, Parity::None, 1, true},
                                       UartTerminalSettings{38400, 8, Parity::None, 3, true}}) {
    Scheduler clock;
    EXPECT_THROW(UartTerminal(clock, "t", s), std::invalid_argument);
  }
}
