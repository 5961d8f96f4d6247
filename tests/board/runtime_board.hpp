// Shared helpers for the runtime-foundation tests (reset path, clocks, timebase, traps,
// heap): the real image on a strict virtual board, stopped at well-defined points.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board/board.hpp"
#include "chip/stm32f303_core.hpp"
#include "cpu/cortex_m4.hpp"
#include "cpu/elf_image.hpp"
#include "support/firmware_board.hpp"

namespace torval::test::runtime {

using namespace torval::sim;
using torval::sim::board::Board;
using torval::sim::board::BoardSettings;

inline constexpr std::uint32_t kFlashBase = 0x0800'0000u;
inline constexpr std::uint32_t kSramBase = 0x2000'0000u;
inline constexpr std::uint32_t kSramTop = 0x2001'0000u;
inline constexpr std::uint32_t kThumbBit = 1u;
inline constexpr std::uint64_t kResetClockHz = 8'000'000;
inline constexpr std::uint64_t kCoreClockHz = 64'000'000;
inline constexpr Picos kTick = ms(1);

using test::kBanner;
using test::kBootTimeout;

// Registers the tests observe on the bus.
namespace reg {
inline constexpr std::uint32_t kCpacr = 0xE000'ED88u;
inline constexpr std::uint32_t kIcsr = 0xE000'ED04u;
inline constexpr std::uint32_t kSystRvr = 0xE000'E014u;
inline constexpr std::uint32_t kNvicIser = 0xE000'E100u;
inline constexpr std::uint32_t kNvicStir = 0xE000'EF00u;
inline constexpr std::uint32_t kFlashAcr = 0x4002'2000u;
inline constexpr std::uint32_t kRccCr = 0x4002'1000u;
inline constexpr std::uint32_t kRccCfgr = 0x4002'1004u;
inline constexpr std::uint32_t kGpioFirst = 0x4800'0000u;
inline constexpr std::uint32_t kGpioEnd = 0x4800'1800u;  // GPIOA..GPIOF

inline constexpr std::uint32_t kCpacrFpuFull = 0x00F0'0000u;  // CP10, CP11 full access
inline constexpr std::uint32_t kAcrLatency = 0x7u;
inline constexpr std::uint32_t kCfgrSw = 0x3u;
inline constexpr std::uint32_t kCfgrSwPll = 0x2u;
inline constexpr std::uint32_t kCrPllOn = 1u << 24;
inline constexpr std::uint32_t kIcsrPendSvSet = 1u << 28;
}  // namespace reg

inline BoardSettings strict_settings(bool fast_forward = true) {
  BoardSettings s;
  s.strict = true;
  s.fast_forward = fast_forward;
  return s;
}

inline std::unique_ptr<Board> load_board(const BoardSettings& settings = strict_settings()) {
  return Board::load(TORVAL_FIRMWARE_ELF, settings);
}

// The image's own symbol table, for sizes the board facade does not give.
inline const cpu::ElfImage& image() {
  static const cpu::ElfImage elf = cpu::ElfImage::load(TORVAL_FIRMWARE_ELF, chip::kStm32f303Core.memory);
  return elf;
}

inline std::uint32_t address_of(const Board& b, std::string_view name) {
  const auto a = b.symbol(name);
  if (!a) throw std::invalid_argument("the image has no symbol " + std::string(name));
  return *a & ~kThumbBit;
}

inline std::uint32_t size_of(std::string_view name) {
  const cpu::Symbol* s = image().find(name);
  if (!s) throw std::invalid_argument("the image has no symbol " + std::string(name));
  return s->size;
}

inline std::uint32_t read_symbol(const Board& b, std::string_view name) { return b.read32(address_of(b, name)); }

// Places machine code in the free SRAM above the static data (the heap is never used) and
// returns its address.
inline std::uint32_t place_code(Board& b, std::span<const std::uint8_t> code) {
  constexpr std::uint32_t kPastStaticData = 0x100;
  const std::uint32_t at = address_of(b, "_end") + kPastStaticData;
  b.core().write_bytes(at, code);
  return at;
}

// Runs block by block until the core is about to execute the first instruction of
// `function`, which a call always starts a block with. Slices of one reset-clock cycle end
// at every block boundary as long as the core runs at the reset clock: for use before the
// clock is raised.
inline bool run_to_function(Board& b, std::string_view function, Picos timeout) {
  const std::uint32_t entry = address_of(b, function);
  const auto r = b.run_until([&] { return (b.core().pc() & ~kThumbBit) == entry; }, timeout,
                             period_of(kResetClockHz));
  return r.reason == board::RunResult::Reason::ConditionMet;
}

// Start-up is over and the main cycle has begun once the banner has been sent.
inline bool run_to_main_cycle(Board& b, Picos timeout = kBootTimeout) {
  const auto r = b.run_until([&] { return b.console().find(kBanner) != std::string::npos; }, timeout);
  return r.reason == board::RunResult::Reason::ConditionMet;
}

// A strict board that has gone through start-up; null if it never got there.
inline std::unique_ptr<Board> board_in_main_cycle() {
  auto b = load_board();
  return run_to_main_cycle(*b) ? std::move(b) : nullptr;
}

// One strict board brought through start-up into the main cycle for a whole suite; each case
// gets it restored to that instant, whatever the cases before it ran. `Suite` is the suite's
// own class, so that each has its own board. `before_boot` attaches observers first (they see
// start-up; what they record is not restored).
template <class Suite>
class BootedBoardSuite : public ::testing::Test {
 protected:
  static void boot(const std::function<void(Board&)>& before_boot = {}) {
    board_ = load_board().release();
    if (before_boot) before_boot(*board_);
    booted_ = run_to_main_cycle(*board_);
    if (booted_) at_main_cycle_ = board_->snapshot();
  }
  static void SetUpTestSuite() { boot(); }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
    at_main_cycle_ = {};
  }
  void SetUp() override {
    ASSERT_TRUE(booted_) << "start-up never reached the main cycle";
    board_->restore(at_main_cycle_);
  }

  static inline Board* board_ = nullptr;
  static inline bool booted_ = false;
  static inline Board::Snapshot at_main_cycle_;
};

// Stops in thread mode right after the millisecond tick advanced, so that a host-made call
// starts at a known phase of the tick and can itself be interrupted by it.
inline bool run_to_tick_edge(Board& b, Picos resolution = us(1)) {
  const std::uint32_t start = read_symbol(b, "uwTick");
  const auto r = b.run_until([&] { return read_symbol(b, "uwTick") != start && b.core().current_exception() == 0; },
                             2 * kTick, resolution);
  return r.reason == board::RunResult::Reason::ConditionMet;
}

}  // namespace torval::test::runtime
