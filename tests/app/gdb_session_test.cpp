// gdb-multiarch debugging the real image on the virtual board through the GDB server.
#include <gtest/gtest.h>

#include <regex>

#include "chip/rcc.hpp"
#include "chip/stm32f303.hpp"
#include "chip/usart.hpp"
#include "core/bus.hpp"
#include "gdb_client.hpp"
#include "tools/gdb/gdb_protocol.hpp"
#include "tools/runs/summary.hpp"

namespace torval::test {
namespace {

using namespace torval::sim;
using sim::board::Board;

// True when part occurs anywhere in text.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value GDB printed last for `$N = VALUE`.
std::string printed(const std::string& out, int n) {
  const std::regex value("\\$" + std::to_string(n) + " = ([^\\n]*)");
  std::smatch m;
  return std::regex_search(out, m, value) ? m[1].str() : std::string("<none>");
}

TEST(GdbSession, StopsInLcdInitCalledFromMainAndShowsRegistersAndMemory) {
  DebuggedBoard board(seconds(2));
  // Printed values follow command order: p $fpscr is $1 and the p/x read at 0x40021004 is $2; the
  // x/16bx dump prints two rows of eight bytes.
  const Ran gdb = run_gdb(board.port(), {"break Lcd_Init", "continue", "bt", "finish", "info registers", "p $fpscr",
                                         "x/16bx Custom_Char5x8", "p/x *(unsigned*)0x40021004", "info all-registers"});
  // finish() hands back the board after the session, so its chip state can be compared with what
  // GDB read.
  Board& b = board.finish();
  EXPECT_EQ(gdb.exit_code, 0) << gdb.err;
  const std::string& out = gdb.out;
  EXPECT_TRUE(has(out, "Breakpoint 1, Lcd_Init ()")) << out;
  // bt must show main as frame #1, the caller of Lcd_Init.
  EXPECT_TRUE(std::regex_search(out, std::regex("#1 .* in main \\(\\) at .*main\\.cpp"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\nmain \\(\\) at .*main\\.cpp:[0-9]+"))) << out;  // finish
  // Each name is searched after a newline so it must begin its own line; "\nsp " does not match
  // inside "msp ".
  for (const char* r : {"r0 ", "sp ", "lr ", "pc ", "xpsr ", "msp ", "psp ", "primask ", "basepri ", "faultmask ",
                        "control ", "s0 ", "d15 "})
    EXPECT_TRUE(has(out, std::string("\n") + r)) << r;
  EXPECT_EQ(printed(out, 1), "0");  // FPSCR after reset
  // The first glyph is blank, the second an arrow.
  EXPECT_TRUE(has(out, "0x00\t0x00\t0x00\t0x00\t0x00\t0x00\t0x00\t0x00")) << out;
  EXPECT_TRUE(has(out, "0x04\t0x0e\t0x1f\t0x00\t0x00\t0x1f\t0x0e\t0x04")) << out;
  // RCC CFGR as the chip model holds it (start-up set it before Lcd_Init; nothing changes it after).
  char cfgr[16];
  // Formats the model's CFGR the way GDB prints p/x: lower-case hex, 0x prefix, no padding.
  std::snprintf(cfgr, sizeof cfgr, "0x%x", b.chip().rcc().peek(chip::rcc::CFGR));
  EXPECT_EQ(printed(out, 2), cfgr);
}

TEST(GdbSession, StepiMovesOneInstructionAndTimeStandsStillWhileStopped) {
  DebuggedBoard board(seconds(2));
  // $before keeps the PC at the breakpoint, so $1 is the number of bytes stepi moved it; monitor
  // time is read before and after the step.
  const Ran gdb = run_gdb(board.port(), {"break Lcd_Init", "continue", "monitor time", "set $before = $pc", "stepi",
                                         "p $pc - $before", "monitor time"});
  board.finish();
  EXPECT_EQ(printed(gdb.out, 1), "2") << gdb.out;  // Lcd_Init opens with a 16-bit instruction
  // Stopped, the clock moves only by the stepped instruction's cycle.
  const std::regex time("virtual time [^(]*\\(([0-9]+) ps\\)");
  std::vector<std::uint64_t> times;
  for (auto it = std::sregex_iterator(gdb.out.begin(), gdb.out.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(std::stoull((*it)[1].str()));
  // Exactly two readings are expected, the second later than the first by at most 1 µs.
  ASSERT_EQ(times.size(), 2u) << gdb.out;
  EXPECT_GT(times[1], times[0]);
  EXPECT_LE(times[1] - times[0], us(1));
}

TEST(GdbSession, WatchOnTheTickStopsInTheTickHandler) {
  DebuggedBoard board(seconds(2));
  // The first change of uwTick is expected to stop the run: old value 0, new value 1, with
  // HAL_IncTick as frame #0.
  const Ran gdb = run_gdb(board.port(), {"watch uwTick", "continue", "bt 2"});
  board.finish();
  EXPECT_TRUE(has(gdb.out, "Hardware watchpoint 1: uwTick")) << gdb.out;
  EXPECT_TRUE(has(gdb.out, "Old value = 0")) << gdb.out;
  EXPECT_TRUE(has(gdb.out, "New value = 1")) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("#0 .*HAL_IncTick"))) << gdb.out;
  EXPECT_TRUE(has(gdb.out, "<signal handler called>")) << gdb.out;  // inside the SysTick exception
}

// Write, read and access watchpoints, on a peripheral register and on RAM.
TEST(GdbSession, WatchpointsOnPeripheralRegistersAndReadsOfRam) {
  DebuggedBoard board(seconds(2));
  // delete clears the earlier watch but GDB keeps counting, so the read watch is number 2 and the
  // access watch number 3.
  const Ran gdb = run_gdb(board.port(), {"watch *(unsigned*)0x40004428", "continue", "delete", "rwatch uwTick",
                                         "continue", "delete", "awatch *(unsigned*)0x4000441C", "continue"});
  board.finish();
  // The first byte the firmware writes to USART2's TDR is the banner's '\r'.
  EXPECT_TRUE(has(gdb.out, "Old value = 0\nNew value = 13\nHAL_UART_Transmit")) << gdb.out;
  // A read watch stops on a read and shows one Value rather than an old and a new value.
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("Hardware read watchpoint 2: uwTick\n\nValue = [0-9]+"))) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("Hardware access \\(read/write\\) watchpoint 3: .*\n\nValue = ")))
      << gdb.out;
}

TEST(GdbSession, ReadingUsartRegistersChangesNothingTheFirmwareSees) {
  // Absolute addresses of USART2's status and receive-data registers.
  constexpr std::uint32_t kIsr = chip::usart::kUsart2Base + chip::usart::ISR;
  constexpr std::uint32_t kRdr = chip::usart::kUsart2Base + chip::usart::RDR;
  std::uint32_t isr_before = 0;
  // The callback waits for the banner, sends 'A', runs 1 ms, then records ISR with a bus peek for
  // the later comparison.
  DebuggedBoard board(ms(10), [&](Board& b) {
    b.run_until([&] { return has(b.console(), "demo by brelt"); }, seconds(5));
    b.send_console("A");  // the firmware never reads it: it waits in RDR
    b.run_for(ms(1));
    isr_before = *b.bus().peek(kIsr, 4);
  });
  // $1 and $4 read ISR, and $2 and $3 read RDR twice; a repeated 0x41 and an unchanged ISR show
  // the debugger's reads did not consume the byte.
  const Ran gdb = run_gdb(board.port(), {"p/x *(unsigned*)0x4000441C", "p/x *(unsigned*)0x40004424",
                                         "p/x *(unsigned*)0x40004424", "p/x *(unsigned*)0x4000441C"});
  Board& b = board.finish();
  ASSERT_TRUE(isr_before & chip::usart::isr::RXNE);
  EXPECT_EQ(printed(gdb.out, 2), "0x41") << gdb.out;
  EXPECT_EQ(printed(gdb.out, 3), "0x41");
  EXPECT_EQ(printed(gdb.out, 1), printed(gdb.out, 4));
  // After the session the bus still shows RXNE set and 'A' in RDR, the state the firmware would
  // find.
  EXPECT_TRUE(*b.bus().peek(kIsr, 4) & chip::usart::isr::RXNE);
  EXPECT_EQ(b.bus().peek(kRdr, 4), std::optional<std::uint32_t>('A'));
}

TEST(GdbSession, LoadReplacesTheFlashAndResetRunsTheNewImage) {
  TempDir dir;
  // The second image: the same program with another greeting.
  std::string bytes = read_file(TORVAL_FIRMWARE_ELF);
  // The search includes the terminating NUL, so it matches the string only where it ends there.
  const auto at = bytes.find(std::string("TORVAL64\0", 9));
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same length, so no offset in the ELF file moves.
  bytes.replace(at, 8, "LOADED64");
  const auto second = dir / "second.elf";
  std::ofstream(second, std::ios::binary) << bytes;

  DebuggedBoard board(seconds(2));
  // load writes the second image into the flash, and monitor reset then runs it, so the LCD's
  // first row shows the new greeting.
  const Ran gdb = run_gdb(board.port(), {"load " + second.string(), "monitor reset"});
  Board& b = board.finish();
  EXPECT_TRUE(has(gdb.out, "Start address")) << gdb.out << gdb.err;
  EXPECT_EQ(b.lcd_text()[0].substr(0, 8), "LOADED64");
}

TEST(GdbSession, AFirmwareHaltStopsTheDebuggerInErrorHandlerAndTheSummarySaysWhere) {
  DebuggedBoard board(seconds(3));
  // The breakpoint brings the firmware to the SPI transfer and delete removes it. The injected
  // mode fault then makes the next continue end in a firmware halt, which GDB reports as SIGABRT.
  const Ran gdb = run_gdb(board.port(), {"break HAL_SPI_TransmitReceive", "continue", "delete",
                                         "monitor inject spi-mode-fault", "continue", "info symbol $pc"});
  Board& b = board.finish();
  EXPECT_TRUE(has(gdb.out, "Program received signal SIGABRT")) << gdb.out;
  // The PC may be at Error_Handler itself or at an offset into it.
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("\nError_Handler( \\+ [0-9]+)? in section .text"))) << gdb.out;
  const auto halt = b.halt();
  ASSERT_TRUE(halt);
  // The summary resolves the halt address and its caller against the same ELF to function, file
  // and line.
  const tools::Summary s = tools::capture_summary(b, TORVAL_FIRMWARE_ELF);
  ASSERT_TRUE(s.halt_source);
  EXPECT_TRUE(std::regex_search(*s.halt_source, std::regex("^Error_Handler at .*main\\.cpp:[0-9]+$"))) << *s.halt_source;
  ASSERT_TRUE(s.halt_caller_source);
  EXPECT_TRUE(std::regex_search(*s.halt_caller_source, std::regex("^main at .*main\\.cpp:[0-9]+$")));
}

TEST(GdbSession, MonitorCommands) {
  DebuggedBoard board(seconds(2));
  // An unknown fault and an unknown command must each produce a message without ending the
  // session; inject and clear are echoed back.
  const Ran gdb = run_gdb(board.port(), {"monitor help", "monitor time", "monitor board", "monitor inject no-such",
                                         "monitor frobnicate", "monitor inject flash-silent",
                                         "monitor clear flash-silent"});
  board.finish();
  for (const char* part : {"reset [halt]", "virtual time 0", "\"lcd\"", "\"leds\"", "\"led_bar\"", "\"stepper\"",
                           "\"pwm\"", "unknown fault \"no-such\"", "unknown monitor command \"frobnicate\"",
                           "injected flash-silent", "cleared flash-silent"})
    EXPECT_TRUE(has(gdb.out, part)) << part << "\n" << gdb.out;
}

// Bad input on a raw socket, one connection each; after each the board runs on and the next
// client is served.
struct BadInput {
  const char* name;
  std::string bytes;
  std::string reply;  // what the server must answer, "" for nothing in particular
};

TEST(GdbServer, SurvivesBadInputAndServesTheNextClient) {
  // RandomBytes gives its length of 19 explicitly because it holds a NUL byte, which would
  // otherwise end the literal. Cases with an empty reply only have to be survived.
  const std::vector<BadInput> cases{
      {"RandomBytes", std::string("\x17\xfe\x00$$##}}*\xff garbage", 19), ""},
      {"TruncatedPacket", "$m8000000,4", ""},
      {"BadChecksum", "$g#00", "-"},
      {"Overlong", "$" + std::string(tools::gdb::kPacketSize + 10, 'm') + "#00", "-"},
      {"UnknownPacket", tools::gdb::frame("Jbogus"), tools::gdb::frame("")},
      {"MalformedRead", tools::gdb::frame("mzz,4"), tools::gdb::frame("E01")},
      {"ReadOfNothing", tools::gdb::frame("m60000000,4"), tools::gdb::frame("E01")},
      {"DroppedMidPacket", "$qXfer:features:read:target.xml:0,", ""},
  };
  // The firmware runs with no debugger holding it between the clients.
  DebuggedBoard board(seconds(600));
  {
    // The checksum is 'c' = 0x63; reading the '+' ack confirms the packet arrived before the
    // client leaves scope and disconnects.
    RawClient first(board.port());  // lets the core go
    first.send("$c#63");
    first.read_until("+");
  }
  for (const auto& c : cases) {
    RawClient client(board.port());
    ASSERT_TRUE(client.connected()) << c.name;
    client.send(c.bytes);
    // An empty expected reply means nothing is read back.
    if (!c.reply.empty()) EXPECT_TRUE(has(client.read_until(c.reply), c.reply)) << c.name;
  }
  // The board runs on (bounded wait for its clock).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls for at most 60 real seconds until the board's virtual clock passes 2 s.
  while (board.progress() < seconds(2) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(board.progress(), seconds(2));
  RawClient good(board.port());
  good.send(tools::gdb::frame("?"));
  // '+' acknowledges the '?' and the T05 stop reply follows it, so the new client is being served.
  EXPECT_TRUE(has(good.read_until("#"), "+$T05")) << "the next good client is served";
  good.send(tools::gdb::frame("D"));
  EXPECT_TRUE(has(good.read_until(tools::gdb::frame("OK")), tools::gdb::frame("OK")));
  // stop() ends the run and returns the board; no halt and the telemetry text on the console show
  // the firmware kept running.
  Board& b = board.stop();
  EXPECT_FALSE(b.halt());
  EXPECT_TRUE(has(b.console(), "ACC WHO_AM_I: 33"));
}

}  // namespace
}  // namespace torval::test
