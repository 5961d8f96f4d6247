// The trace format, on a small circuit of our own: what the header holds, how times round,
// what a floating net writes, the timescales a trace can have, and that sigrok decodes a
// UART line from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "command.hpp"
#include "core/circuit.hpp"
#include "tools/outputs/vcd_writer.hpp"

using namespace torval;
using tools::VcdWriter;

namespace {

struct Bench {
  sim::Scheduler clock;
  sim::Circuit circuit{clock};
  sim::Pin tx{"U1.PA2"}, cs{"U1.PC12"}, miso{"U3.SDO"};
  Bench() {
    circuit.connect("USART_TX", tx);
    circuit.connect("ACC_CS", cs);
    circuit.connect("SPI_MISO", miso);
    tx.drive(true);
  }
  void at(sim::Picos t, sim::Pin& pin, sim::Drive d) {
    clock.at(t, [&pin, d] { pin.drive(d); });
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(VcdWriter, HeaderDeclaresOneWirePerNetAndStartsAtTimeZero) {
  Bench b;
  std::ostringstream out;
  VcdWriter vcd(b.circuit, out);
  vcd.finish(b.clock.now());
  const auto lines = lines_of(out.str());

  EXPECT_NE(out.str().find("$timescale 100ns $end"), std::string::npos);
  EXPECT_NE(out.str().find("$var wire 1 ! USART_TX $end"), std::string::npos);
  EXPECT_NE(out.str().find("$var wire 1 \" ACC_CS $end"), std::string::npos);
  EXPECT_NE(out.str().find("$var wire 1 # SPI_MISO $end"), std::string::npos);
  EXPECT_EQ(out.str().find("$var wire 4"), std::string::npos);
  // Initial values (undriven nets as z), then #0 at once: sigrok starts decoding at the
  // first timestamp.
  const auto dumpvars = std::find(lines.begin(), lines.end(), "$dumpvars");
  ASSERT_NE(dumpvars, lines.end());
  EXPECT_EQ(std::vector<std::string>(dumpvars + 1, dumpvars + 6),
            (std::vector<std::string>{"1!", "z\"", "z#", "$end", "#0"}));
}

TEST(VcdWriter, ChangesRoundToTheTimescaleAndFloatingNetsAreZ) {
  Bench b;
  std::ostringstream out;
  VcdWriter vcd(b.circuit, out, sim::ns(10));
  b.at(sim::ns(1234), b.tx, sim::Drive::Low);        // 123.4 ticks -> #123
  b.at(sim::ns(1236), b.cs, sim::Drive::High);       // 123.6 -> #124
  b.at(sim::ns(1238), b.cs, sim::Drive::Low);        // the same tick: only its last level, 0
  b.at(sim::ns(2000), b.miso, sim::Drive::High);
  b.at(sim::ns(3000), b.miso, sim::Drive::None);     // floats again: z
  b.at(sim::ns(4000), b.tx, sim::Drive::High);
  b.clock.advance_to(sim::us(5));
  vcd.finish(sim::us(6));

  const std::string body = out.str().substr(out.str().find("$end\n#0\n") + 8);
  EXPECT_EQ(body, "#123\n0!\n#124\n0\"\n#200\n1#\n#300\nz#\n#400\n1!\n#600\n");
  EXPECT_EQ(vcd.changes_written(), 5u);

  // Nothing is written after finish().
  b.tx.drive(sim::Drive::Low);
  EXPECT_EQ(out.str().substr(out.str().find("$end\n#0\n") + 8), body);
}

TEST(VcdWriter, TimescaleIsOneTenOrAHundredOfAUnit) {
  struct ScaleCase {
    sim::Picos resolution;
    std::optional<std::string> name;
  };
  const ScaleCase kCases[] = {{sim::ns(10), "10ns"}, {sim::ns(100), "100ns"}, {sim::us(1), "1us"},
                              {sim::ms(100), "100ms"}, {1, "1ps"},           {sim::ns(50), std::nullopt},
                              {sim::ns(1000) * 1000 * 10, "10ms"}, {0, std::nullopt}};
  for (const auto& c : kCases) EXPECT_EQ(VcdWriter::timescale_name(c.resolution), c.name) << c.resolution;
}

TEST(VcdWriter, NetNamesBecomeValidReferencesAndIdentifiersStayUnique) {
  EXPECT_EQ(VcdWriter::reference("LCD D4"), "LCD_D4");
  EXPECT_EQ(VcdWriter::reference("U1.PA2/TX"), "U1_PA2_TX");
  std::set<std::string> ids;
  for (std::size_t n = 0; n < 200; ++n) ids.insert(VcdWriter::identifier(n));
  EXPECT_EQ(ids.size(), 200u);
  for (const auto& id : ids) EXPECT_EQ(id.find_first_not_of("!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"), std::string::npos);
}

TEST(VcdWriter, SigrokDecodesAUartLineFromTheTrace) {
  constexpr std::uint64_t kBaud = 38400;
  const sim::Picos bit = sim::period_of(kBaud);
  const std::string text = "Hi\r\n";
  Bench b;
  test::TempDir dir;
  const auto path = dir / "uart.vcd";
  std::ofstream file(path);
  VcdWriter vcd(b.circuit, file);

  // 8N1, least significant bit first; the first start bit right at the start of the trace.
  sim::Picos t = sim::us(10);
  for (unsigned char c : text) {
    b.at(t, b.tx, sim::Drive::Low);
    for (int i = 0; i < 8; ++i) b.at(t + bit * (1 + i), b.tx, (c >> i) & 1 ? sim::Drive::High : sim::Drive::Low);
    b.at(t + bit * 9, b.tx, sim::Drive::High);
    t += bit * 10;
  }
  b.clock.advance_to(t);
  vcd.finish(t + bit * 10);
  file.close();

  const auto r = test::run_shell("sigrok-cli -I vcd -i " + test::quote(path.string()) +
                                 " -P uart:baudrate=38400:tx=USART_TX -B uart=tx");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, text);
}
