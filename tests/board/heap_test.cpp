// _sbrk of the real image: the heap starts at _end, may grow up to the stack reserve and
// no further, and a refusal sets the C library's errno and moves nothing. A running
// system never grows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

constexpr std::uint32_t kRefused = 0xFFFF'FFFFu;  // (void*)-1
constexpr std::uint32_t kEnomem = 12;
constexpr std::uint32_t kStackLimit = 0x2000'FC00u;  // _estack - _Min_Stack_Size

class HeapGrowth : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = board_in_main_cycle();
    ASSERT_TRUE(board_) << "start-up never reached the main cycle";
  }
  std::uint32_t heap_end() const { return read_symbol(*board_, "__sbrk_heap_end"); }
  // newlib keeps errno in the current reentrancy record; __errno() says where.
  std::uint32_t errno_address() {
    const auto a = board_->call("__errno", {}, ms(1));
    if (!a) throw std::runtime_error("__errno did not return");
    return *a;
  }

  std::unique_ptr<Board> board_;
};

TEST_F(HeapGrowth, RunningSystemNeverGrowsIt) {
  // A few passes of the main cycle, watched for any call of the allocator.
  const auto r = board_->run_until([&] { return heap_end() != 0; }, ms(200), ms(1));
  EXPECT_EQ(r.reason, board::RunResult::Reason::TimeReached) << "__sbrk_heap_end became " << heap_end();
}

struct SbrkStep {
  const char* what;
  std::uint32_t beyond_limit;  // bytes the request asks for past the limit
  bool granted;
};

TEST_F(HeapGrowth, GrowsUpToTheStackReserveAndNoFurther) {
  Board& b = *board_;
  const std::uint32_t end = address_of(b, "_end");
  ASSERT_EQ(kStackLimit, address_of(b, "_estack") - address_of(b, "_Min_Stack_Size"));
  const std::uint32_t errno_at = errno_address();

  // The first call starts the heap at _end.
  ASSERT_EQ(heap_end(), 0u);
  EXPECT_EQ(b.call("_sbrk", {0}, ms(1)), end);
  EXPECT_EQ(heap_end(), end);

  // Each request is the room left up to the limit, plus what it asks for beyond it.
  const SbrkStep kSteps[] = {
      {"one byte past the limit", 1, false},
      {"a smaller request, reaching the limit exactly", 0, true},
      {"one byte past the limit, from the limit", 1, false},
      {"nothing, at the limit", 0, true},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.what);
    const std::uint32_t before = heap_end();
    const std::uint32_t incr = kStackLimit - before + s.beyond_limit;
    b.write32(errno_at, 0);

    const auto result = b.call("_sbrk", {incr}, ms(1));
    ASSERT_TRUE(result.has_value()) << "_sbrk did not return";
    if (s.granted) {
      EXPECT_EQ(*result, before);
      EXPECT_EQ(heap_end(), before + incr);
      EXPECT_EQ(b.read32(errno_at), 0u);
    } else {
      EXPECT_EQ(*result, kRefused);
      EXPECT_EQ(heap_end(), before) << "a refusal moved the heap end";
      EXPECT_EQ(b.read32(errno_at), kEnomem);
    }
  }
  EXPECT_EQ(heap_end(), kStackLimit);
}

TEST(HeapGrowthStart, FirstRequestStartsAtTheEndOfStaticData) {
  constexpr std::uint32_t kRequest = 16;
  auto b = load_board();
  ASSERT_TRUE(run_to_function(*b, "main", ms(5)));
  const std::uint32_t end = address_of(*b, "_end");
  EXPECT_EQ(b->call("_sbrk", {kRequest}, ms(1)), end);
  EXPECT_EQ(read_symbol(*b, "__sbrk_heap_end"), end + kRequest);
  EXPECT_EQ(b->call("_sbrk", {kRequest}, ms(1)), end + kRequest);
}

}  // namespace
}  // namespace torval::test::runtime
