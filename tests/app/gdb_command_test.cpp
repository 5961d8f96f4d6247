// torval-sim --gdb as a user runs it: bad addresses, a debugger that detaches, and an
// interrupt of a running board from gdb-multiarch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "gdb_client.hpp"

namespace torval::test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct BadListen {
  const char* name;
  std::string argument;
  std::string message;
};

TEST(GdbCommand, BadAddressesFailWithOneLine) {
  // A port that is taken.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t size = sizeof a;
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &size);
  const std::string taken_port = std::to_string(ntohs(a.sin_port));

  const std::vector<BadListen> cases{
      {"PortTooLarge", "127.0.0.1:70000", "is not a port number"},
      {"PortNotANumber", "127.0.0.1:gdb", "is not a port number"},
      {"NoSuchHost", "no-such-host.invalid:3333", "cannot listen on no-such-host.invalid"},
      {"PortInUse", "127.0.0.1:" + taken_port, "cannot listen on 127.0.0.1:" + taken_port},
  };
  for (const auto& c : cases) {
    const Ran r = run_sim("--headless -d 1ms --gdb " + quote(c.argument));
    EXPECT_EQ(r.exit_code, 2) << c.name;
    EXPECT_EQ(count_of(r.err, "\n"), 1) << c.name << ": " << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << c.name << ": " << r.err;
  }
  close(taken);
}

// torval-sim in the background with a GDB server on a free port, held for a debugger.
struct BackgroundSim {
  TempDir dir;
  std::filesystem::path out = dir / "out", err = dir / "err", rc = dir / "rc";
  int port = 0;

  explicit BackgroundSim(const std::string& arguments) {
    const std::string command = "timeout 120 " + sim() + " " + image() + " " + arguments +
                                " --gdb 127.0.0.1:0 --gdb-wait";
    const std::string line = "(" + command + " >" + quote(out.string()) + " 2>" + quote(err.string()) +
                             "; echo $? >" + quote(rc.string()) + ") &";
    if (std::system(line.c_str()) != 0) return;
    const std::string announced = wait_for_text(err, "GDB server on 127.0.0.1:");
    const auto at = announced.find("127.0.0.1:");
    if (at != std::string::npos) port = std::stoi(announced.substr(at + 10));
  }
  // The exit status, once the run has ended (bounded wait).
  std::string exit_status() { return wait_for_text(rc, "\n"); }
};

TEST(GdbCommand, AfterDetachTheConsoleFlowsAndTheRunEndsNormally) {
  BackgroundSim sim("--headless -d 3s");
  ASSERT_NE(sim.port, 0) << read_file(sim.err);
  const Ran gdb = run_gdb(sim.port, {"break Lcd_Init", "continue", "detach"});
  EXPECT_TRUE(has(gdb.out, "Breakpoint 1, Lcd_Init ()")) << gdb.out;
  EXPECT_EQ(sim.exit_status(), "0\n") << read_file(sim.err);
  const std::string console = read_file(sim.out);
  EXPECT_TRUE(has(console, "~ TORVAL64 demo by brelt ~")) << console;
  EXPECT_GE(count_of(console, "ACC WHO_AM_I: 33"), 2) << console;
  EXPECT_TRUE(has(read_file(sim.err), "the debugger detached; the board runs on"));
}

TEST(GdbCommand, KillEndsTheRun) {
  BackgroundSim sim("--headless -d 60s");
  ASSERT_NE(sim.port, 0) << read_file(sim.err);
  const Ran gdb = run_gdb(sim.port, {"break Lcd_Init", "continue", "kill"});
  EXPECT_TRUE(has(gdb.out, "killed")) << gdb.out;
  EXPECT_EQ(sim.exit_status(), "130\n") << read_file(sim.err);
  EXPECT_TRUE(has(read_file(sim.err), "the debugger ended the run"));
}

TEST(GdbCommand, InterruptStopsARunningBoard) {
  // Flat out the board covers tens of virtual seconds in the time gdb takes to start on a busy
  // machine: the run must still be going when the interrupt comes (stop() ends it).
  DebuggedBoard board(sim::seconds(3600));
  TempDir dir;
  const auto commands = dir / "commands", out = dir / "out";
  ASSERT_EQ(mkfifo(commands.c_str(), 0600), 0);
  // gdb-multiarch reading its commands as a person types them, so `continue &` returns.
  ASSERT_EQ(std::system(("(timeout 120 gdb-multiarch -nx -q " + quote(TORVAL_FIRMWARE_ELF) + " <" +
                         quote(commands.string()) + " >" + quote(out.string()) + " 2>&1) &")
                            .c_str()),
            0);
  const int fifo = open(commands.c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  auto type = [&](const std::string& line) { ASSERT_GT(write(fifo, (line + "\n").data(), line.size() + 1), 0); };
  type("set pagination off");
  type("target extended-remote 127.0.0.1:" + std::to_string(board.port()));
  type("continue &");
  ASSERT_TRUE(has(wait_for_text(out, "Continuing."), "Continuing.")) << read_file(out);
  type("interrupt");
  const std::string stopped = wait_for_text(out, "received signal SIGINT");
  EXPECT_TRUE(has(stopped, "Program received signal SIGINT")) << stopped;
  type("p $pc");
  EXPECT_TRUE(has(wait_for_text(out, "$1 = "), "$1 = ")) << read_file(out);
  type("detach");
  type("quit");
  close(fifo);
  board.stop();
}

}  // namespace
}  // namespace torval::test
