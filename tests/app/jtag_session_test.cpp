// OpenOCD, with the chip's own target file, and gdb-multiarch through OpenOCD, debugging and
// flashing the virtual board over its JTAG port (remote_bitbang).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "chip/rcc.hpp"
#include "chip/stm32f303.hpp"
#include "chip/stm32f303_core.hpp"
#include "command.hpp"
#include "cpu/elf_image.hpp"
#include "cpu/thumb_decode.hpp"
#include "gdb_client.hpp"
#include "support/firmware_board.hpp"
#include "tools/jtag/jtag_server.hpp"
#include "tools/runs/pacer.hpp"

namespace torval::test {
namespace {

using namespace torval::sim;
using sim::board::Board;

constexpr int kClientTimeoutSeconds = 120;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// A port nobody listens on now (bound, then let go).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

// OpenOCD as a user runs it for the virtual board, with `commands` after init.
std::string openocd_line(int jtag_port, const std::vector<std::string>& commands, int gdb_port = 0) {
  std::string line = "timeout " + std::to_string(kClientTimeoutSeconds) + " openocd -s " + source("scripts/openocd") +
                     " -c " + quote("set TORVAL_JTAG_PORT " + std::to_string(jtag_port)) + " -f torval64-virtual.cfg" +
                     " -c " + quote(gdb_port ? "gdb_port " + std::to_string(gdb_port) : "gdb_port disabled") +
                     " -c 'telnet_port disabled' -c 'tcl_port disabled'";
  for (const auto& c : commands) line += " -c " + quote(c);
  return line;
}

Ran run_openocd(int jtag_port, const std::vector<std::string>& commands) {
  return run_shell(openocd_line(jtag_port, commands) + " 2>&1");
}

// The real image on a board in a thread, the JTAG port on a free loopback port. The run goes
// on (as fast as it can) until finish(); `on_hold` runs while the adapter holds the core.
// `booted`: the adapter is served once start-up is over (a reset in the middle of the display's
// set-up would leave the display half a byte out of step, as on the real board).
class JtagBoard {
 public:
  explicit JtagBoard(std::function<void(Board&)> on_hold = {}, bool booted = false)
      : board_(Board::load(TORVAL_FIRMWARE_ELF)),
        server_(std::make_unique<tools::jtag::Server>(*board_, tools::ListenAddress{"127.0.0.1", 0})) {
    if (on_hold) server_->while_holding([this, on_hold] { on_hold(*board_); });
    if (!booted) board_->attach_debugger(server_.get());
    runner_ = std::thread([this, booted] {
      if (booted) {
        run_to_banner_within(*board_);
        board_->attach_debugger(server_.get());
      }
      // Fast, but no faster: the board mostly waits for OpenOCD, which needs the processor.
      // While it waits for the wall clock, OpenOCD's input is served at once, as the command does.
      tools::Pacer pacer(30);
      while (!board_->halt() && (!stop_at_ || board_->now() < stop_at_)) {
        board_->run_for(sim::ms(10));
        for (int fd = server_->input_fd(); pacer.wait(board_->now(), std::span(&fd, 1)); fd = server_->input_fd()) {
          server_->expedite();
          board_->run_for(0);
        }
      }
      board_->attach_debugger(nullptr);
    });
  }
  ~JtagBoard() { finish(0); }
  int port() const { return port_of(server_->address()); }
  const tools::jtag::Server& server() const { return *server_; }
  // Lets the board run `more` virtual time from where it is, then ends the run.
  Board& finish(sim::Picos more) {
    if (runner_.joinable()) {
      stop_at_ = std::max<sim::Picos>(1, board_->now() + more);
      runner_.join();
    }
    return *board_;
  }

 private:
  std::unique_ptr<Board> board_;
  std::unique_ptr<tools::jtag::Server> server_;
  std::atomic<sim::Picos> stop_at_ = 0;
  std::thread runner_;
};

// Where one instruction at `pc` of the image may lead: the next one, and a B/B<c>'s target
// (the halt may land on the branch that closes a loop). Other ways to leave (BL, BX, POP)
// are not listed, so a halt on one of them shows up here.
std::vector<std::uint32_t> after_one_instruction(const cpu::ElfImage& image, std::uint32_t pc) {
  for (const auto& s : image.segments()) {
    if (pc < s.address || pc + 4 > s.address + s.bytes.size()) continue;
    const auto half = [&](std::uint32_t at) {
      return static_cast<std::uint16_t>(s.bytes[at - s.address] | s.bytes[at - s.address + 1] << 8);
    };
    const std::uint16_t first = half(pc), second = half(pc + 2);
    std::vector<std::uint32_t> next{pc + (cpu::is_wide(first) ? 4u : 2u)};
    if (const auto offset = cpu::branch_offset(first, second)) next.push_back(pc + 4 + *offset);
    return next;
  }
  return {};
}

TEST(JtagSession, OpenOcdExaminesHaltsStepsBreaksAndReadsAndWritesMemory) {
  const auto image = cpu::ElfImage::load(TORVAL_FIRMWARE_ELF, chip::kStm32f303Core.memory);
  const auto tick = image.address_of("HAL_IncTick");
  ASSERT_TRUE(tick);
  std::mutex m;
  bool led1_lit_while_halted = false;
  std::uint32_t cfgr = 0;
  JtagBoard board([&](Board& b) {
    std::lock_guard lock(m);
    led1_lit_while_halted = led1_lit_while_halted || b.leds()[0];
    cfgr = b.chip().rcc().peek(chip::rcc::CFGR);
  });
  constexpr std::uint32_t kGpiobBsrr = 0x48000418, kGpiobOdr = 0x48000414, kLed1 = 1u << 10;
  const Ran ocd = run_openocd(board.port(), {"init", "poll", "halt", "reg pc", "step", "reg pc",
                                             "bp " + hex(*tick & ~1u) + " 2 hw", "resume", "wait_halt 5000", "reg pc",
                                             "rbp all", "mdw 0x40021004", "mww " + hex(kGpiobBsrr) + " " + hex(kLed1),
                                             "mdw " + hex(kGpiobOdr), "resume", "shutdown"});
  const std::string& out = ocd.out;
  Board& b = board.finish(sim::ms(1));
  EXPECT_EQ(ocd.exit_code, 0) << out;
  for (const char* part : {"tap/device found: 0x4ba00477", "tap/device found: 0x06446041",
                           "Cortex-M4 r0p1 processor detected", "target has 6 breakpoints, 4 watchpoints",
                           "halted due to debug-request", "halted due to single-step", "halted due to breakpoint"})
    EXPECT_TRUE(has(out, part)) << part << "\n" << out;
  EXPECT_FALSE(has(out, "Error")) << out;
  // The step moved the PC by one instruction; the breakpoint stopped at the tick handler's call.
  std::vector<std::uint32_t> pcs;
  const std::regex pc("pc \\(/32\\): (0x[0-9a-f]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), pc); it != std::sregex_iterator(); ++it)
    pcs.push_back(std::stoul((*it)[1].str(), nullptr, 16));
  ASSERT_EQ(pcs.size(), 3u) << out;
  const auto next = after_one_instruction(image, pcs[0]);
  EXPECT_NE(std::find(next.begin(), next.end(), pcs[1]), next.end()) << out;
  EXPECT_EQ(pcs[2], *tick & ~1u);
  std::lock_guard lock(m);
  char cfgr_line[32];
  std::snprintf(cfgr_line, sizeof cfgr_line, "0x40021004: %08x", cfgr);
  EXPECT_TRUE(has(out, cfgr_line)) << cfgr_line << "\n" << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("0x48000414: [0-9a-f]*[4-7cdef][0-9a-f]{2}\\b"))) << out;
  EXPECT_TRUE(led1_lit_while_halted);
  EXPECT_FALSE(b.halt()) << "the board runs on after the adapter leaves";
}

TEST(JtagSession, ExaminationReportsTheDeviceAndItsFlash) {
  JtagBoard board;
  const Ran ocd = run_openocd(board.port(), {"init", "flash probe 0", "shutdown"});
  board.finish(sim::ms(1));
  EXPECT_EQ(ocd.exit_code, 0) << ocd.out;
  EXPECT_TRUE(has(ocd.out, "device id = 0x10016446")) << ocd.out;
  EXPECT_TRUE(has(ocd.out, "flash size = 512 KiB")) << ocd.out;
  EXPECT_TRUE(has(ocd.out, "flash 'stm32f1x' found at 0x08000000")) << ocd.out;
  EXPECT_FALSE(has(ocd.out, "Error")) << ocd.out;
}

TEST(JtagSession, ProgramVerifyResetRunsTheNewImageAndAnErasedSectorFailsVerify) {
  TempDir dir;
  std::string bytes = read_file(TORVAL_FIRMWARE_ELF);
  const auto at = bytes.find(std::string("TORVAL64\0", 9));
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 8, "FLASHED!");
  const auto second = (dir / "second.elf").string();
  std::ofstream(second, std::ios::binary) << bytes;

  JtagBoard board({}, true);
  const Ran program = run_openocd(board.port(), {"program " + second + " verify reset exit"});
  Board& b = board.finish(sim::seconds(2));
  EXPECT_EQ(program.exit_code, 0) << program.out;
  EXPECT_TRUE(has(program.out, "** Verified OK **")) << program.out;
  EXPECT_EQ(b.lcd_text()[0].substr(0, 8), "FLASHED!") << program.out;

  JtagBoard erased;
  const Ran verify = run_openocd(erased.port(), {"init", "reset halt", "flash erase_sector 0 0 0",
                                                 "verify_image " + std::string(TORVAL_FIRMWARE_ELF), "shutdown"});
  erased.finish(sim::ms(1));
  EXPECT_NE(verify.exit_code, 0) << verify.out;
  EXPECT_TRUE(has(verify.out, "erased sectors 0 through 0")) << verify.out;
  EXPECT_TRUE(has(verify.out, "checksum mismatch") || has(verify.out, "contents differ")) << verify.out;
}

// The image with its console banner changed, so that the console shows which image runs.
std::string image_signed(const TempDir& dir, const std::string& name) {
  std::string bytes = read_file(TORVAL_FIRMWARE_ELF);
  const auto at = bytes.find("demo by brelt");
  if (at == std::string::npos) return {};
  bytes.replace(at, 13, "demo by flash");
  const auto path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct CommandRun {
  Ran openocd;
  std::string sim_exit, sim_out, sim_err;
};

// torval-sim with `arguments` and --jtag on a free port, then OpenOCD programming `image` into
// it; once the new image's banner is on the console, the run is stopped as a user would.
CommandRun program_through_the_command(const std::string& arguments, const std::string& image_path) {
  TempDir dir;
  const auto out = dir / "out", err = dir / "err", rc = dir / "rc", pid = dir / "pid";
  const std::string command = "timeout " + std::to_string(kClientTimeoutSeconds) + " " + sim() + " " + image() +
                              " --headless --jtag 127.0.0.1:0 " + arguments;
  CommandRun r;
  if (std::system(("(" + command + " >" + quote(out.string()) + " 2>" + quote(err.string()) + " & echo $! >" +
                   quote(pid.string()) + "; wait $!; echo $? >" + quote(rc.string()) + ") &")
                      .c_str()) != 0)
    return r;
  const std::string announced = wait_for_text(err, "(remote_bitbang) on 127.0.0.1:");
  const auto at = announced.find("127.0.0.1:");
  if (at == std::string::npos) return r;
  r.openocd = run_openocd(std::stoi(announced.substr(at + 10)), {"program " + image_path + " verify reset exit"});
  wait_for_text(out, "demo by flash");
  std::system(("kill -INT $(cat " + quote(pid.string()) + ")").c_str());
  r.sim_exit = wait_for_text(rc, "\n", std::chrono::seconds(kClientTimeoutSeconds));
  r.sim_out = read_file(out);
  r.sim_err = read_file(err);
  return r;
}

// What a user of the command gets: at real time, each of OpenOCD's round trips is served as
// it comes (not after the board's next slice), and flat out the flash loader's wait on RAM
// is not jumped over to the end of the run while OpenOCD still feeds it. Either way the new
// image is verified and runs after the reset, and the run goes on until stopped.
TEST(JtagSession, OpenOcdProgramsTheCommandsBoardAtRealTimeAndFlatOut) {
  TempDir dir;
  const std::string flashed = image_signed(dir, "flashed.elf");
  ASSERT_FALSE(flashed.empty());
  struct Case {
    const char* name;
    std::string arguments;
  };
  // Flat out, the run's length is far beyond where the firmware gets while OpenOCD starts and
  // works, and far short of where jumping over the loader's waits would take it.
  const std::vector<Case> cases{{"RealTime", "--speed 1 --duration 600s"}, {"FlatOut", "--duration 1800s"}};
  std::vector<std::future<CommandRun>> runs;
  for (const auto& c : cases)
    runs.push_back(std::async(std::launch::async, [&c, &flashed] { return program_through_the_command(c.arguments, flashed); }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CommandRun r = runs[i].get();
    const char* name = cases[i].name;
    EXPECT_EQ(r.openocd.exit_code, 0) << name << "\n" << r.openocd.out << r.sim_err;
    EXPECT_TRUE(has(r.openocd.out, "** Verified OK **")) << name << "\n" << r.openocd.out;
    EXPECT_TRUE(has(r.sim_err, "the JTAG adapter quit; the board runs on")) << name << "\n" << r.sim_err;
    EXPECT_TRUE(has(r.sim_out, "~ TORVAL64 demo by flash")) << name << "\n" << r.sim_out;
    // Stopped by the test, not ended by its length.
    EXPECT_EQ(r.sim_exit, "130\n") << name << "\n" << r.sim_err;
  }
}

TEST(JtagSession, GdbThroughOpenOcdBreaksContinuesBacktracesAndWatches) {
  JtagBoard board;
  const int gdb_port = free_port();
  const std::string ocd_line = openocd_line(board.port(), {"init"}, gdb_port) + " > /dev/null 2>&1 &";
  const std::string gdb_line =
      "timeout " + std::to_string(kClientTimeoutSeconds) +
      " gdb-multiarch -nx -batch -ex 'set pagination off' -ex 'set confirm off'"
      " -ex 'set tcp connect-timeout 30' -ex " +
      quote("target extended-remote 127.0.0.1:" + std::to_string(gdb_port)) +
      " -ex 'monitor reset halt' -ex 'break Lcd_Init' -ex continue -ex bt -ex 'delete' -ex 'watch uwTick'"
      " -ex continue -ex 'bt 1' -ex 'delete' -ex 'monitor resume' -ex 'monitor shutdown' " +
      image() + " 2>&1";
  // OpenOCD in the background; gdb retries its connection until OpenOCD listens (for up to
  // the connect-timeout), so no wait goes before it.
  const Ran gdb = run_shell(ocd_line + " " + gdb_line + "; wait");
  Board& b = board.finish(sim::ms(1));
  EXPECT_TRUE(has(gdb.out, "Breakpoint 1, Lcd_Init ()")) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("#1 .* in main \\(\\) at .*main\\.cpp"))) << gdb.out;
  EXPECT_TRUE(has(gdb.out, "Hardware watchpoint 2: uwTick")) << gdb.out;
  EXPECT_TRUE(has(gdb.out, "New value = ")) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("#0 .*HAL_IncTick"))) << gdb.out;
  EXPECT_FALSE(b.halt());
}

// Bytes that are no remote_bitbang command, then a connection dropped in the middle of a
// scan: the board runs on, and the next adapter examines the chip as usual.
TEST(JtagSession, MalformedInputAndADroppedAdapterLeaveTheBoardRunning) {
  JtagBoard board;
  {
    RawClient raw(board.port());
    ASSERT_TRUE(raw.connected());
    raw.send(std::string("\x00\xff garbage \x7f{}", 14) + "R");
    EXPECT_EQ(raw.read_until("0", std::chrono::seconds(10)).substr(0, 1), "0") << "TDO answers after the garbage";
    raw.send("0101010123232323R");  // into a scan, then gone
  }
  const Ran ocd = run_openocd(board.port(), {"init", "halt", "resume", "shutdown"});
  Board& b = board.finish(sim::ms(1));
  EXPECT_EQ(ocd.exit_code, 0) << ocd.out;
  EXPECT_TRUE(has(ocd.out, "Cortex-M4 r0p1 processor detected")) << ocd.out;
  EXPECT_GE(board.server().bad_bytes(), 10u);
  EXPECT_FALSE(b.halt());
  EXPECT_GT(b.now(), sim::ms(10));
}

}  // namespace
}  // namespace torval::test
