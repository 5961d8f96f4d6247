#include <gtest/gtest.h>

#include <array>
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

constexpr unsigned kLine13 = 13;
constexpr std::uint32_t kBit13 = 1u << kLine13;
constexpr unsigned kExti15To10Irq = 40;
constexpr std::uint32_t kPortC = 2;

// The user button on PC13 with its EXTI line routed as the board's pin set-up does it.
class ExtiTest : public ::testing::Test {
 protected:
  ExtiTest() {
    for (unsigned n : Exti::irq_numbers())
      ext.irq_line(n).on_change([this, n](bool active) {
        if (active) irqs.push_back(n);
      });
    bus.map(exti::kBase, exti::kSize, ext);
    bus.map(syscfg::kBase, syscfg::kSize, sys);
    bus.map(porta.base(), gpio::kStride, porta);
    bus.map(portc.base(), gpio::kStride, portc);
    route_gpio_to_exti(ports, sys, ext);
    circuit.connect("B1", portc.pin(kLine13));
    circuit.connect("B1", button);
    circuit.connect("PA13", porta.pin(kLine13));
    circuit.connect("PA13", probe);
    button.drive(Drive::PullUp);  // the board's pull-up; pressing pulls low
    bus.write(syscfg::kBase + syscfg::EXTICR4, 4, kPortC << 4);
  }

  void write(std::uint32_t offset, std::uint32_t value) { bus.write(exti::kBase + offset, 4, value); }
  std::uint32_t read(std::uint32_t offset) { return bus.read(exti::kBase + offset, 4); }
  void press() { button.drive(false); }
  void release() { button.drive(Drive::PullUp); }

  Scheduler scheduler;
  Bus bus{scheduler};
  Circuit circuit{scheduler};
  chip::testing::SettableClockTree clocks{chip::testing::SettableClockTree::Start::AfterReset};
  std::vector<unsigned> irqs;  // interrupt inputs, each time one becomes active
  Exti ext;
  Syscfg sys{clocks};
  GpioPort porta{0, clocks};
  GpioPort portc{kPortC, clocks};
  std::array<GpioPort*, 2> ports{&porta, &portc};
  Pin button{"B1.switch"};
  Pin probe{"PA13.probe"};
};

TEST_F(ExtiTest, RegistersComeOutOfResetWithTheDirectLinesUnmasked) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t value;
  };
  const Case cases[] = {{exti::IMR, 0x1F800000}, {exti::EMR, 0}, {exti::RTSR, 0}, {exti::FTSR, 0},
                        {exti::SWIER, 0},        {exti::PR, 0},  {exti::kBank2 + exti::IMR, 0xFFFFFFFC},
                        {exti::kBank2 + exti::EMR, 0},           {exti::kBank2 + exti::RTSR, 0},
                        {exti::kBank2 + exti::FTSR, 0},          {exti::kBank2 + exti::SWIER, 0},
                        {exti::kBank2 + exti::PR, 0}};
  for (const auto& c : cases) EXPECT_EQ(read(c.offset), c.value) << "offset " << c.offset;

  // Direct lines have no edge detector: their trigger bits do not exist.
  write(exti::RTSR, 0xFFFFFFFF);
  EXPECT_EQ(read(exti::RTSR), 0xE07FFFFFu);
  write(exti::kBank2 + exti::FTSR, 0xFFFFFFFF);
  EXPECT_EQ(read(exti::kBank2 + exti::FTSR), 0x3u);
  write(exti::kBank2 + exti::IMR, 0);
  EXPECT_EQ(read(exti::kBank2 + exti::IMR), 0xFFFFFFF0u) << "reserved bits keep reading 1";
}

TEST_F(ExtiTest, FallingEdgeOnTheButtonPendsLine13Only) {
  write(exti::FTSR, kBit13);
  press();
  EXPECT_EQ(read(exti::PR), kBit13);
  EXPECT_TRUE(irqs.empty()) << "line 13 is masked";
  release();  // rising edges are not selected
  EXPECT_EQ(read(exti::PR), kBit13);

  write(exti::PR, 0);  // writing 0 leaves a pending bit alone
  EXPECT_EQ(read(exti::PR), kBit13);
  write(exti::PR, kBit13);
  EXPECT_EQ(read(exti::PR), 0u);

  // Unmasked (as the firmware leaves it), the edge also asserts the EXTI15_10 input; whether
  // the interrupt runs is the interrupt controller's business.
  write(exti::IMR, read(exti::IMR) | kBit13);
  press();
  EXPECT_EQ(read(exti::PR), kBit13);
  EXPECT_EQ(irqs, std::vector<unsigned>{kExti15To10Irq});
  EXPECT_TRUE(ext.irq_line(kExti15To10Irq).active());
  write(exti::PR, kBit13);
  EXPECT_FALSE(ext.irq_line(kExti15To10Irq).active()) << "clearing the pending bit releases the input";
}

TEST_F(ExtiTest, OnlyThePortSelectedBySyscfgReachesTheLine) {
  write(exti::FTSR, kBit13);
  write(exti::RTSR, kBit13);
  probe.drive(true);
  probe.drive(false);
  EXPECT_EQ(read(exti::PR), 0u) << "PA13 is not the selected source of line 13";
  bus.write(syscfg::kBase + syscfg::EXTICR4, 4, 0);  // now port A
  probe.drive(true);
  EXPECT_EQ(read(exti::PR), kBit13);
  write(exti::PR, kBit13);
  press();
  EXPECT_EQ(read(exti::PR), 0u);
}

TEST_F(ExtiTest, LinesMapToTheirInterruptVectors) {
  struct Case {
    unsigned line;
    std::optional<unsigned> irq;
  };
  const Case cases[] = {{0, 6},   {1, 7},   {2, 8},   {3, 9},    {4, 10},          {5, 23},
                        {9, 23},  {10, 40}, {15, 40}, {16, 1},   {22, 64},         {23, std::nullopt},
                        {29, 64}, {31, 65}, {33, 66}, {34, std::nullopt}, {36, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(Exti::irq_of(c.line), c.irq) << "line " << c.line;
}

TEST_F(ExtiTest, SoftwareTriggerPendsUnmaskedLinesAndRearmsOnClear) {
  write(exti::SWIER, 1u << 4);
  EXPECT_EQ(read(exti::PR), 0u) << "masked line: no pending bit";
  EXPECT_EQ(read(exti::SWIER), 1u << 4);

  write(exti::PR, 1u << 4);  // clears the software trigger too
  write(exti::IMR, read(exti::IMR) | (1u << 4));
  write(exti::SWIER, 1u << 4);
  EXPECT_EQ(read(exti::PR), 1u << 4);
  EXPECT_EQ(irqs, std::vector<unsigned>{10});
  write(exti::PR, 1u << 4);
  EXPECT_EQ(read(exti::SWIER), 0u);
}

TEST_F(ExtiTest, UnmaskingAPendingLineAssertsItsInterrupt) {
  write(exti::FTSR, kBit13);
  press();
  EXPECT_TRUE(irqs.empty());
  write(exti::IMR, read(exti::IMR) | kBit13);
  EXPECT_EQ(irqs, std::vector<unsigned>{kExti15To10Irq});
  write(exti::IMR, read(exti::IMR));  // already unmasked: nothing new
  EXPECT_EQ(irqs.size(), 1u);
  EXPECT_TRUE(ext.irq_line(kExti15To10Irq).active());
  write(exti::IMR, read(exti::IMR) & ~kBit13);
  EXPECT_FALSE(ext.irq_line(kExti15To10Irq).active()) << "masking a pending line releases the input";
  EXPECT_TRUE(ext.pending(kLine13));
}

TEST_F(ExtiTest, LinesSharingAVectorHoldItUntilTheLastIsCleared) {
  std::vector<bool> levels;
  ext.irq_line(kExti15To10Irq).on_change([&](bool active) { levels.push_back(active); });
  write(exti::IMR, read(exti::IMR) | (1u << 10) | (1u << 11));
  write(exti::SWIER, 1u << 10);
  write(exti::SWIER, 1u << 11);
  write(exti::PR, 1u << 10);
  EXPECT_TRUE(ext.irq_line(kExti15To10Irq).active());
  write(exti::PR, 1u << 11);
  EXPECT_EQ(levels, (std::vector<bool>{true, false}));
}

}  // namespace
