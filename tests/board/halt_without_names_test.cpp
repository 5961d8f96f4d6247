// Halts are found from the core's state, not from symbol names: the same image with its
// symbols stripped halts at the same place, for the same reason, and only the names that
// say where are missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "chip/stm32f303_core.hpp"
#include "cpu/elf_image.hpp"

namespace torval::sim::board {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFlashBase = 0x0800'0000u;
// Near the end of the 512 KB flash, far beyond the image: erased.
constexpr std::uint32_t kErasedFlash = 0x0807'FF00u;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A copy of `image` whose reset vector points into erased flash.
std::string with_reset_vector_in_erased_flash(const std::string& image, const std::string& name) {
  Bytes file = read_file(image);
  const std::uint32_t phoff = get32(file, 28);
  const std::uint32_t phentsize = file.at(42) | file.at(43) << 8;
  const std::uint32_t phnum = file.at(44) | file.at(45) << 8;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + std::size_t{i} * phentsize;
    if (get32(file, at + 12) == kFlashBase) put32(file, get32(file, at + 4) + 4, kErasedFlash | 1u);
  }
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                               static_cast<std::streamsize>(file.size()));
  return path;
}

struct Case {
  const char* name;
  bool stripped;
  std::function<std::string(const std::string& image)> prepare;  // the image file to load
  std::optional<Fault> fault;
  Halt::Kind kind;
  const char* trap;  // the symbol (in the image with names) of the code the core spins in
  const char* why;   // part of the reason
};

const auto as_built = [](const std::string& image) { return image; };
const auto erased_reset = [](const std::string& image) {
  return with_reset_vector_in_erased_flash(image, std::filesystem::path(image).filename().string() + ".erased-reset");
};

class HaltWithoutNames : public ::testing::TestWithParam<Case> {};

TEST_P(HaltWithoutNames, IsFoundFromTheCoreState) {
  const Case& c = GetParam();
  const std::string image = c.prepare(c.stripped ? TORVAL_STRIPPED_ELF : TORVAL_FIRMWARE_ELF);
  const auto named = cpu::ElfImage::load(TORVAL_FIRMWARE_ELF, chip::kStm32f303Core.memory);
  const std::uint32_t trap = named.address_of(c.trap).value();
  const cpu::Symbol& trap_symbol = *named.find(c.trap);

  auto b = Board::load(image);
  if (c.fault) b->inject(*c.fault);
  const RunResult r = b->run_for(seconds(6));
  EXPECT_EQ(r.reason, RunResult::Reason::Halted);
  // A wait that nothing ends is found as it is proven, not when the run would have ended anyway.
  if (c.kind == Halt::Kind::Stuck) EXPECT_LT(r.time, seconds(6));
  const auto halt = b->halt();
  ASSERT_TRUE(halt.has_value()) << "no halt; the core is at " << b->where();
  EXPECT_EQ(halt->kind, c.kind) << to_string(halt->kind) << ": " << halt->why;
  EXPECT_GE(halt->pc, trap);
  EXPECT_LT(halt->pc, trap + std::max<std::uint32_t>(trap_symbol.size, 2));
  EXPECT_NE(halt->why.find(c.why), std::string::npos) << halt->why;
  // Names say where, when there are names.
  EXPECT_EQ(halt->where.rfind(c.stripped ? "0x08" : c.trap, 0), 0u) << halt->where;
}

INSTANTIATE_TEST_SUITE_P(
    Images, HaltWithoutNames,
    ::testing::Values(
        Case{"pll_fault_stripped", true, as_built, Fault::PllNeverLocks, Halt::Kind::Stuck, "Error_Handler",
             "with interrupts masked"},
        Case{"pll_fault_named", false, as_built, Fault::PllNeverLocks, Halt::Kind::ErrorHandler, "Error_Handler",
             "with interrupts masked"},
        Case{"clock_switch_stuck_stripped", true, as_built, Fault::ClockSwitchStuck, Halt::Kind::Stuck,
             "Error_Handler", "with interrupts masked"},
        Case{"reset_into_erased_flash_stripped", true, erased_reset, std::nullopt, Halt::Kind::FaultHandler,
             "HardFault_Handler", "undefined instruction"},
        Case{"reset_into_erased_flash_named", false, erased_reset, std::nullopt, Halt::Kind::FaultHandler,
             "HardFault_Handler", "undefined instruction"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torval::sim::board
