#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include "chip/flash_interface.hpp"
#include "core/bus.hpp"
#include "support/settable_clock_tree.hpp"

using namespace torval::sim;
using namespace torval::sim::chip;

namespace {

class FlashInterfaceTest : public ::testing::Test {
 public:
  FlashInterfaceTest() {
    bus.map(flash::kBase, flash::kSize, flash);
    flash.connect_clocks(clocks);
  }
  void write(std::uint32_t offset, std::uint32_t value) { bus.write(flash::kBase + offset, 4, value); }
  std::uint32_t read(std::uint32_t offset) { return bus.read(flash::kBase + offset, 4); }
  std::size_t violation_count() const { return bus.violations().size(); }
  std::string last_violation() const { return bus.violations().empty() ? "" : bus.violations().back().what; }

  Scheduler scheduler;
  Bus bus{scheduler};
  chip::testing::SettableClockTree clocks{chip::testing::SettableClockTree::Start::AfterReset};
  FlashInterface flash;
};

TEST_F(FlashInterfaceTest, RegistersComeOutOfResetAsTheReferenceManualLists) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t value;
  };
  // Prefetch on (and its status), control register locked, no write protection.
  const Case cases[] = {{flash::ACR, 0x30},  {flash::KEYR, 0},        {flash::OPTKEYR, 0}, {flash::SR, 0},
                        {flash::CR, 0x80},   {flash::AR, 0},          {flash::OBR, 0xFFFF7700},
                        {flash::WRPR, 0xFFFFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(read(c.offset), c.value) << "offset " << c.offset;
  EXPECT_EQ(flash.latency(), 0u);
  EXPECT_TRUE(flash.prefetch_enabled());
  EXPECT_TRUE(flash.control_locked());
}

TEST_F(FlashInterfaceTest, AccessControlKeepsStatusInStepAndRejectsReadOnlyBits) {
  write(flash::ACR, flash::acr::PRFTBS | 2);  // prefetch off; the status bit cannot be forced
  EXPECT_EQ(read(flash::ACR), 2u);
  EXPECT_EQ(flash.latency(), 2u);
  write(flash::ACR, flash::acr::PRFTBE | 2);
  EXPECT_EQ(read(flash::ACR), flash::acr::PRFTBE | flash::acr::PRFTBS | 2);
  EXPECT_EQ(violation_count(), 0u);
}

TEST_F(FlashInterfaceTest, AccessControlRulesAreJudgedAgainstTheRunningClock) {
  struct Case {
    std::uint64_t sysclk, hclk;
    std::uint32_t before, after;
    const char* expected;
  };
  constexpr std::uint32_t kPrf = flash::acr::PRFTBE;
  const Case cases[] = {
      {64'000'000, 64'000'000, kPrf | 2, kPrf | 1, "flash latency 1 too low for HCLK 64 MHz"},
      {64'000'000, 32'000'000, kPrf | 2, kPrf | 1, nullptr},
      {8'000'000, 8'000'000, kPrf, 0, nullptr},
      {32'000'000, 32'000'000, kPrf | 1, 1, "prefetch buffer switched with SYSCLK 32 MHz and HCLK 32 MHz"},
      {8'000'000, 4'000'000, kPrf, 0, "prefetch buffer switched with SYSCLK 8 MHz and HCLK 4 MHz"},
      {64'000'000, 64'000'000, kPrf | 2, kPrf | 2 | flash::acr::HLFCYA, "half-cycle flash access enabled at HCLK 64 MHz"},
      {8'000'000, 8'000'000, kPrf, kPrf | 5, "reserved LATENCY value 5"},
  };
  for (const auto& c : cases) {
    clocks.sysclk = 8'000'000;
    clocks.hclk = 8'000'000;
    write(flash::ACR, c.before);
    clocks.sysclk = c.sysclk;
    clocks.hclk = c.hclk;
    const std::size_t before = violation_count();
    write(flash::ACR, c.after);
    if (c.expected) {
      ASSERT_EQ(violation_count(), before + 1) << c.expected;
      EXPECT_EQ(last_violation().rfind(c.expected, 0), 0u) << last_violation();
    } else {
      EXPECT_EQ(violation_count(), before) << last_violation();
    }
  }
}

TEST_F(FlashInterfaceTest, ControlRegisterUnlocksOnlyWithTheKeySequence) {
  write(flash::CR, flash::cr::PER);
  EXPECT_EQ(read(flash::CR), flash::cr::LOCK);
  EXPECT_EQ(last_violation(), "FLASH_CR written while locked (ignored)");

  write(flash::KEYR, flash::kKey1);
  write(flash::KEYR, flash::kKey2);
  EXPECT_FALSE(flash.control_locked());
  write(flash::CR, flash::cr::EOPIE);
  EXPECT_EQ(read(flash::CR), flash::cr::EOPIE);
  write(flash::CR, 0);
  EXPECT_EQ(read(flash::CR), 0u);
  write(flash::CR, flash::cr::LOCK);
  write(flash::CR, 0);  // LOCK cannot be cleared by a store
  EXPECT_TRUE(flash.control_locked());
}

TEST_F(FlashInterfaceTest, WrongKeyLocksTheControlRegisterUntilReset) {
  write(flash::KEYR, flash::kKey2);
  EXPECT_TRUE(flash.locked_out());
  write(flash::KEYR, flash::kKey1);
  write(flash::KEYR, flash::kKey2);
  EXPECT_TRUE(flash.control_locked());
  EXPECT_EQ(violation_count(), 3u) << "the wrong key and each key written after it";
}

TEST_F(FlashInterfaceTest, OptionBytesUnlockAfterTheControlRegister) {
  write(flash::OPTKEYR, flash::kKey1);
  EXPECT_EQ(last_violation(), "OPTKEYR written while FLASH_CR is locked (ignored)");
  write(flash::KEYR, flash::kKey1);
  write(flash::KEYR, flash::kKey2);
  write(flash::OPTKEYR, flash::kKey1);
  write(flash::OPTKEYR, flash::kKey2);
  EXPECT_TRUE(read(flash::CR) & flash::cr::OPTWRE);
  write(flash::CR, 0);  // OPTWRE is cleared by writing 0
  EXPECT_FALSE(read(flash::CR) & flash::cr::OPTWRE);
}

// The flash array behind the interface: 512 KiB, erased.
class FlashProgrammingTest : public FlashInterfaceTest {
 public:
  FlashProgrammingTest() : array(flash::kArraySize, 0xFF) {
    flash.connect_scheduler(scheduler);
    flash.connect_array({[this](std::uint32_t a, std::uint32_t n) {
                           const auto at = array.begin() + (a - flash::kArrayBase);
                           return std::vector<std::uint8_t>(at, at + n);
                         },
                         [this](std::uint32_t a, std::span<const std::uint8_t> b) {
                           std::copy(b.begin(), b.end(), array.begin() + (a - flash::kArrayBase));
                         }});
  }
  void unlock() {
    write(flash::KEYR, flash::kKey1);
    write(flash::KEYR, flash::kKey2);
  }
  std::uint16_t half(std::uint32_t address) const {
    const std::size_t i = address - flash::kArrayBase;
    return static_cast<std::uint16_t>(array[i] | array[i + 1] << 8);
  }
  void wait(Picos t) { scheduler.advance_to(scheduler.now() + t); }

  std::vector<std::uint8_t> array;
};

constexpr std::uint32_t kPage1 = flash::kArrayBase + flash::kPageSize;

TEST_F(FlashProgrammingTest, HalfWordProgrammingSetsBusyThenEndOfOperation) {
  unlock();
  write(flash::CR, flash::cr::PG);
  EXPECT_TRUE(flash.store(kPage1, 2, 0x1234));
  EXPECT_EQ(half(kPage1), 0x1234);
  EXPECT_EQ(read(flash::SR), flash::sr::BSY);
  wait(flash::kProgramTime - 1);
  EXPECT_EQ(read(flash::SR), flash::sr::BSY) << "busy for the whole programming time";
  wait(1);
  EXPECT_EQ(read(flash::SR), flash::sr::EOP);
  write(flash::SR, flash::sr::EOP);  // cleared by writing one
  EXPECT_EQ(read(flash::SR), 0u);
  EXPECT_TRUE(flash.store(kPage1, 2, 0x0000)) << "zero may be written over anything";
  wait(flash::kProgramTime);
  EXPECT_EQ(half(kPage1), 0x0000);
  EXPECT_EQ(read(flash::SR) & flash::sr::PGERR, 0u);
}

// What the controller refuses, case by case.
struct Refusal {
  const char* name;
  std::function<void(FlashProgrammingTest&)> steps;
  std::uint32_t status;     // FLASH_SR afterwards
  std::uint16_t at_page1;   // the first half-word of page 1 afterwards
  bool stays_locked;
};

TEST_F(FlashProgrammingTest, RefusalsTable) {
  const std::vector<Refusal> cases{
      {"programming while locked: no PG, the store is a bus error",
       [](FlashProgrammingTest& t) {
         t.write(flash::CR, flash::cr::PG);
         EXPECT_FALSE(t.flash.store(kPage1, 2, 0x1234));
       },
       0, 0xFFFF, true},
      {"a wrong key locks until reset",
       [](FlashProgrammingTest& t) {
         t.write(flash::KEYR, flash::kKey2);
         t.unlock();
         t.write(flash::CR, flash::cr::PG);
         EXPECT_FALSE(t.flash.store(kPage1, 2, 0x1234));
       },
       0, 0xFFFF, true},
      {"a half-word that is not erased: PGERR, nothing written",
       [](FlashProgrammingTest& t) {
         t.unlock();
         t.write(flash::CR, flash::cr::PG);
         t.flash.store(kPage1, 2, 0x1234);
         t.wait(flash::kProgramTime);
         t.write(flash::SR, flash::sr::EOP);
         EXPECT_TRUE(t.flash.store(kPage1, 2, 0x4321));
       },
       flash::sr::PGERR, 0x1234, false},
      {"a word store with PG: a bus error",
       [](FlashProgrammingTest& t) {
         t.unlock();
         t.write(flash::CR, flash::cr::PG);
         EXPECT_FALSE(t.flash.store(kPage1, 4, 0x12345678));
       },
       0, 0xFFFF, false},
      {"erase while busy: the second start is refused",
       [](FlashProgrammingTest& t) {
         t.unlock();
         t.write(flash::CR, flash::cr::PG);
         t.flash.store(kPage1, 2, 0x1234);
         t.wait(flash::kProgramTime);
         t.write(flash::SR, flash::sr::EOP);
         t.write(flash::CR, flash::cr::MER);
         t.write(flash::CR, flash::cr::MER | flash::cr::STRT);  // mass erase: busy for 30 ms
         t.write(flash::CR, flash::cr::PER);                    // refused while busy
         t.write(flash::AR, kPage1);
         t.write(flash::CR, flash::cr::PER | flash::cr::STRT);
         EXPECT_EQ(t.read(flash::CR), flash::cr::MER);
         t.wait(flash::kEraseTime);
       },
       flash::sr::EOP, 0xFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flash.reset();
    std::fill(array.begin(), array.end(), 0xFF);
    c.steps(*this);
    EXPECT_EQ(read(flash::SR), c.status);
    EXPECT_EQ(half(kPage1), c.at_page1);
    EXPECT_EQ(flash.control_locked(), c.stays_locked);
  }
}

TEST_F(FlashProgrammingTest, PageEraseClearsOnlyItsPage) {
  std::fill(array.begin(), array.end(), 0x00);
  unlock();
  write(flash::CR, flash::cr::PER);
  write(flash::AR, kPage1 + 0x10);  // any address in the page
  write(flash::CR, flash::cr::PER | flash::cr::STRT);
  EXPECT_EQ(read(flash::SR), flash::sr::BSY);
  wait(flash::kEraseTime);
  EXPECT_EQ(read(flash::SR), flash::sr::EOP);
  EXPECT_EQ(half(kPage1), 0xFFFF);
  EXPECT_EQ(half(kPage1 + flash::kPageSize - 2), 0xFFFF);
  EXPECT_EQ(half(kPage1 - 2), 0x0000);
  EXPECT_EQ(half(kPage1 + flash::kPageSize), 0x0000);
}

}  // namespace
