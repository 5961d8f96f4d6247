// Pacing virtual time to the wall clock: the wait for a slice at any speed a user may give,
// and a debugger's input served during that wait.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "board/board.hpp"
#include "tools/runs/pacer.hpp"
#include "tools/runs/session.hpp"

namespace torval::test {
namespace {

using sim::Picos;
using tools::Pacer;
using tools::Session;

TEST(Pacer, WaitsAtAnySpeedNeverOverflowIntoThePast) {
  EXPECT_EQ(Pacer::wall_time(sim::seconds(1), 2.0), std::chrono::milliseconds(500));
  for (double speed : {1e-13, 1e-300, 4.9e-324})
    EXPECT_GE(Pacer::wall_time(sim::ms(10), speed), std::chrono::hours(24 * 365)) << speed;
}

// A debugger server as the board sees one: it looks at its socket only now and then, unless
// told that input waits.
class SocketAgent : public sim::board::DebugAgent {
 public:
  SocketAgent(const sim::board::Board& board, int fd) : board_(board), fd_(fd) {}
  void expedite() { expedited_ = true; }
  bool wants_stop() override {
    if (!std::exchange(expedited_, false) && ++calls_ % 64) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  void stopped(const std::optional<sim::board::Halt>&) override {
    char c;
    if (read(fd_, &c, 1) == 1) served_at = board_.now();
  }
  bool attached() const override { return true; }

  std::optional<Picos> served_at;

 private:
  const sim::board::Board& board_;
  int fd_;
  bool expedited_ = false;
  unsigned calls_ = 0;
};

// At a slow pace a slice of the board takes a second of wall time. Input that comes while the
// run waits for the wall clock is served at once, before any more virtual time passes.
TEST(Pacer, ADebuggersInputEndsTheWaitAndIsServedWhileTimeStandsStill) {
  auto board = sim::board::Board::load(TORVAL_FIRMWARE_ELF);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SocketAgent agent(*board, fds[0]);
  board->attach_debugger(&agent);
  Session session(*board, 0.01);
  session.wake_on_input([&] { return fds[0]; }, [&] { agent.expedite(); });
  // The first slice sets the pace; the input goes out after the second, as the wait begins.
  int slices = 0;
  std::optional<Picos> sent_at;
  session.on_slice([&] {
    if (++slices != 2) return;
    sent_at = board->now();
    ASSERT_EQ(write(fds[1], "x", 1), 1);
  });
  const auto stop = session.run(sim::seconds(1), [&] { return agent.served_at.has_value(); }, sim::ms(1),
                                Pacer::Clock::now() + std::chrono::seconds(10));
  board->attach_debugger(nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(stop, Session::Stop::ConditionMet);
  ASSERT_TRUE(sent_at);
  ASSERT_TRUE(agent.served_at);
  EXPECT_EQ(*agent.served_at, *sent_at);
}

}  // namespace
}  // namespace torval::test
