// The UART terminal fed by a test transmitter that puts whole frames on the line.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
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

TEST(UartTerminal, RefusesSettingsNoUartHas) {
  for (const UartTerminalSettings s : {UartTerminalSettings{0.0, 8, Parity::None, 1, true},
                                       UartTerminalSettings{38400, 4, Parity::None, 1, true},
                                       UartTerminalSettings{38400, 8, Parity::None, 3, true}}) {
    Scheduler clock;
    EXPECT_THROW(UartTerminal(clock, "t", s), std::invalid_argument);
  }
}
