#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bus.hpp"
#include "core/time.hpp"

using namespace torval::sim;

namespace {

constexpr std::uint32_t kBase = 0x4000'0000;
constexpr std::uint32_t kCtrl = 0x0;
constexpr std::uint32_t kStatus = 0x4;
constexpr std::uint32_t kData = 0x8;
constexpr std::uint32_t kPins = 0xC;

// A small peripheral with one field of each kind: CTRL holds an enable, a setting locked
// while it is on and an unmodelled mode bit; STATUS holds one flag per access mode.
class Fields : public RegisterBlock {
 public:
  Fields() : RegisterBlock("DEV") {
    add(kCtrl, "CTRL", 0,
        {
            {.name = "EN", .position = 0, .on_change = [this](std::uint32_t b, std::uint32_t a) {
               changes.emplace_back(b, a);
             }},
            {.name = "MODE", .position = 4, .width = 3, .locked_while = &enabled_},
            {.name = "DMA", .position = 8, .not_modelled = true},
        });
    add(kStatus, "STATUS", 0x00FF'FF00,
        {
            {.name = "RO", .position = 8, .width = 4, .access = Access::ReadOnly},
            {.name = "W1C", .position = 12, .width = 4, .access = Access::WriteOneToClear},
            {.name = "W0C", .position = 16, .width = 4, .access = Access::WriteZeroToClear},
            {.name = "RC", .position = 20, .width = 4, .access = Access::ReadToClear},
            {.name = "SET", .position = 24, .width = 4, .access = Access::SetOnly},
            {.name = "RW", .position = 28, .width = 4},
        });
    add(kData, "DATA", 0, {{.name = "D", .position = 0, .width = 8}});
    add(kPins, "PINS", 0,
        {{.name = "P0", .position = 0, .width = 4, .locked_while = &pins_},
         {.name = "P1", .position = 4, .width = 4, .locked_while = &pins_}});
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;
  std::uint32_t locked_pins = 0;  // bits of PINS held

 private:
  Lock enabled_{[this] { return (peek(kCtrl) & 1u) != 0; }, "MODE written while EN=1: the change is ignored"};
  Lock pins_{[this] { return locked_pins != 0; }, "", [](std::uint32_t refused) { return "PINS " + std::to_string(refused); },
             [this] { return locked_pins; }};
};

struct Rig {
  Scheduler clock;
  Bus bus{clock};
  Fields dev;
  Rig() { bus.map(kBase, 0x400, dev); }
};

}  // namespace

TEST(RegisterFields, EachAccessModeStoresWhatTheManualSays) {
  struct Write {
    unsigned size;
    std::uint32_t offset;  // within STATUS
    std::uint32_t value;
  };
  // Ones on W0C, zeros elsewhere: a write that by itself changes nothing.
  constexpr std::uint32_t kNeutral = 0x000F'0000;
  struct Case {
    const char* what;
    std::vector<Write> writes;
    std::uint32_t after;  // STATUS afterwards (reset 0x00FFFF00)
  };
  const std::vector<Case> cases = {
      {"read-only ignores writes", {{4, 0, kNeutral}}, 0x00FF'FF00},
      {"write-one-to-clear clears the ones only", {{4, 0, kNeutral | 0x5000}}, 0x00FF'AF00},
      {"write-zero-to-clear clears the zeros only", {{4, 0, 0x000A'0000}}, 0x00FA'FF00},
      {"read-to-clear is not cleared by writing", {{4, 0, kNeutral}}, 0x00FF'FF00},
      {"set-only sets the ones and keeps what is set", {{4, 0, kNeutral | 0x0500'0000}, {4, 0, kNeutral | 0x0A00'0000}, {4, 0, kNeutral}}, 0x0FFF'FF00},
      {"read-write stores ones and zeros", {{4, 0, kNeutral | 0xA000'0000}, {4, 0, kNeutral | 0x5000'0000}}, 0x50FF'FF00},
      {"a byte write touches its lane only", {{1, 1, 0xF0}}, 0x00FF'0F00},
      {"a half-word write on the upper lanes", {{2, 2, 0x0F00}}, 0x0FF0'FF00},
  };
  for (const auto& c : cases) {
    Rig rig;
    for (const Write& w : c.writes) rig.bus.write(kBase + kStatus + w.offset, w.size, w.value);
    EXPECT_EQ(rig.dev.peek(kStatus), c.after) << c.what;
    EXPECT_TRUE(rig.bus.violations().empty()) << c.what;
    EXPECT_TRUE(rig.bus.bad_accesses().empty()) << c.what;
  }
}

TEST(RegisterFields, ReadToClearClearsTheLanesReadAndSaysTheReadWasNotPure) {
  Rig rig;
  EXPECT_EQ(rig.bus.read(kBase + kStatus + 3, 1), 0x00u) << "a lane without the field clears nothing";
  EXPECT_EQ(rig.dev.peek(kStatus) & 0x00F0'0000u, 0x00F0'0000u);
  std::uint32_t seen = 0;
  ASSERT_TRUE(rig.dev.peek(kStatus, 4, seen));
  EXPECT_EQ(seen & 0x00F0'0000u, 0x00F0'0000u) << "a debugger's look clears nothing";
  rig.bus.take_unstable();
  EXPECT_EQ(rig.bus.read(kBase + kStatus, 4), 0x00FF'FF00u) << "the read returns the flags";
  EXPECT_TRUE(rig.bus.take_unstable());
  EXPECT_EQ(rig.dev.peek(kStatus), 0x000F'FF00u) << "and clears them";
  EXPECT_EQ(rig.bus.read(kBase + kStatus, 4), 0x000F'FF00u);
}

TEST(RegisterFields, ALockedFieldKeepsItsValueAndTheWriteIsRecordedOncePerWrite) {
  Rig rig;
  rig.bus.write(kBase + kCtrl, 4, 0x31);  // MODE may change with the enable off, in the same write as EN
  EXPECT_EQ(rig.dev.peek(kCtrl), 0x31u);
  EXPECT_TRUE(rig.bus.violations().empty());

  rig.bus.write(kBase + kCtrl, 4, 0x51);
  EXPECT_EQ(rig.dev.peek(kCtrl), 0x31u) << "MODE keeps its value while EN=1";
  ASSERT_EQ(rig.bus.violations().size(), 1u);
  EXPECT_EQ(rig.bus.violations()[0].device, "DEV");
  EXPECT_EQ(rig.bus.violations()[0].what, "MODE written while EN=1: the change is ignored");

  rig.bus.write(kBase + kCtrl, 4, 0x31);
  EXPECT_EQ(rig.bus.violations().size(), 1u) << "writing back the same value is no change";
  rig.bus.write(kBase + kCtrl, 4, 0x50);
  EXPECT_EQ(rig.dev.peek(kCtrl), 0x30u) << "the enable itself is free; the lock looks at the state before";
  EXPECT_EQ(rig.bus.violations().size(), 2u);
  rig.bus.write(kBase + kCtrl, 4, 0x50);
  EXPECT_EQ(rig.dev.peek(kCtrl), 0x50u) << "free again once disabled";
  EXPECT_EQ(rig.bus.violations().size(), 2u);
}

TEST(RegisterFields, ALockHoldingSomeOfItsFieldsRefusesOnlyThoseAndNamesTheBitsRefused) {
  Rig rig;
  rig.dev.locked_pins = 0xF0;  // P1 only
  rig.bus.write(kBase + kPins, 4, 0x35);
  EXPECT_EQ(rig.dev.peek(kPins), 0x05u) << "P0 is free, P1 keeps its value";
  ASSERT_EQ(rig.bus.violations().size(), 1u);
  EXPECT_EQ(rig.bus.violations()[0].what, "PINS 48");
  rig.bus.write(kBase + kPins, 4, 0x07);
  EXPECT_EQ(rig.dev.peek(kPins), 0x07u);
  EXPECT_EQ(rig.bus.violations().size(), 1u) << "a change of free bits only is no violation";
}

TEST(RegisterFields, ANotModelledFieldSetIsLoggedWhereTheFirmwareSetIt) {
  Rig rig;
  bool stopped = false;
  rig.bus.set_strict(true);
  rig.bus.on_stop_request([&](const BadAccess&) { stopped = true; });
  rig.bus.write(kBase + kCtrl, 4, 0x000);
  EXPECT_TRUE(rig.bus.bad_accesses().empty()) << "clearing it asks for nothing";
  rig.bus.write(kBase + kCtrl + 1, 1, 0x01);
  ASSERT_EQ(rig.bus.bad_accesses().size(), 1u);
  const BadAccess& a = rig.bus.bad_accesses()[0];
  EXPECT_EQ(a.address, kBase + kCtrl + 1);
  EXPECT_EQ(a.size, 1u);
  EXPECT_TRUE(a.write);
  EXPECT_EQ(a.value, 0x01u);
  EXPECT_EQ(a.device, "DEV");
  EXPECT_EQ(a.what, "CTRL.DMA set: not modelled");
  EXPECT_TRUE(stopped) << "strict mode stops there, as on an unimplemented register";
  EXPECT_EQ(rig.dev.peek(kCtrl), 0x100u) << "the bit is stored all the same";
}

TEST(RegisterFields, AnActionRunsOnlyWhenItsFieldChanges) {
  Rig rig;
  const std::vector<std::uint32_t> writes = {0x0, 0x1, 0x1, 0x11, 0x0, 0x100, 0x1};
  for (const std::uint32_t w : writes) rig.bus.write(kBase + kCtrl, 4, w);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 1}, {1, 0}, {0, 1}};
  EXPECT_EQ(rig.dev.changes, expected);
}

TEST(RegisterFields, BitsOutsideEveryFieldReadZeroAndOverlapsAreRefused) {
  Rig rig;
  rig.bus.write(kBase + kData, 4, 0xFFFF'FFFF);
  EXPECT_EQ(rig.bus.read(kBase + kData, 4), 0xFFu);
  EXPECT_THROW((FieldRules{{.name = "A", .position = 0, .width = 4}, {.name = "B", .position = 3}}), std::logic_error);
  EXPECT_THROW((FieldRules{{.name = "C", .position = 30, .width = 3}}), std::logic_error);
}
