#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/time.hpp"

using namespace torval::sim;

namespace {

// Answers every offset within its block with a value that names the device and the offset.
class Echo : public Device {
 public:
  Echo(std::string name, std::uint32_t tag) : name_(std::move(name)), tag_(tag) {}
  std::string name() const override { return name_; }
  bool read(std::uint32_t offset, unsigned, std::uint32_t& value) override {
    value = tag_ | offset;
    return true;
  }
  bool write(std::uint32_t offset, unsigned, std::uint32_t value) override {
    last_write = {offset, value};
    return true;
  }
  std::pair<std::uint32_t, std::uint32_t> last_write{};

 private:
  std::string name_;
  std::uint32_t tag_;
};

}  // namespace

// Blocks of every shape the boards map: small ones sharing a page, one spanning pages and a
// region boundary, neighbours with no gap, and holes between them.
TEST(Bus, EveryAddressReachesTheBlockThatHoldsItOrIsReportedAsUnmapped) {
  Scheduler clock;
  Bus bus(clock);
  Echo tiny_a("tiny_a", 0x1000'0000), tiny_b("tiny_b", 0x2000'0000), span("span", 0x3000'0000),
      left("left", 0x4000'0000), right("right", 0x5000'0000);
  bus.map(0xE000'E010, 0x10, tiny_b);  // mapped out of address order on purpose
  bus.map(0xE000'E008, 0x04, tiny_a);
  bus.map(0x400F'FC00, 0x800, span);  // crosses from one 1 MiB region into the next
  bus.map(0x4800'0000, 0x400, left);
  bus.map(0x4800'0400, 0x400, right);

  struct Case {
    std::uint32_t address;
    const Device* device;
    std::uint32_t value;
  };
  const std::vector<Case> cases = {
      {0xE000'E008, &tiny_a, 0x1000'0000}, {0xE000'E00B, &tiny_a, 0x1000'0003},
      {0xE000'E00C, nullptr, 0},           {0xE000'E010, &tiny_b, 0x2000'0000},
      {0xE000'E01F, &tiny_b, 0x2000'000F}, {0xE000'E020, nullptr, 0},
      {0xE000'E004, nullptr, 0},           {0x400F'FBFF, nullptr, 0},
      {0x400F'FC00, &span, 0x3000'0000},   {0x4010'0000, &span, 0x3000'0400},
      {0x4010'03FF, &span, 0x3000'07FF},   {0x4010'0400, nullptr, 0},
      {0x4800'03FF, &left, 0x4000'03FF},   {0x4800'0400, &right, 0x5000'0000},
      {0x4800'0800, nullptr, 0},           {0x0000'0000, nullptr, 0},
      {0xFFFF'FFFF, nullptr, 0},
  };
  std::size_t bad = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(bus.device_at(c.address), c.device);
    EXPECT_EQ(bus.read(c.address, 1), c.value);
    if (!c.device) ++bad;
    ASSERT_EQ(bus.bad_accesses().size(), bad);
    if (!c.device) EXPECT_EQ(bus.bad_accesses().back().address, c.address);
  }
  bus.write(0x4010'0010, 4, 77);
  EXPECT_EQ(span.last_write, std::make_pair(0x410u, 77u));

  Echo overlapping("overlapping", 0);
  EXPECT_THROW(bus.map(0x4800'03FC, 0x10, overlapping), std::logic_error);
}
