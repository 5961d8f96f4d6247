/*
 * Drives three simulated GPIO ports through the bus the way firmware would, checking reset values,
 * how mode, output type, pull and output latch decide each pin's drive, set/reset and narrow
 * writes, input sampling from shared nets, alternate-function routing, edge callbacks, clock
 * gating and the lock sequence. The fixture maps every port's register window on one bus and
 * builds each field change as a bus read followed by a bus write, so the checks see only what a
 * driver could see. Extra pins joined to an MCU pin's net stand for board parts that drive it.
 * What the model reports is read back as bus violations, bad accesses, circuit contentions and
 * port info notes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip/gpio.hpp"
#include "core/bus.hpp"
#include "core/circuit.hpp"
#include "support/settable_clock_tree.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;
using gpio::Mode;
using gpio::Pull;

namespace {

// Port index handed to each GpioPort constructor; the names the tests check show 0, 1 and 2 as
// ports A, B and C.
constexpr unsigned kPortA = 0;
constexpr unsigned kPortB = 1;
constexpr unsigned kPortC = 2;

class GpioTest : public ::testing::Test {
 protected:
  GpioTest() {
    // Each port answers a window of kStride bytes starting at its own base, so the helpers below
    // can address a register as base plus offset.
    bus.map(porta.base(), gpio::kStride, porta);
    bus.map(portb.base(), gpio::kStride, portb);
    bus.map(portc.base(), gpio::kStride, portc);
  }

  // Every access goes through the bus rather than the port, so clock gating, narrow lanes and
  // bad-access counting all apply; size is the access width in bytes.
  void write(GpioPort& p, std::uint32_t offset, std::uint32_t value, unsigned size = 4) {
    bus.write(p.base() + offset, size, value);
  }
  std::uint32_t read(GpioPort& p, std::uint32_t offset, unsigned size = 4) { return bus.read(p.base() + offset, size); }
  // Sets one pin's 2-bit field in MODER/OSPEEDR/PUPDR, keeping the others, as a driver does.
  void set_field2(GpioPort& p, std::uint32_t offset, unsigned pin, unsigned value) {
    // Example: pin 5, value 1 clears bits 10-11 with ~(3 << 10) and ORs in 1 << 10, leaving the
    // other fifteen fields as they were.
    const std::uint32_t v = read(p, offset);
    write(p, offset, (v & ~(3u << (2 * pin))) | (value << (2 * pin)));
  }
  void set_mode(GpioPort& p, unsigned pin, Mode m) { set_field2(p, gpio::MODER, pin, static_cast<unsigned>(m)); }
  void set_pull(GpioPort& p, unsigned pin, Pull u) { set_field2(p, gpio::PUPDR, pin, static_cast<unsigned>(u)); }
  void set_af(GpioPort& p, unsigned pin, unsigned af) {
    // Pins 0-7 use AFRL and pins 8-15 AFRH, four bits each; pin 10 goes to AFRH at shift 4 * 2 =
    // 8.
    const std::uint32_t reg = pin < 8 ? gpio::AFRL : gpio::AFRH;
    const unsigned shift = 4 * (pin % 8);
    write(p, reg, (read(p, reg) & ~(0xFu << shift)) | (af << shift));
  }
  // A second pin on the same net as the MCU pin, standing for whatever the board puts there.
  Pin& wire(GpioPort& p, unsigned pin, const std::string& net) {
    // The MCU pin joins the net first; then a new external pin named "EXT." plus the net name
    // joins the same net, and the caller drives it to act on the MCU pin.
    circuit.connect(net, p.pin(pin));
    // Held by unique_ptr so each extra pin keeps its address when the vector grows.
    others.push_back(std::make_unique<Pin>("EXT." + net));
    circuit.connect(net, *others.back());
    return *others.back();
  }

  // Members initialize in declaration order, so the scheduler must precede the bus and circuit
  // built on it, and the clock tree must precede the ports that take it.
  Scheduler scheduler;
  Bus bus{scheduler};
  Circuit circuit{scheduler};
  // The clock tree starts in its after-reset state, which leaves the GPIO gates open for the
  // register tests.
  chip::testing::SettableClockTree clocks{chip::testing::SettableClockTree::Start::AfterReset};
  GpioPort porta{kPortA, clocks};
  GpioPort portb{kPortB, clocks};
  GpioPort portc{kPortC, clocks};
  std::vector<std::unique_ptr<Pin>> others;
};

TEST_F(GpioTest, PortsComeOutOfResetWithTheDebugPinsInTheirAlternateFunction) {
  struct Case {
    GpioPort* port;
    std::uint32_t moder, ospeedr, pupdr;
  };
  // Expected reset values of the 2-bit-per-pin registers for each port; ports A and B come out of
  // reset with their debug pins configured, port C with nothing.
  const Case cases[] = {{&porta, 0xA8000000, 0x0C000000, 0x64000000},
                        {&portb, 0x00000280, 0x000000C0, 0x00000100},
                        {&portc, 0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(read(*c.port, gpio::MODER), c.moder) << c.port->name();
    EXPECT_EQ(read(*c.port, gpio::OSPEEDR), c.ospeedr) << c.port->name();
    EXPECT_EQ(read(*c.port, gpio::PUPDR), c.pupdr) << c.port->name();
    // Every other register reads zero after reset; BSRR and BRR are write-only, so they read zero
    // at any time.
    for (std::uint32_t off : {gpio::OTYPER, gpio::IDR, gpio::ODR, gpio::BSRR, gpio::LCKR, gpio::AFRL, gpio::AFRH,
                              gpio::BRR})
      EXPECT_EQ(read(*c.port, off), 0u) << c.port->name() << " offset " << off;
  }
  // The debug pins float on their pulls while no debugger drives them.
  EXPECT_EQ(porta.pin(13).driving(), Drive::PullUp);
  EXPECT_EQ(porta.pin(14).driving(), Drive::PullDown);
  EXPECT_EQ(porta.pin(15).driving(), Drive::PullUp);
  EXPECT_EQ(portb.pin(4).driving(), Drive::PullUp);
  // A debug pin whose pull field is zero drives nothing at all.
  EXPECT_EQ(portb.pin(3).driving(), Drive::None);
  EXPECT_EQ(porta.pin(2).name(), "MCU.PA2");
  // Offset 0x2C lies past BRR inside the port's window; the read returns zero and is the one bad
  // access counted below.
  EXPECT_EQ(read(porta, 0x2C), 0u);
  EXPECT_EQ(bus.bad_accesses().size(), 1u) << "nothing past BRR";
}

TEST_F(GpioTest, PinDriveFollowsModeOutputTypePullAndLatch) {
  struct Case {
    Mode mode;
    bool open_drain;
    Pull pull;
    bool latch;
    Drive expected;
  };
  // Push-pull output ignores the pull, open drain with a high latch releases the pin to its pull,
  // analog ignores the pull, and the reserved pull code acts as no pull.
  const Case cases[] = {
      {Mode::Input, false, Pull::None, true, Drive::None},
      {Mode::Input, false, Pull::Up, false, Drive::PullUp},
      {Mode::Input, false, Pull::Down, true, Drive::PullDown},
      {Mode::Input, false, Pull::Reserved, false, Drive::None},
      {Mode::Output, false, Pull::None, true, Drive::High},
      {Mode::Output, false, Pull::Down, true, Drive::High},
      {Mode::Output, false, Pull::Up, false, Drive::Low},
      {Mode::Output, true, Pull::None, false, Drive::Low},
      {Mode::Output, true, Pull::None, true, Drive::None},
      {Mode::Output, true, Pull::Up, true, Drive::PullUp},
      {Mode::Analog, false, Pull::Up, true, Drive::None},
      {Mode::Alternate, false, Pull::Down, true, Drive::PullDown},  // nothing attached
  };
  constexpr unsigned kPin = 5;
  // All cases reuse pin 5, and each writes OTYPER, pull and latch before the mode, so every case
  // sets all four inputs afresh and the mode change is applied last.
  for (const auto& c : cases) {
    write(portc, gpio::OTYPER, c.open_drain ? 1u << kPin : 0);
    set_pull(portc, kPin, c.pull);
    // A latch of 1 uses the set half of BSRR (bit 5), a latch of 0 the reset half (bit 21).
    write(portc, gpio::BSRR, c.latch ? 1u << kPin : 1u << (kPin + 16));
    set_mode(portc, kPin, c.mode);
    EXPECT_EQ(portc.pin(kPin).driving(), c.expected)
        << "mode " << int(c.mode) << " od " << c.open_drain << " pull " << int(c.pull) << " latch " << c.latch;
    EXPECT_EQ(portc.mode(kPin), c.mode);
    EXPECT_EQ(portc.pull(kPin), c.pull);
  }
  // Only the single Reserved case raises a violation; every other combination is legal.
  EXPECT_EQ(bus.violations().size(), 1u) << "the reserved pull code is reported";
}

TEST_F(GpioTest, SetResetRegistersChangeOnlyTheirPinsAndSetWins) {
  write(portb, gpio::ODR, 0x00F0);
  write(portb, gpio::BSRR, 0x0101'0103);  // set 0,1,8; reset 0,8: set wins on 0 and 8
  // 0x00F0 with pins 0, 1 and 8 set gives 0x01F3, since a bit both set and reset ends up set.
  EXPECT_EQ(read(portb, gpio::ODR), 0x01F3u);
  EXPECT_EQ(read(portb, gpio::BSRR), 0u) << "write-only";
  write(portb, gpio::BSRR + 2, 0x0010, 2);  // upper half alone: resets pin 4
  // 0x01F3 with pin 4 cleared.
  EXPECT_EQ(read(portb, gpio::ODR), 0x01E3u);
  write(portb, gpio::BSRR + 1, 0x80, 1);  // byte lane 1: sets pin 15
  EXPECT_EQ(read(portb, gpio::ODR), 0x81E3u);
  write(portb, gpio::BSRR + 3, 0x80, 1);  // byte lane 3: resets pin 15
  EXPECT_EQ(read(portb, gpio::ODR), 0x01E3u);
  write(portb, gpio::BRR, 0xFFFF0003);  // only the low half of BRR exists
  // Pins 0 and 1 cleared from 0x01E3; the upper half-word of BRR has no effect.
  EXPECT_EQ(read(portb, gpio::ODR), 0x01E0u);
  EXPECT_EQ(read(portb, gpio::BRR), 0u);
}

TEST_F(GpioTest, NarrowAccessesReachOnlyTheirLanes) {
  write(portc, gpio::MODER + 2, 0x5555, 2);  // pins 8-15 to output
  // The half-word at MODER+2 lands in bits 16-31 only, leaving the low half at zero.
  EXPECT_EQ(read(portc, gpio::MODER), 0x55550000u);
  write(portc, gpio::MODER, 0x01, 1);  // pin 0 to output
  EXPECT_EQ(read(portc, gpio::MODER), 0x55550001u);
  EXPECT_EQ(read(portc, gpio::MODER + 2, 2), 0x5555u);
  EXPECT_EQ(read(portc, gpio::MODER + 3, 1), 0x55u);
  // Byte lane 1 of ODR holds pins 8-15; 0x12 sets pins 9 and 12.
  write(portc, gpio::ODR + 1, 0x12, 1);
  EXPECT_EQ(read(portc, gpio::ODR), 0x1200u);
  // Pins 8 and 9 became outputs through the half-word MODER write, so they drive their latch bits.
  EXPECT_EQ(portc.pin(9).driving(), Drive::High);
  EXPECT_EQ(portc.pin(8).driving(), Drive::Low);
}

TEST_F(GpioTest, InputDataFollowsTheNetAndReadsZeroWhenUndecided) {
  constexpr unsigned kPin = 3;
  Pin& sensor = wire(portc, kPin, "INFRA");
  sensor.drive(true);
  // IDR samples the net's level, not the MCU pin's own drive.
  EXPECT_EQ(read(portc, gpio::IDR), 1u << kPin);
  sensor.drive(false);
  EXPECT_EQ(read(portc, gpio::IDR), 0u);
  sensor.drive(Drive::None);  // nothing drives and no pull: floating
  EXPECT_EQ(read(portc, gpio::IDR), 0u);
  set_pull(portc, kPin, Pull::Up);
  EXPECT_EQ(read(portc, gpio::IDR), 1u << kPin) << "the pin's own pull-up decides a released net";
  sensor.drive(false);
  set_mode(portc, kPin, Mode::Output);
  write(portc, gpio::BSRR, 1u << kPin);  // the MCU drives high against a strong low
  EXPECT_EQ(circuit.contentions().size(), 1u);
  // The contended net reads 0 although the MCU drives high, and the port records a note about it.
  EXPECT_EQ(read(portc, gpio::IDR), 0u);
  sensor.drive(Drive::None);
  // With the external driver released, the net follows the MCU's own high drive.
  EXPECT_EQ(read(portc, gpio::IDR), 1u << kPin) << "an output reads its own level back";
  set_mode(portc, kPin, Mode::Analog);
  EXPECT_EQ(read(portc, gpio::IDR), 0u) << "the Schmitt trigger is off in analog mode";

  bool floating_noted = false, contention_noted = false;
  // The info list is searched rather than compared whole, since it may hold other notes as well.
  for (const auto& note : portc.info()) {
    floating_noted |= note == "MCU.PC3 floats: its input reads 0";
    contention_noted |= note == "MCU.PC3 is contended: its input reads 0";
  }
  EXPECT_TRUE(floating_noted);
  EXPECT_TRUE(contention_noted);
}

TEST_F(GpioTest, AnalogVoltageOnlyInAnalogMode) {
  constexpr unsigned kPin = 4;
  Pin& source = wire(portc, kPin, "ANALOG");
  source.drive_analog(1.25);
  // In input mode the voltage on the net is not reported; analog_voltage answers only in analog
  // mode.
  EXPECT_EQ(portc.analog_voltage(kPin), std::nullopt);
  set_pull(portc, kPin, Pull::Up);
  set_mode(portc, kPin, Mode::Analog);
  // Analog mode drops the pull-up set just before.
  EXPECT_EQ(portc.pin(kPin).driving(), Drive::None) << "pulls are off in analog mode";
  EXPECT_EQ(portc.analog_voltage(kPin), 1.25);
  source.drive(Drive::None);
  // Once nothing drives the net there is no analog level to report.
  EXPECT_EQ(portc.analog_voltage(kPin), std::nullopt);
}

TEST_F(GpioTest, AlternateFunctionsRouteThePeripheralSignals) {
  AfOutput tx;
  AfInput rx;
  // attach_af binds a pin and AF number to a peripheral's output and input; nullptr leaves that
  // direction unattached.
  portc.attach_af(2, 7, &tx, nullptr);
  porta.attach_af(3, 7, nullptr, &rx);
  Pin& line = wire(porta, 3, "USART_RX");
  int rx_changes = 0;
  // Counts each notification from the receiver so the test can check an edge reaches it.
  rx.on_change([&] { ++rx_changes; });

  tx.set(true);
  EXPECT_EQ(portc.pin(2).driving(), Drive::None) << "not yet handed to the peripheral";
  // AF is set before the mode so the pin enters the alternate function already pointing at AF 7.
  set_af(portc, 2, 7);
  set_mode(portc, 2, Mode::Alternate);
  EXPECT_EQ(portc.pin(2).driving(), Drive::High);
  tx.set(false);
  EXPECT_EQ(portc.pin(2).driving(), Drive::Low);
  // A disabled peripheral output releases the pin instead of holding its last level.
  tx.set_enabled(false);
  EXPECT_EQ(portc.pin(2).driving(), Drive::None);
  tx.set_enabled(true);
  write(portc, gpio::OTYPER, 1u << 2);  // open drain: a high is a release
  tx.set(true);
  EXPECT_EQ(portc.pin(2).driving(), Drive::None);
  // Switching PC2 to AF 6, where nothing is attached, cuts the tx signal off from the pin.
  set_af(portc, 2, 6);
  tx.set(false);
  EXPECT_EQ(portc.pin(2).driving(), Drive::None) << "another function is selected";

  line.drive(true);
  // The receiver sees the net only while PA3 is in alternate mode with AF 7 selected.
  EXPECT_EQ(rx.sample(), std::nullopt) << "PA3 is still an input";
  set_af(porta, 3, 7);
  set_mode(porta, 3, Mode::Alternate);
  EXPECT_EQ(rx.sample(), true);
  const int before = rx_changes;
  line.drive(false);
  EXPECT_EQ(rx.sample(), false);
  EXPECT_GT(rx_changes, before) << "edge-driven receivers hear the change";
  set_mode(porta, 3, Mode::Input);
  EXPECT_EQ(rx.sample(), std::nullopt);
  // PA3 gives no note because AF 7 has a receiver; PC2 gives one because AF 6 has nothing behind
  // it.
  EXPECT_TRUE(porta.info().empty()) << "PA3 has a receiver behind AF 7";
  EXPECT_EQ(portc.info(), std::vector<std::string>{"MCU.PC2 in AF 6 with no peripheral behind it"});
}

TEST_F(GpioTest, AlternateFunctionWithNothingBehindItIsNotedOnceNotPunished) {
  // PB8/PB9 set to I2C1's function, open drain, with no I2C model: the pins just float.
  write(portb, gpio::OTYPER, 0x0300);
  set_af(portb, 8, 4);
  set_af(portb, 9, 4);
  set_mode(portb, 8, Mode::Alternate);
  set_mode(portb, 9, Mode::Alternate);
  // Leaving the alternate function and entering it again must not add a second note for PB9.
  set_mode(portb, 9, Mode::Input);
  set_mode(portb, 9, Mode::Alternate);
  EXPECT_EQ(portb.pin(8).driving(), Drive::None);
  EXPECT_EQ(portb.info(), (std::vector<std::string>{"MCU.PB8 in AF 4 with no peripheral behind it",
                                                    "MCU.PB9 in AF 4 with no peripheral behind it"}));
  // A pin in an empty alternate function is reported as info only, never as a violation.
  EXPECT_TRUE(bus.violations().empty());
}

TEST_F(GpioTest, InputEdgesAreReportedInEveryModeButAnalog) {
  std::vector<std::pair<unsigned, bool>> edges;
  portc.on_input_edge([&](unsigned pin, bool rising) { edges.emplace_back(pin, rising); });
  Pin& button = wire(portc, 13, "B1");
  // A rise then a fall in input mode gives two edge reports for pin 13.
  button.drive(true);
  button.drive(false);
  // In analog mode the input path is cut, so the next rise is not reported.
  set_mode(portc, 13, Mode::Analog);
  button.drive(true);
  EXPECT_EQ(edges, (std::vector<std::pair<unsigned, bool>>{{13, true}, {13, false}}));
  set_mode(portc, 13, Mode::Input);  // the input path comes back already high
  EXPECT_EQ(edges.back(), (std::pair<unsigned, bool>{13, true}));
}

TEST_F(GpioTest, ClosedClockGateIgnoresWritesReadsZeroAndIsReportedOncePerBurst) {
  Pin& line = wire(porta, 1, "BTN1");
  line.drive(true);
  // With the gate closed, both writes and both reads below are one burst.
  clocks.close(ClockTree::Gate::GPIOA);
  write(porta, gpio::MODER, 0);
  write(porta, gpio::BSRR, 0xFFFF);
  EXPECT_EQ(read(porta, gpio::IDR), 0u);
  EXPECT_EQ(read(porta, gpio::MODER), 0u);
  // The whole burst yields exactly one violation, for device GPIOA, and no bad access.
  ASSERT_EQ(bus.violations().size(), 1u);
  EXPECT_EQ(bus.violations()[0].device, "GPIOA");
  EXPECT_TRUE(bus.bad_accesses().empty());

  clocks.open(ClockTree::Gate::GPIOA);
  // MODER still holds port A's reset value from the table above, so the zero write was dropped.
  EXPECT_EQ(read(porta, gpio::MODER), 0xA8000000u) << "the gated write did not land";
  EXPECT_EQ(read(porta, gpio::IDR), 1u << 1);
  // The BSRR write made while gated did not set any latch.
  EXPECT_EQ(read(porta, gpio::ODR), 0u);
  clocks.close(ClockTree::Gate::GPIOA);
  read(porta, gpio::ODR);
  // Closing the gate again starts a new burst, so a single read is reported once more.
  EXPECT_EQ(bus.violations().size(), 2u);
}

TEST_F(GpioTest, LockSequenceFreezesTheLockedPinsConfiguration) {
  constexpr std::uint32_t kKey = 0x0003;  // pins 0 and 1
  // The sequence is LCKK with the key, the key alone, then LCKK with the key again, all full-word
  // writes.
  write(portc, gpio::LCKR, gpio::LCKK | kKey);
  write(portc, gpio::LCKR, kKey);
  write(portc, gpio::LCKR, gpio::LCKK | kKey);
  EXPECT_FALSE(portc.locked(0)) << "the lock takes effect on the read that ends the sequence";
  // Reading LCKR ends the sequence; it returns LCKK and the key, and only then are pins 0 and 1
  // locked.
  EXPECT_EQ(read(portc, gpio::LCKR), gpio::LCKK | kKey);
  EXPECT_TRUE(portc.locked(0));

  write(portc, gpio::MODER, 0x55);  // pins 0-3 to output; 0 and 1 are locked
  // Pins 0 and 1 keep their input mode, so only pins 2 and 3 take the output code: 0x55 becomes
  // 0x50.
  EXPECT_EQ(read(portc, gpio::MODER), 0x50u);
  write(portc, gpio::ODR, 0x1);  // the output latch is never locked
  EXPECT_EQ(read(portc, gpio::ODR), 0x1u);
  write(portc, gpio::LCKR, 0);
  // Once locked, LCKR cannot be written until the port is reset.
  EXPECT_EQ(read(portc, gpio::LCKR), gpio::LCKK | kKey);
  ASSERT_EQ(bus.violations().size(), 2u);
  EXPECT_EQ(bus.violations()[0].what, "write to locked pin configuration in MODER ignored");

  // Port reset clears both the lock and LCKR.
  portc.reset();
  EXPECT_FALSE(portc.locked(0));
  EXPECT_EQ(read(portc, gpio::LCKR), 0u);
}

TEST_F(GpioTest, BrokenLockSequencesLeaveThePortUnlocked) {
  struct Step {
    std::uint32_t value;
    unsigned size;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{gpio::LCKK | 1, 4}, {2, 4}, {gpio::LCKK | 1, 4}},              // key changed
      {{gpio::LCKK | 1, 4}, {gpio::LCKK | 1, 4}, {gpio::LCKK | 1, 4}}, // LCKK never cleared
      {{gpio::LCKK | 1, 4}, {1, 2}, {gpio::LCKK | 1, 4}},              // narrow write
  };
  for (const auto& seq : sequences) {
    // Each sequence starts from a reset port, so an earlier sequence cannot leave state behind.
    portb.reset();
    for (const auto& s : seq) write(portb, gpio::LCKR, s.value, s.size);
    // The read that would complete a valid sequence is made anyway, to show that it does not lock.
    read(portb, gpio::LCKR);
    EXPECT_FALSE(portb.locked(0));
    EXPECT_FALSE(read(portb, gpio::LCKR) & gpio::LCKK);
  }
}

}  // namespace
