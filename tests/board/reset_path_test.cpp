// The reset path of the real image: what static memory holds when `main` is entered, and
// the order of its steps (FPU access before the data copy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

// SRAM wakes up holding whatever it holds; a pattern stands in for that, so a word the
// reset path forgets to copy or clear shows.
constexpr std::uint8_t kPowerOnGarbage = 0xA5;

std::uint64_t little_endian(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

bool all_equal(const std::vector<std::uint8_t>& bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

struct CpacrWrite {
  std::uint32_t value;
  std::uint32_t pc;
  std::vector<std::uint8_t> data_then;  // .data as it stood at that moment
};

// One board, stopped on the first instruction of `main`; the cases only look at it.
class ResetPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reached_main_ = false;
    board_ = load_board().release();
    Board& b = *board_;
    const std::vector<std::uint8_t> garbage(kSramTop - kSramBase, kPowerOnGarbage);
    b.core().write_bytes(kSramBase, garbage);

    const std::uint32_t sdata = address_of(b, "_sdata");
    const std::uint32_t edata = address_of(b, "_edata");
    b.bus().watch([&b, sdata, edata](const Bus::Access& a) {
      if (!reached_main_) accesses_.push_back(a);
      if (a.write && a.address == reg::kCpacr)
        cpacr_writes_.push_back({a.value, a.pc, b.read_bytes(sdata, edata - sdata)});
    });
    reached_main_ = run_to_function(b, "main", ms(5));
  }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
    cpacr_writes_.clear();
    accesses_.clear();
  }
  void SetUp() override { ASSERT_TRUE(reached_main_) << "the reset path never entered main"; }

  static std::vector<std::uint8_t> bytes_of(std::string_view name) {
    return board_->read_bytes(address_of(*board_, name), size_of(name));
  }

  static inline Board* board_ = nullptr;
  static inline bool reached_main_ = false;
  static inline std::vector<CpacrWrite> cpacr_writes_;
  static inline std::vector<Bus::Access> accesses_;  // every register access before main
};

struct StartValue {
  const char* symbol;
  std::uint32_t value;
};

TEST_F(ResetPath, InitialisedDataHoldsItsStartValues) {
  constexpr StartValue kValues[] = {
      {"SystemCoreClock", 8'000'000},
      {"uwTickFreq", 1},
      {"uwTickPrio", 16},
  };
  for (const auto& v : kValues) EXPECT_EQ(little_endian(bytes_of(v.symbol)), v.value) << v.symbol;

  const std::vector<std::uint8_t> kGlyphs = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // blank
      0x04, 0x0E, 0x1F, 0x00, 0x00, 0x1F, 0x0E, 0x04,  // up/down arrow
      0x00, 0x01, 0x03, 0x07, 0x0F, 0x07, 0x03, 0x01,  // speaker cone
      0x00, 0x02, 0x09, 0x05, 0x15, 0x05, 0x09, 0x02,  // sound waves
      0x00, 0x01, 0x02, 0x02, 0x04, 0x14, 0x08, 0x00,  // tick
      0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00,  // cross
      0x0E, 0x0E, 0x04, 0x0E, 0x15, 0x04, 0x0A, 0x0A,  // person
      0x00, 0x04, 0x0E, 0x0E, 0x0E, 0x1F, 0x04, 0x00,  // bell
  };
  EXPECT_EQ(bytes_of("Custom_Char5x8"), kGlyphs);
}

TEST_F(ResetPath, WholeDataSectionIsACopyOfItsLoadImage) {
  // Covers the C library's own start-up data too, and the last word of the section.
  const Board& b = *board_;
  const std::uint32_t sdata = address_of(b, "_sdata");
  const std::uint32_t length = address_of(b, "_edata") - sdata;
  ASSERT_GT(length, 0u);
  EXPECT_EQ(b.read_bytes(sdata, length), b.read_bytes(address_of(b, "_sidata"), length));
}

TEST_F(ResetPath, ZeroInitialisedDataReadsZero) {
  for (const char* name : {"hadc2", "hadc3", "hspi1", "htim1", "huart2", "uwTick", "__sbrk_heap_end", "buffer"}) {
    const auto bytes = bytes_of(name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(all_equal(bytes, 0)) << name;
  }
  const Board& b = *board_;
  const std::uint32_t sbss = address_of(b, "_sbss");
  EXPECT_TRUE(all_equal(b.read_bytes(sbss, address_of(b, "_ebss") - sbss), 0)) << "somewhere in .bss";
}

TEST_F(ResetPath, HeapReserveIsLeftUntouched) {
  const Board& b = *board_;
  EXPECT_TRUE(all_equal(b.read_bytes(address_of(b, "_end"), address_of(b, "_Min_Heap_Size")), kPowerOnGarbage));
}

TEST_F(ResetPath, MainRunsOnTheMainStackFromTheTopOfSram) {
  const auto& core = board_->core();
  EXPECT_EQ(core.reg(cpu::Reg::Msp), address_of(*board_, "_estack"));
  EXPECT_EQ(core.sp(), core.reg(cpu::Reg::Msp));
  constexpr std::uint32_t kControlSpsel = 1u << 1;  // set: thread mode on the process stack
  EXPECT_EQ(core.reg(cpu::Reg::Control) & kControlSpsel, 0u);
  EXPECT_EQ(core.current_exception(), 0u) << "main runs in thread mode";
  EXPECT_FALSE(core.primask()) << "the reset path leaves interrupts unmasked";
}

TEST_F(ResetPath, FpuAccessIsGrantedBeforeTheDataCopy) {
  ASSERT_EQ(cpacr_writes_.size(), 1u) << "CPACR is written once, by SystemInit";
  const CpacrWrite& w = cpacr_writes_.front();
  EXPECT_EQ(w.value & reg::kCpacrFpuFull, reg::kCpacrFpuFull);
  EXPECT_EQ(board_->symbol_at(w.pc), "SystemInit");
  EXPECT_TRUE(all_equal(w.data_then, kPowerOnGarbage)) << "a .data word was copied before the FPU was enabled";
}

TEST_F(ResetPath, NothingButTheFpuIsSetUpBeforeMain) {
  // No clock set-up, no relocation of the vector table: CPACR is the only register touched.
  for (const auto& a : accesses_)
    EXPECT_EQ(a.address, reg::kCpacr) << (a.write ? "write to " : "read of ") << cpu::hex32(a.address) << " at "
                                      << board_->symbol_at(a.pc);
  constexpr std::uint32_t kVtor = 0xE000'ED08u;
  EXPECT_EQ(board_->bus().read(kVtor, 4), 0u);
}

TEST(ResetPathEnd, ReturnFromMainSpinsInLoopForever) {
  // main does not return; should it, the reset path must not run off into whatever follows.
  constexpr std::uint8_t kReturn[] = {0x70, 0x47};  // bx lr, patched over main's entry
  auto b = load_board();
  b->core().write_bytes(address_of(*b, "main"), kReturn);
  ASSERT_EQ(b->run_for(ms(5)).reason, board::RunResult::Reason::Halted);
  const auto h = b->halt();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->kind, board::Halt::Kind::MainReturned) << h->why;
  EXPECT_EQ(b->symbol_at(h->pc), "Reset_Handler");
  EXPECT_FALSE(h->interrupts_masked);
}

}  // namespace
}  // namespace torval::test::runtime
