// A whole character offered by a peripheral's output through a GPIO pin: IDR reads the bit on
// the line mid-character, and an EXTI line armed on the pin (before or during the character)
// gets its edges.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "chip/exti.hpp"
#include "chip/exti_routing.hpp"
#include "chip/gpio.hpp"
#include "chip/syscfg.hpp"
#include "core/bus.hpp"
#include "core/circuit.hpp"
#include "support/settable_clock_tree.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;

namespace {

constexpr unsigned kPin = 2;
constexpr unsigned kAf = 7;
constexpr std::uint32_t kBit = 1u << kPin;

// A part on the line that takes characters whole.
struct Listener : FrameListener {
  Listener() {
    pin.on_change([](Level) {});
    pin.set_frame_listener(this);
  }
  bool takes_frame(const Pin&, const Frame&) override { return true; }
  void frame_started(const Pin&, const Frame&) override {}
  void frame_cut(const Pin&, bool) override {}
  Pin pin{"TERM.RX"};
};

// PA2 carrying a peripheral's TX signal, with EXTI line 2 routed from port A.
class GpioFrameTest : public ::testing::Test {
 protected:
  GpioFrameTest() {
    bus.map(exti::kBase, exti::kSize, ext);
    bus.map(syscfg::kBase, syscfg::kSize, sys);
    bus.map(porta.base(), gpio::kStride, porta);
    route_gpio_to_exti(ports, sys, ext);
    porta.attach_af(kPin, kAf, &tx, nullptr);
    circuit.connect("USART_TX", porta.pin(kPin));
    circuit.connect("USART_TX", listener.pin);
    tx.set(true);
    tx.on_frame_cut([this] {
      cut_at = scheduler.now();
      for (const FrameEdge& e : sent.edges())
        if (e.time > scheduler.now()) scheduler.at(e.time, [this, e] { tx.set(e.high); });
    });
    bus.write(porta.base() + gpio::AFRL, 4, kAf << (4 * kPin));
    bus.write(porta.base() + gpio::MODER, 4, bus.read(porta.base() + gpio::MODER, 4) | (2u << (2 * kPin)));
    scheduler.advance_to(1000);
    // Start bit at 1000, a one at 1100-1300, zeros to 1500, stop bit from 1500 to 1600.
    sent.push(1000, false);
    sent.push(1100, true);
    sent.push(1300, false);
    sent.push(1500, true);
    sent.end = 1600;
  }

  bool idr_high() { return bus.read(porta.base() + gpio::IDR, 4) & kBit; }
  void arm_rising_edge() { bus.write(exti::kBase + exti::RTSR, 4, kBit); }
  bool pending() { return bus.read(exti::kBase + exti::PR, 4) & kBit; }

  Scheduler scheduler;
  Bus bus{scheduler};
  Circuit circuit{scheduler};
  chip::testing::SettableClockTree clocks;
  Exti ext;
  Syscfg sys{clocks};
  GpioPort porta{0, clocks};
  std::array<GpioPort*, 1> ports{&porta};
  AfOutput tx;
  Listener listener;
  Frame sent;
  std::optional<Picos> cut_at;
};

TEST_F(GpioFrameTest, IdrReadsTheBitOnTheLineMidCharacter) {
  ASSERT_TRUE(tx.offer_frame(sent));
  const std::pair<Picos, bool> cases[] = {{1000, false}, {1050, false}, {1100, true},  {1250, true},
                                          {1300, false}, {1499, false}, {1500, true}, {2000, true}};
  for (const auto& [at, high] : cases) {
    scheduler.advance_to(at);
    EXPECT_EQ(idr_high(), high) << "at " << at;
  }
  EXPECT_FALSE(cut_at);
}

TEST_F(GpioFrameTest, ArmedExtiLineGetsTheEdges) {
  arm_rising_edge();
  EXPECT_FALSE(tx.offer_frame(sent)) << "an armed line on the pin wants every edge";

  // Armed in the middle of the character: the rest comes as edges, the rising one pends the line.
  bus.write(exti::kBase + exti::RTSR, 4, 0);
  ASSERT_TRUE(tx.offer_frame(sent));
  scheduler.advance_to(1200);
  arm_rising_edge();
  EXPECT_EQ(cut_at, Picos{1200});
  EXPECT_TRUE(idr_high());
  EXPECT_FALSE(pending()) << "the jump to the line's level at the cut is no edge";
  scheduler.advance_to(1400);
  EXPECT_FALSE(pending());
  scheduler.advance_to(1500);
  EXPECT_TRUE(pending());
}

TEST_F(GpioFrameTest, PinReconfiguredMidCharacterTakesItsNewDriveFromTheLinesLevel) {
  ASSERT_TRUE(tx.offer_frame(sent));
  scheduler.advance_to(1350);  // the line is low here
  // To a general-purpose output whose latch is high: the line rises now, from the character's low.
  bus.write(porta.base() + gpio::BSRR, 4, kBit);
  bus.write(porta.base() + gpio::MODER, 4, (bus.read(porta.base() + gpio::MODER, 4) & ~(3u << (2 * kPin))) |
                                               (1u << (2 * kPin)));
  EXPECT_EQ(cut_at, Picos{1350});
  std::vector<std::pair<Picos, Level>> heard;
  listener.pin.on_change([&](Level l) { heard.emplace_back(scheduler.now(), l); });
  EXPECT_EQ(listener.pin.level(), Level::High);
  scheduler.advance_to(2000);
  EXPECT_TRUE(heard.empty()) << "the output latch drives the pin now, not the signal";
}

}  // namespace
