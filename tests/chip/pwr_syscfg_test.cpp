/*
 * Checks the power controller and system configuration blocks through the bus: PWR control and
 * status bits, the once-per-burst reporting of accesses made while a block's clock gate is closed,
 * SYSCFG reset values and the write rules of its registers, and how the EXTI port selectors map
 * lines to fields. Both blocks share one settable clock tree that starts in its after-reset state,
 * so each test opens or closes gates directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "chip/pwr.hpp"
#include "chip/syscfg.hpp"
#include "core/bus.hpp"
#include "support/settable_clock_tree.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;
using Gate = ClockTree::Gate;

namespace {

class PwrSyscfgTest : public ::testing::Test {
 protected:
  PwrSyscfgTest() {
    bus.map(pwr::kBase, pwr::kSize, power);
    bus.map(syscfg::kBase, syscfg::kSize, sys);
  }
  void write_sys(std::uint32_t offset, std::uint32_t value) { bus.write(syscfg::kBase + offset, 4, value); }
  std::uint32_t read_sys(std::uint32_t offset) { return bus.read(syscfg::kBase + offset, 4); }

  // The scheduler is declared first because the bus is built from it; the clock tree precedes the
  // two blocks that take it.
  Scheduler scheduler;
  Bus bus{scheduler};
  chip::testing::SettableClockTree clocks{chip::testing::SettableClockTree::Start::AfterReset};
  Pwr power{clocks};
  Syscfg sys{clocks};
};

TEST_F(PwrSyscfgTest, PwrStoresItsControlBitsAndClearsFlagsByCommand) {
  EXPECT_EQ(bus.read(pwr::kBase + pwr::CR, 4), 0u);
  // CSR comes out of reset with only the internal reference ready flag set.
  EXPECT_EQ(bus.read(pwr::kBase + pwr::CSR, 4), pwr::csr::VREFINTRDYF);
  bus.write(pwr::kBase + pwr::CR, 4, pwr::cr::DBP | pwr::cr::CWUF | pwr::cr::CSBF);
  // CWUF and CSBF act as commands on write and are not stored.
  EXPECT_EQ(bus.read(pwr::kBase + pwr::CR, 4), pwr::cr::DBP) << "CWUF and CSBF read as 0";
  EXPECT_TRUE(power.backup_domain_writable());
  bus.write(pwr::kBase + pwr::CSR, 4, 0xFFFFFFFF);
  // An all-ones write keeps only the EWUP enables; VREFINTRDYF stays as it was.
  EXPECT_EQ(bus.read(pwr::kBase + pwr::CSR, 4),
            pwr::csr::VREFINTRDYF | pwr::csr::EWUP1 | pwr::csr::EWUP2 | pwr::csr::EWUP3);
}

TEST_F(PwrSyscfgTest, GatedBlocksIgnoreWritesReadZeroAndReportOncePerBurst) {
  struct Case {
    Gate gate;
    std::uint32_t address;
    std::uint32_t value;
    const char* device;
  };
  const Case cases[] = {{Gate::PWR, pwr::kBase + pwr::CR, pwr::cr::DBP, "PWR"},
                        {Gate::SYSCFG, syscfg::kBase + syscfg::EXTICR4, 0x20, "SYSCFG"}};
  for (const auto& c : cases) {
    clocks.close(c.gate);
    const std::size_t before = bus.violations().size();
    // Two writes and a read with the gate closed form one burst, reported by a single violation.
    bus.write(c.address, 4, c.value);
    bus.write(c.address, 4, c.value);
    EXPECT_EQ(bus.read(c.address, 4), 0u);
    ASSERT_EQ(bus.violations().size(), before + 1) << c.device;
    EXPECT_EQ(bus.violations().back().device, c.device);
    clocks.open(c.gate);
    // Reading zero after reopening shows the gated writes were dropped, not merely hidden.
    EXPECT_EQ(bus.read(c.address, 4), 0u) << c.device << ": the write while gated must not have landed";
    bus.write(c.address, 4, c.value);
    EXPECT_EQ(bus.read(c.address, 4), c.value);
    clocks.close(c.gate);
    bus.read(c.address, 4);
    // Closing the gate again and reading once starts a new burst, adding one more violation.
    EXPECT_EQ(bus.violations().size(), before + 2) << c.device << ": a new burst is reported again";
    clocks.open(c.gate);
  }
  EXPECT_TRUE(bus.bad_accesses().empty());
  // An offset with no register is a bad access, clock or not, and never a violation.
  const std::size_t violations = bus.violations().size();
  clocks.close(Gate::PWR);
  // Offset 0x40 has no PWR register; it counts as a bad access with the gate closed and again with
  // it open.
  bus.read(pwr::kBase + 0x40, 4);
  clocks.open(Gate::PWR);
  bus.write(pwr::kBase + 0x40, 4, 1);
  EXPECT_EQ(bus.bad_accesses().size(), 2u);
  EXPECT_EQ(bus.violations().size(), violations);
}

TEST_F(PwrSyscfgTest, SyscfgResetValuesAndWriteSemantics) {
  EXPECT_EQ(read_sys(syscfg::CFGR1), 0x7C000000u);
  write_sys(syscfg::RCR, 0x0003);
  write_sys(syscfg::RCR, 0x0004);
  // RCR bits accumulate: writing 0x4 after 0x3 leaves 0x7, since a write cannot clear them.
  EXPECT_EQ(read_sys(syscfg::RCR), 0x0007u) << "CCM page protection is cleared only by reset";
  write_sys(syscfg::CFGR2, syscfg::cfgr2::PVD_LOCK | syscfg::cfgr2::BYP_ADDR_PAR);
  write_sys(syscfg::CFGR2, 0);
  // PVD_LOCK stays set while BYP_ADDR_PAR is cleared by the zero write.
  EXPECT_EQ(read_sys(syscfg::CFGR2), syscfg::cfgr2::PVD_LOCK) << "locks are set-only";
  write_sys(syscfg::EXTICR1, 0xFFFFFFFF);
  // EXTICR1 keeps only its low 16 bits: four selectors of four bits.
  EXPECT_EQ(read_sys(syscfg::EXTICR1), 0xFFFFu);
  EXPECT_EQ(bus.read(syscfg::kBase + 0x1C, 4), 0u);
  EXPECT_EQ(bus.bad_accesses().size(), 1u) << "the comparator block is not modelled";
}

TEST_F(PwrSyscfgTest, ExtiPortSelectorsMapEachLineToItsField) {
  // PC13 on line 13, PB0 on line 0, PF7 on line 7.
  write_sys(syscfg::EXTICR4, 2u << 4);
  write_sys(syscfg::EXTICR1, 1u << 0);
  write_sys(syscfg::EXTICR2, 5u << 12);
  EXPECT_EQ(sys.exti_port(13), 2u);
  EXPECT_EQ(sys.exti_port(0), 1u);
  EXPECT_EQ(sys.exti_port(7), 5u);
  EXPECT_EQ(sys.exti_port(12), 0u);
  // A byte write reaches only its lane: line 15's selector in EXTICR4's second byte.
  bus.write(syscfg::kBase + syscfg::EXTICR4 + 1, 1, 0x30);
  EXPECT_EQ(sys.exti_port(15), 3u);
  EXPECT_EQ(sys.exti_port(13), 2u);
  EXPECT_THROW(sys.exti_port(16), std::out_of_range);
  // Reset selects port A for every line again.
  sys.reset();
  for (unsigned line : {0u, 7u, 13u, 15u}) EXPECT_EQ(sys.exti_port(line), 0u) << "line " << line;
}

}  // namespace
