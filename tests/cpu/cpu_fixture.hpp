// A core on a bare bus, running one of the test images, with a probe register that records
// what the program writes to it and when.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/time.hpp"
#include "cpu/cortex_m4.hpp"
#include "cpu/elf_image.hpp"
#include "chip/stm32f303_core.hpp"

namespace torval::sim::cpu::testing {

inline std::string image_path(const std::string& name) { return std::string(TORVAL_CPU_IMAGE_DIR) + "/" + name; }

struct ProbeWrite {
  Picos time;
  std::uint32_t value;
  bool operator==(const ProbeWrite&) const = default;
};

// 0x40000000: each write is recorded; reads return `read_value`.
class Probe : public Device {
 public:
  static constexpr std::uint32_t kBase = 0x4000'0000u;
  static constexpr std::uint32_t kSize = 0x100;
  std::string name() const override { return "probe"; }
  bool read(std::uint32_t offset, unsigned, std::uint32_t& value) override {
    if (offset != 0) return false;
    value = read_value;
    return true;
  }
  bool write(std::uint32_t offset, unsigned, std::uint32_t value) override {
    if (offset != 0) return false;
    writes.push_back({bus_->now(), value});
    return true;
  }
  std::vector<ProbeWrite> writes;
  std::uint32_t read_value = 0;
};

// A core with the probe on its bus and a scheduler of its own, for tests that run several
// side by side (fast-forward against exact).
struct ProbedCore {
  explicit ProbedCore(bool fast_forward) {
    bus.map(Probe::kBase, Probe::kSize, probe);
    core.set_fast_forward(fast_forward);
  }
  Scheduler scheduler;
  Bus bus{scheduler};
  Probe probe;
  CortexM4 core{scheduler, bus, chip::kStm32f303Core};
};

class CpuFixture : public ::testing::Test {
 protected:
  void load(const std::string& image_name) {
    image = std::make_unique<ElfImage>(ElfImage::load(image_path(image_name), chip::kStm32f303Core.memory));
    cpu.load(*image);
  }
  std::uint32_t symbol(const std::string& name) const {
    const auto address = image->address_of(name);
    EXPECT_TRUE(address.has_value()) << "no symbol " << name;
    return address.value_or(0);
  }
  std::uint32_t variable(const std::string& name) const { return cpu.read32(symbol(name)); }
  void set_variable(const std::string& name, std::uint32_t value) { cpu.write32(symbol(name), value); }

  Scheduler scheduler;
  Bus bus{scheduler};
  Probe probe;
  CortexM4 cpu{scheduler, bus, chip::kStm32f303Core};
  std::unique_ptr<ElfImage> image;

  CpuFixture() { bus.map(Probe::kBase, Probe::kSize, probe); }
};

}  // namespace torval::sim::cpu::testing
