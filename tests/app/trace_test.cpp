// An independent tool reads our signals: sigrok decodes the UART and SPI lines of a --vcd
// trace of the real firmware into the bytes the run's console and devices saw.
#include <gtest/gtest.h>

#include "command.hpp"

using namespace torval::test;

namespace {

// One trace for all the checks: writing and decoding it is the slow part.
class Trace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    run_ = new Ran(run_sim("--duration 1500ms --vcd " + quote(vcd())));
  }
  static void TearDownTestSuite() {
    delete flash_;
    delete run_;
    delete dir_;
  }
  static std::string vcd() { return (*dir_ / "run.vcd").string(); }
  static Ran sigrok(const std::string& arguments) { return run_shell("sigrok-cli -i " + quote(vcd()) + " " + arguments); }
  // The flash's chip-select transfers, one line per transfer and direction ("spi-1: 9F 00 00 00"),
  // and the spiflash decoder's reading of them ("spiflash-1: Manufacturer ID: 0xef"): one
  // decode for the tests of both.
  static const Ran& flash() {
    if (!flash_)
      flash_ = new Ran(sigrok("-I vcd -P spi:clk=SPI_SCK:mosi=SPI_MOSI:miso=SPI_MISO:cs=FLASH_CS,spiflash"
                              " -A spi=mosi-transfer:miso-transfer,spiflash"));
    return *flash_;
  }

  static TempDir* dir_;
  static Ran* run_;
  static Ran* flash_;
};
TempDir* Trace::dir_ = nullptr;
Ran* Trace::run_ = nullptr;
Ran* Trace::flash_ = nullptr;

}  // namespace

TEST_F(Trace, UartDecodesToExactlyTheConsole) {
  ASSERT_EQ(run_->exit_code, 0) << run_->err;
  const Ran uart = sigrok("-I vcd -P uart:baudrate=38400:tx=USART_TX -B uart=tx");
  ASSERT_EQ(uart.exit_code, 0) << uart.err;
  EXPECT_EQ(uart.out, run_->out);
  EXPECT_GT(run_->out.size(), 300u);
}

TEST_F(Trace, SpiExchangesCarryTheRequestsAndTheDevicesReplies) {
  // One line per chip-select transfer and direction, e.g. "spi-1: 8F 00" and "spi-1: FF 33".
  // The default 100 ns timescale keeps two samples per half period of the 2 MHz clock.
  const std::string spi = "-I vcd -P spi:clk=SPI_SCK:mosi=SPI_MOSI:miso=SPI_MISO:cs=";
  const std::string transfers = " -A spi=mosi-transfer:miso-transfer";
  const Ran acc = run_shell("sigrok-cli -i " + quote(vcd()) + " " + spi + "ACC_CS" + transfers);
  const Ran& flash_decode = flash();
  ASSERT_EQ(acc.exit_code, 0) << acc.err;
  ASSERT_EQ(flash_decode.exit_code, 0) << flash_decode.err;

  // One exchange per telemetry line, between its first and second piece; each device
  // answers in the bytes after the request.
  const int started = count_of(run_->out, "ADC2: ");
  const int lines = count_of(run_->out, "FLASH JEDEC");
  ASSERT_GE(lines, 5);
  const int requests = count_of(acc.out, "spi-1: 8F 00\n");
  EXPECT_GE(requests, count_of(run_->out, "WHO_AM_I")) << acc.out;
  EXPECT_LE(requests, started);
  EXPECT_EQ(count_of(acc.out, " 33\n"), requests);
  EXPECT_GE(count_of(flash_decode.out, "spi-1: 9F 00 00 00\n"), lines - 1) << flash_decode.out;
  EXPECT_GE(count_of(flash_decode.out, " EF 40 16\n"), lines - 1);
}

TEST_F(Trace, SpiflashDecoderNamesTheReadIdentificationCommand) {
  const Ran& r = flash();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const int lines = count_of(run_->out, "FLASH JEDEC");
  EXPECT_GE(count_of(r.out, "Command: Read identification (RDID)"), lines - 1) << r.out.substr(0, 2000);
  EXPECT_GE(count_of(r.out, "Manufacturer ID: 0xef\n"), lines - 1);
  EXPECT_GE(count_of(r.out, "Memory type: 0x40\n"), lines - 1);
  EXPECT_GE(count_of(r.out, "Device ID: 0x16\n"), lines - 1);
}

TEST_F(Trace, ChipSelectsFloatUntilTheFirmwareDrivesThemHigh) {
  // Before the pins are set up nothing drives the selects: z, not a low that would frame a
  // transfer. Then they go high and stay high until the first exchange.
  const std::string trace = read_file(vcd());
  for (const std::string net : {"ACC_CS", "FLASH_CS"}) {
    SCOPED_TRACE(net);
    const auto var = trace.find(" " + net + " $end");
    ASSERT_NE(var, std::string::npos);
    const auto id_start = trace.rfind("wire 1 ", var) + 7;
    const std::string id = trace.substr(id_start, var - id_start);
    const auto dumpvars = trace.find("$dumpvars\n");
    const auto initial = trace.find("\n" + std::string("z") + id + "\n", dumpvars);
    EXPECT_LT(initial, trace.find("$end", dumpvars)) << "not z at time zero";
    // Its first change after time zero is to high.
    const auto first = std::min(trace.find("\n0" + id + "\n", initial + 1), trace.find("\n1" + id + "\n", initial + 1));
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(trace[first + 1], '1');
  }
  EXPECT_NE(trace.find("$timescale 100ns $end"), std::string::npos);
}

TEST(TraceResolution, ChosenTimescaleOrOneClearRefusal) {
  struct ResolutionCase {
    std::string given;
    int exit_code;
    std::string expected;  // in the trace, or in the one stderr line
  };
  const ResolutionCase kCases[] = {
      {"10ns", 0, "$timescale 10ns $end"},
      {"1us", 0, "$timescale 1us $end"},
      {"50ns", 2, "--vcd-resolution 50ns: a trace's timescale is 1, 10 or 100 of s, ms, us, ns or ps"},
      {"10", 2, "--vcd-resolution:"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.given);
    TempDir dir;
    const auto path = dir / "t.vcd";
    const Ran r = run_sim("--duration 1ms --vcd " + quote(path.string()) + " --vcd-resolution " + c.given);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE((c.exit_code == 0 ? read_file(path) : r.err).find(c.expected), std::string::npos) << r.err;
  }
}
