#include <gtest/gtest.h>

#include "parts/button.hpp"
#include "parts/infrared.hpp"
#include "parts/led.hpp"

using namespace torval::sim;
using namespace torval::sim::parts;

namespace {

struct Bench {
  Scheduler clock;
  Circuit circuit{clock};
  Pin mcu{"U1.PA1"};
  void wait(Picos t) { clock.advance_to(clock.now() + t); }
};

}  // namespace

TEST(Button, DrivesItsLineAsItsWiringSays) {
  struct Case {
    const char* name;
    ButtonSettings settings;
    Level released, pressed;
  };
  for (const Case& c : {Case{"pull-up, key to ground (default)", {}, Level::High, Level::Low},
                        Case{"pull-down, key to VCC", {Drive::PullDown, Drive::High}, Level::Low, Level::High}}) {
    SCOPED_TRACE(c.name);
    Bench bench;
    Button button("BTN1", c.settings);
    bench.circuit.connect("BTN1", bench.mcu);  // an input without pull
    bench.circuit.connect("BTN1", button.out);
    EXPECT_EQ(bench.mcu.level(), c.released);
    button.press();
    EXPECT_TRUE(button.pressed());
    EXPECT_EQ(bench.mcu.level(), c.pressed);
    button.release();
    EXPECT_EQ(bench.mcu.level(), c.released);
    EXPECT_TRUE(bench.circuit.contentions().empty());
  }
}

TEST(Led, LitWhileItsLineIsHighAndAccountsOnTime) {
  Bench bench;
  Led led(bench.clock, "LED1");
  bench.circuit.connect("LED1", bench.mcu);
  bench.circuit.connect("LED1", led.pin);
  EXPECT_FALSE(led.lit());  // floating line
  bench.mcu.drive(true);
  EXPECT_TRUE(led.lit());
  bench.wait(ms(3));
  bench.mcu.drive(false);
  EXPECT_FALSE(led.lit());
  bench.wait(ms(1));
  bench.mcu.drive(true);
  bench.wait(ms(2));
  EXPECT_EQ(led.on_time(), ms(5));
  EXPECT_EQ(led.turn_ons(), 2u);
  EXPECT_DOUBLE_EQ(led.duty(ms(4)), 0.75);  // lit 2-3 ms and 4-6 ms
  EXPECT_DOUBLE_EQ(led.duty(ms(2)), 1.0);
  bench.mcu.drive(Drive::None);
  EXPECT_FALSE(led.lit());
}

TEST(InfraredSensor, DrivesTheLevelItIsSetTo) {
  Bench bench;
  InfraredSensor sensor("IR1");
  bench.circuit.connect("INFRA", bench.mcu);
  bench.circuit.connect("INFRA", sensor.out);
  EXPECT_EQ(bench.mcu.level(), Level::Low);
  sensor.set_level(true);
  EXPECT_EQ(bench.mcu.level(), Level::High);
  EXPECT_FALSE(sensor.detected());  // active low: high means nothing seen
  sensor.set_detected(true);
  EXPECT_EQ(bench.mcu.level(), Level::Low);

  InfraredSettings settings;
  settings.high = true;
  InfraredSensor idle_high("IR2", settings);
  bench.circuit.connect("INFRA2", idle_high.out);
  EXPECT_EQ(bench.circuit.net("INFRA2").level(), Level::High);
}
