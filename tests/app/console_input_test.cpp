// Console input end to end: a small image that echoes what USART2 receives, fed by a
// scenario's send-console step and by bytes typed into the pseudo terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "command.hpp"

namespace torval::test {
namespace {

TEST(ConsoleInput, SendConsoleStepReachesTheFirmware) {
  TempDir dir;
  // The scenario waits 1 ms, types the text, then waits until the console shows it back.
  const auto scenario = dir / "echo.yaml", json = dir / "summary.json";
  std::ofstream(scenario) << "steps:\n"
                             "  - delay: 1ms\n"
                             "  - send-console: \"hello, board\"\n"
                             "  - wait-console: \"hello, board\"\n";
  const Ran r = run_shell(sim() + " " + quote(TORVAL_ECHO_ELF) + " --scenario " + quote(scenario.string()) +
                          " --json " + quote(json.string()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto summary = nlohmann::json::parse(read_file(json));
  EXPECT_EQ(summary["console"], "hello, board");
  // "hello, board" is 12 bytes: 5 for "hello", 1 for the comma, 1 for the space and 5 for "board".
  // All 12 must be both sent and received.
  EXPECT_EQ(summary["console_input"]["sent"], 12);
  EXPECT_EQ(summary["console_input"]["received"], 12);
  EXPECT_EQ(summary["console_input"]["overruns"], 0);
  EXPECT_EQ(summary["console_input"]["framing_errors"], 0);
}

TEST(ConsoleInput, BytesTypedOnThePtyComeBackFromTheFirmware) {
  TempDir dir;
  const auto link = dir / "console", pid_file = dir / "pid";
  // The subshell starts the simulator in the background and returns at once, so system() yields 0.
  // $! saves the pid for the kill below, and timeout 120 bounds the run if that kill never comes.
  ASSERT_EQ(std::system(("(timeout 120 " + sim() + " " + quote(TORVAL_ECHO_ELF) + " --headless --pty-link " +
                         quote(link.string()) + " >/dev/null 2>&1 & echo $! >" + quote(pid_file.string()) + ")")
                            .c_str()),
            0);
  int client = -1;
  // The link appears only once the simulator is up, so the open is retried for up to 600 × 50 ms =
  // 30 s. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
  for (int i = 0; i < 600 && client < 0; ++i) {
    client = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (client < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(client, 0);
  ASSERT_EQ(write(client, "ping", 4), 4);
  std::string echoed;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (echoed.find("ping") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{client, POLLIN, 0};
    // The 100 ms poll lets the loop check its 30 s deadline, and a timeout or an error just tries
    // again.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(client, buffer, sizeof buffer);
    if (n > 0) echoed.append(buffer, static_cast<std::size_t>(n));
  }
  close(client);
  std::system(("kill $(cat " + quote(pid_file.string()) + ") 2>/dev/null").c_str());
  // Exact equality also fails if the firmware sent back anything beyond the four typed bytes.
  EXPECT_EQ(echoed, "ping");
}

}  // namespace
}  // namespace torval::test
