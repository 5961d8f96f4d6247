// Whole characters on a net: the level read mid-character, and a watcher that arrives while
// one is on the line.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "core/circuit.hpp"

using namespace torval::sim;

namespace {

using Edges = std::vector<std::pair<Picos, Level>>;

// A receiving part that takes characters whole (unless told not to) and notes what it hears.
struct Receiver : FrameListener {
  explicit Receiver(Scheduler& c) : clock(c) {
    pin.on_change([this](Level l) { edges.emplace_back(clock.now(), l); });
    pin.set_frame_listener(this);
  }
  bool takes_frame(const Pin&, const Frame&) override { return accept; }
  void frame_started(const Pin&, const Frame&) override { started.push_back(clock.now()); }
  void frame_cut(const Pin&, bool high) override { cuts.emplace_back(clock.now(), high); }

  Scheduler& clock;
  Pin pin{"RX"};
  bool accept = true;
  std::vector<Picos> started;
  std::vector<std::pair<Picos, bool>> cuts;
  Edges edges;
};

// A transmitter that hands a character over whole and sends what is left as edges when cut.
struct Sender : FrameSource {
  explicit Sender(Scheduler& c) : clock(c) {}
  bool send(const Frame& f) {
    frame = f;
    if (!pin.can_take_frame(frame)) return false;
    pin.take_frame(frame, *this);
    return true;
  }
  void frame_cut(bool high) override {
    cuts.emplace_back(clock.now(), high);
    for (const FrameEdge& e : frame.edges())
      if (e.time > clock.now()) clock.at(e.time, [this, e] { pin.drive(e.high); });
  }

  Scheduler& clock;
  Pin pin{"TX"};
  Frame frame;
  std::vector<std::pair<Picos, bool>> cuts;
};

// Idle high; start bit at 100, a one at 110-130, a zero at 130-140, stop bit from 140 to 160.
Frame character() {
  Frame f;
  f.push(100, false);
  f.push(110, true);
  f.push(130, false);
  f.push(140, true);
  f.end = 160;
  return f;
}

// A data line's character from idle high: low at 110, high at 120, low from 130 to its end
// at 150, where it stays.
Frame data_character() {
  Frame f;
  f.push(110, false);
  f.push(120, true);
  f.push(130, false);
  f.end = 150;
  return f;
}

Frame shifted(const Frame& f, Picos by) {
  Frame g;
  for (const FrameEdge& e : f.edges()) g.push(e.time + by, e.high);
  g.end = f.end + by;
  return g;
}

// A serial line at idle, just before the character's start bit.
struct Line {
  Line() {
    circuit.connect("LINE", sender.pin);
    circuit.connect("LINE", receiver.pin);
    sender.pin.drive(Drive::High);
    receiver.edges.clear();
    clock.advance_to(100);
  }
  Net& net() { return *circuit.find("LINE"); }

  Scheduler clock;
  Circuit circuit{clock};
  Sender sender{clock};
  Receiver receiver{clock};
  Pin extra{"EXTRA"};  // for the cases that join another pin to the line
};

TEST(CircuitFrame, LevelIsTheCharactersAtTheMomentItIsAsked) {
  Line t;
  auto [clock, sender, receiver] = std::tie(t.clock, t.sender, t.receiver);
  ASSERT_TRUE(sender.send(character()));
  EXPECT_EQ(receiver.started, std::vector<Picos>{100});
  const struct {
    Picos at;
    Level level;
  } cases[] = {{100, Level::Low}, {109, Level::Low}, {110, Level::High}, {129, Level::High}, {130, Level::Low},
               {139, Level::Low}, {140, Level::High}, {159, Level::High}, {160, Level::High}, {500, Level::High}};
  for (const auto& c : cases) {
    clock.advance_to(c.at);
    EXPECT_EQ(receiver.pin.level(), c.level) << "at " << c.at;
    EXPECT_EQ(receiver.pin.voltage(), c.level == Level::High ? 3.3 : 0.0) << "at " << c.at;
    EXPECT_EQ(t.net().in_frame(), c.at < 160) << "at " << c.at;
  }
  EXPECT_TRUE(receiver.edges.empty()) << "a whole character sends no edges";
  EXPECT_TRUE(sender.cuts.empty());
  // The line is free for the next character once this one is over.
  EXPECT_TRUE(sender.send(shifted(character(), 400)));
  EXPECT_EQ(receiver.pin.level(), Level::Low);
}

// However the watcher comes, it sees the rest of the character edge by edge from the moment it
// came, and the receiver hears no edge twice and none for the jump to the cut's level.
TEST(CircuitFrame, WatcherArrivingMidCharacterGetsTheRestAsEdges) {
  const struct {
    const char* how;
    Picos at;
    bool high_then;
    std::function<void(Line&, Edges&)> watch;
  } cases[] = {
      {"tracer on the circuit", 115, true,
       [](Line& t, Edges& seen) {
         t.circuit.on_any_change([&t, &seen](const Net& n) { seen.emplace_back(t.clock.now(), n.level()); });
       }},
      {"listener on a pin of the net", 105, false,
       [](Line& t, Edges& seen) {
         t.receiver.pin.on_change([&t, &seen](Level l) { seen.emplace_back(t.clock.now(), l); });
       }},
      {"probe joining the net", 135, false,
       [](Line& t, Edges& seen) {
         t.circuit.connect("LINE", t.extra);
         t.extra.on_change([&t, &seen](Level l) { seen.emplace_back(t.clock.now(), l); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Line t;
    ASSERT_TRUE(t.sender.send(character()));
    t.clock.advance_to(c.at);
    Edges seen;
    c.watch(t, seen);
    EXPECT_EQ(t.sender.cuts, (std::vector<std::pair<Picos, bool>>{{c.at, c.high_then}}));
    EXPECT_EQ(t.receiver.cuts, (std::vector<std::pair<Picos, bool>>{{c.at, c.high_then}}));
    EXPECT_FALSE(t.net().in_frame());
    EXPECT_EQ(t.receiver.pin.level(), c.high_then ? Level::High : Level::Low);
    t.clock.advance_to(300);
    Edges rest;
    const Frame sent = character();
    for (const FrameEdge& e : sent.edges())
      if (e.time > c.at) rest.emplace_back(e.time, e.high ? Level::High : Level::Low);
    EXPECT_EQ(seen, rest);
    EXPECT_EQ(t.receiver.edges, rest);
  }
}

TEST(CircuitFrame, AnotherDriverMidCharacterCutsItFirst) {
  Line t;
  t.circuit.connect("LINE", t.extra);
  ASSERT_TRUE(t.sender.send(character()));
  t.clock.advance_to(120);
  t.extra.drive(Drive::Low);  // a contention from here: the line was high by the character
  EXPECT_EQ(t.sender.cuts, (std::vector<std::pair<Picos, bool>>{{120, true}}));
  EXPECT_EQ(t.receiver.pin.level(), Level::Conflict);
  EXPECT_EQ(t.circuit.contentions().size(), 1u);
  EXPECT_EQ(t.receiver.edges, (Edges{{120, Level::Conflict}}));
}

TEST(CircuitFrame, RefusedWhileAnythingNeedsEdges) {
  const struct {
    const char* why;
    std::function<void(Line&)> set_up;
    std::function<Frame()> frame;
  } cases[] = {
      {"receiver refuses", [](Line& t) { t.receiver.accept = false; }, character},
      {"listener without frames",
       [](Line& t) {
         t.circuit.connect("LINE", t.extra);
         t.extra.on_change([](Level) {});
       },
       character},
      {"second subscriber on the receiver", [](Line& t) { t.receiver.pin.on_change([](Level) {}); },
       character},
      {"tracer", [](Line& t) { t.circuit.on_any_change([](const Net&) {}); }, character},
      {"frames turned off", [](Line& t) { t.circuit.allow_frames(false); }, character},
      {"second strong driver",
       [](Line& t) {
         t.circuit.connect("LINE", t.extra);
         t.extra.drive(Drive::High);
       },
       character},
      {"character starts in the past", [](Line&) {},
       [] {
         Frame f;
         f.push(90, false);
         f.push(95, true);
         f.end = 110;
         return f;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Line t;
    c.set_up(t);
    EXPECT_FALSE(t.sender.send(c.frame()));
    EXPECT_FALSE(t.net().in_frame());
    EXPECT_TRUE(t.receiver.started.empty());
  }
}

// A data line ends the character at another level: the line stays there, driven so by its
// driver, and its levels ahead are known from the start.
TEST(CircuitFrame, DataCharacterEndsAtItsLastLevel) {
  Line t;
  ASSERT_TRUE(t.sender.send(data_character()));
  const struct {
    Picos at;
    Level level;
  } ahead[] = {{100, Level::High}, {110, Level::Low}, {125, Level::High}, {130, Level::Low}, {150, Level::Low},
               {900, Level::Low}};
  for (const auto& c : ahead) EXPECT_EQ(t.receiver.pin.level_at(c.at), c.level) << "at " << c.at;
  t.clock.advance_to(200);
  EXPECT_EQ(t.receiver.pin.level(), Level::Low);
  EXPECT_FALSE(t.net().in_frame());
  EXPECT_EQ(t.sender.pin.driving(), Drive::Low);
  t.sender.pin.drive(Drive::Low);  // where it stands: no edge
  t.sender.pin.drive(Drive::High);
  EXPECT_EQ(t.receiver.edges, (Edges{{200, Level::High}}));
  EXPECT_TRUE(t.sender.cuts.empty());
}

// The driver driving its line again mid-character means it goes on edge by edge from its level
// now, even when that is the character's last level.
TEST(CircuitFrame, DriverDrivingAgainMidCharacterCutsIt) {
  Line t;
  ASSERT_TRUE(t.sender.send(data_character()));
  t.clock.advance_to(125);
  t.sender.pin.drive(Drive::Low);
  EXPECT_EQ(t.sender.cuts, (std::vector<std::pair<Picos, bool>>{{125, true}}));
  EXPECT_EQ(t.receiver.cuts, (std::vector<std::pair<Picos, bool>>{{125, true}}));
  EXPECT_EQ(t.receiver.edges, (Edges{{125, Level::Low}}));
  EXPECT_EQ(t.receiver.pin.level(), Level::Low);
}

}  // namespace
