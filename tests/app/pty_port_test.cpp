// The console's pseudo terminal, read the way a serial client reads it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "command.hpp"
#include "tools/input_error.hpp"
#include "tools/outputs/pty_port.hpp"

using namespace torval;
using tools::PtyPort;

namespace {

// Reads until the bytes end with `last`; the poll time-out only guards against a hang.
std::string read_until(int fd, const std::string& last) {
  constexpr int kHangGuardMs = 5000;
  std::string got;
  char buffer[512];
  while (!got.ends_with(last)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kHangGuardMs) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace

TEST(PtyPort, ClientReadsBytesExactlyAsSentThroughTheLink) {
  test::TempDir dir;
  const std::string link = (dir / "ttyTORVAL").string();
  {
    PtyPort port(link);
    EXPECT_EQ(std::filesystem::read_symlink(link), port.path());
    const int client = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(client, 0);
    // Raw line: no CR/LF translation, tabs and control bytes as they are.
    const std::string line = "ADC2: 0, ADC3: 0, IR:0\t\r\n\x01\n";
    port.write(line);
    EXPECT_EQ(read_until(client, "\x01\n"), line);

    // What the client types is handed on, not echoed back to it.
    ASSERT_EQ(write(client, "abc", 3), 3);
    std::string typed;
    // The line discipline hands bytes on by itself, a moment later.
    for (int i = 0; i < 2000 && typed.size() < 3; ++i) {
      typed += port.read_input();
      if (typed.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(typed, "abc");
    port.write("x");
    EXPECT_EQ(read_until(client, "x"), "x");
    close(client);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(PtyPort, NobodyReadingNeitherBlocksNorKeepsStaleBytes) {
  PtyPort port;
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 64; ++i) port.write(chunk);  // far beyond what the line buffers
  EXPECT_GT(port.overflows(), 0u);

  const int client = open(port.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(client, 0);
  port.write("NEW\n");
  const std::string got = read_until(client, "NEW\n");
  EXPECT_LT(got.size(), std::size_t{64} * 4096);
  EXPECT_TRUE(got.ends_with("NEW\n")) << got.size();
  close(client);
}

TEST(PtyPort, ReplacesAnOldLinkButNeverAFile) {
  test::TempDir dir;
  const auto link = dir / "tty";
  std::filesystem::create_symlink("/dev/null", link);
  { PtyPort port(link.string()); EXPECT_NE(std::filesystem::read_symlink(link), "/dev/null"); }

  const auto file = dir / "notes.txt";
  std::ofstream(file) << "keep me";
  EXPECT_THROW(PtyPort port(file.string()), tools::InputError);
  EXPECT_EQ(test::read_file(file), "keep me");
}

TEST(PtyPort, RemovesItsLinkOnlyWhileItIsStillTheOneItMade) {
  test::TempDir dir;
  const auto link = dir / "tty";
  // What another run or a person may have put at the path while this run was going.
  const std::vector<std::pair<std::string, std::function<void()>>> replacements{
      {"another run's link", [&] { std::filesystem::create_symlink("/dev/pts/other", link); }},
      {"a regular file", [&] { std::ofstream(link) << "notes"; }},
  };
  for (const auto& [what, replace] : replacements) {
    {
      PtyPort port(link.string());
      std::filesystem::remove(link);
      replace();
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(link))) << what << " was removed";
    std::filesystem::remove(link);
  }
}
