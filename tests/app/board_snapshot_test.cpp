// A board restored from a snapshot goes on exactly as the original did: the real image,
// snapshots taken at awkward instants (start-up, a UART character half sent, an SPI exchange
// under way, a key held, the LCD's enable strobe high), each restored and run to the same
// end under the same inputs, with every output compared byte for byte and time for time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "cpu/cortex_m4.hpp"
#include "support/firmware_board.hpp"
#include "support/summary_text.hpp"

namespace torval::test {
namespace {

using namespace torval::sim;
using sim::board::Board;

// Inputs at fixed virtual times, so that a run from any instant meets the same ones.
struct Input {
  Picos at;
  std::function<void(Board&)> apply;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> script = {
      {ms(1650), [](Board& b) { b.press_key('5'); }},
      {ms(1800), [](Board& b) { b.release_key('5'); }},
      {ms(1900), [](Board& b) { b.send_console("s"); }},
      {ms(2050), [](Board& b) { b.set_button(1, true); }},
      {ms(2150), [](Board& b) { b.set_button(1, false); }},
      {ms(2200), [](Board& b) { b.press_key('A'); }},
      {ms(2350), [](Board& b) { b.release_key('A'); }},
  };
  return script;
}

// Runs to `until`, applying the inputs due after now on the way.
void play(Board& b, Picos until, const std::vector<Input>& script = inputs()) {
  for (const Input& in : script) {
    if (in.at <= b.now() || in.at > until) continue;
    b.run_for(in.at - b.now());
    in.apply(b);
  }
  if (until > b.now()) b.run_for(until - b.now());
}

// Everything a run shows: the console byte by byte with its time, and the outputs at the end.
struct Record {
  struct Byte {
    std::uint64_t index;
    Picos time;
    std::uint8_t value;
    bool operator==(const Byte&) const = default;
  };
  std::vector<Byte> bytes;
  std::string summary;  // the --json summary without the instruction count
  std::vector<std::array<std::uint8_t, 8>> lcd_pixels;
  std::array<bool, 4> leds{};
  std::string led_bar;
  std::uint64_t pwm_edges = 0;
  Picos pwm_period = 0, pwm_high = 0;
  long stepper_position = 0;
  std::array<bool, 4> coils{};
  std::uint64_t events_run = 0;
};

void finish(const Board& b, Record& r) {
  r.summary = summary_without_instructions(b);
  r.lcd_pixels = b.lcd_pixels();
  r.leds = b.leds();
  r.led_bar = b.led_bar();
  const auto p = b.pwm();
  r.pwm_edges = p.edges;
  r.pwm_period = p.period;
  r.pwm_high = p.high_time;
  const auto m = b.stepper();
  r.stepper_position = m.position;
  r.coils = m.coils;
}

// The bytes of `all` after the first `from`.
std::vector<Record::Byte> after(const std::vector<Record::Byte>& all, std::uint64_t from) {
  std::vector<Record::Byte> out;
  for (const auto& b : all)
    if (b.index >= from) out.push_back(b);
  return out;
}

void expect_same_end(const Record& want, const Record& got, const std::string& instant) {
  EXPECT_EQ(got.summary, want.summary) << instant;
  EXPECT_EQ(got.lcd_pixels, want.lcd_pixels) << instant;
  EXPECT_EQ(got.leds, want.leds) << instant;
  EXPECT_EQ(got.led_bar, want.led_bar) << instant;
  EXPECT_EQ(got.pwm_edges, want.pwm_edges) << instant;
  EXPECT_EQ(got.pwm_period, want.pwm_period) << instant;
  EXPECT_EQ(got.pwm_high, want.pwm_high) << instant;
  EXPECT_EQ(got.stepper_position, want.stepper_position) << instant;
  EXPECT_EQ(got.coils, want.coils) << instant;
}

constexpr Picos kEnd = ms(2600);

class BoardSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = load_strict();
    board_->on_console_byte([this](std::uint8_t v) {
      record_.bytes.push_back({board_->console_bytes() - 1, board_->now(), v});
    });
  }

  // Runs (with the inputs) until `holds`, checked every microsecond, from `not_before` on
  // (inputs due meanwhile are not applied: the instants are found before them).
  void run_to(Picos not_before, const std::function<bool()>& holds) {
    play(*board_, not_before);
    ASSERT_TRUE(board_->run_until(holds, ms(150), us(1)).reason == sim::board::RunResult::Reason::ConditionMet);
    for (const Input& in : inputs())
      ASSERT_FALSE(in.at > not_before && in.at <= board_->now()) << "an input was passed over";
  }

  struct Instant {
    std::string name;
    Board::Snapshot snapshot;
    std::uint64_t console_bytes;
  };
  Instant take(std::string name) {
    std::printf("[snapshot] %s at %.6f ms\n", name.c_str(), to_ms(board_->now()));
    return {std::move(name), board_->snapshot(), board_->console_bytes()};
  }

  std::unique_ptr<Board> board_;
  Record record_;
};

TEST_F(BoardSnapshot, ARestoredBoardGoesOnAsTheOriginalDid) {
  std::vector<Instant> instants;
  play(*board_, ms(400));
  instants.push_back(take("during start-up"));
  run_to(ms(700), [&] { return board_->net_level("LCD_E") == Level::High; });
  instants.push_back(take("LCD enable strobe high during start-up"));
  run_to(ms(1402), [&] { return board_->net_level("USART_TX") == Level::Low; });
  instants.push_back(take("UART character half sent"));
  run_to(ms(1410), [&] { return board_->net_level("ACC_CS") == Level::Low && board_->net_level("SPI_SCK") == Level::High; });
  instants.push_back(take("SPI exchange under way"));
  play(*board_, ms(1700));
  instants.push_back(take("key held"));
  run_to(ms(1701), [&] { return board_->net_level("LCD_E") == Level::High; });
  instants.push_back(take("LCD enable strobe high echoing the key"));
  play(*board_, kEnd);
  finish(*board_, record_);
  const Record original = record_;
  ASSERT_TRUE(kBanner.size() <= original.bytes.size());
  ASSERT_EQ(board_->stepper().coils, original.coils);
  ASSERT_GT(original.bytes.back().time, ms(1900)) << "the console input is answered in the window";

  for (const Instant& at : instants) {
    SCOPED_TRACE(at.name);
    board_->restore(at.snapshot);
    ASSERT_EQ(board_->now(), at.snapshot.time());
    ASSERT_EQ(board_->console_bytes(), at.console_bytes);
    record_ = {};
    play(*board_, kEnd);
    finish(*board_, record_);
    EXPECT_EQ(record_.bytes, after(original.bytes, at.console_bytes));
    expect_same_end(original, record_, at.name);
  }
}

TEST_F(BoardSnapshot, ARestoreUndoesWhatOtherInputsDidMeanwhile) {
  play(*board_, ms(1700));
  const Board::Snapshot held = board_->snapshot();
  const std::uint64_t bytes_at = board_->console_bytes();
  play(*board_, kEnd);
  Record original = record_;
  finish(*board_, original);

  // Elsewhere: other keys, console input, a changed input level, a fault, a flash identity.
  const std::vector<Input> other = {
      {ms(1710), [](Board& b) { b.release_key('5'); }},
      {ms(1720), [](Board& b) { b.press_key('9'); }},
      {ms(1730), [](Board& b) { b.send_console("hello"); }},
      {ms(1740), [](Board& b) { b.set_infrared(true); }},
      {ms(1750), [](Board& b) { b.set_analog("PC4", {.kind = sim::board::AnalogSetting::Kind::Constant, .volts = 2.5}); }},
      {ms(1760), [](Board& b) { b.set_flash_identity({1, 2, 3}); }},
      {ms(1770), [](Board& b) { b.inject(sim::board::Fault::AccelerometerSilent); }},
      {ms(1780), [](Board& b) { b.set_button(0, true); }},
  };
  board_->restore(held);
  play(*board_, ms(2500), other);
  ASSERT_NE(summary_without_instructions(*board_), original.summary);

  board_->restore(held);
  record_ = {};
  play(*board_, kEnd);
  finish(*board_, record_);
  EXPECT_EQ(record_.bytes, after(original.bytes, bytes_at));
  expect_same_end(original, record_, "after going elsewhere");
}

TEST_F(BoardSnapshot, EveryCoreRegisterAndTheMemoriesComeBack) {
  play(*board_, ms(1500));
  auto& core = board_->core();
  using cpu::Reg;
  constexpr Reg kRegs[] = {Reg::R0, Reg::R7, Reg::R12, Reg::Sp,     Reg::Lr,      Reg::Pc,  Reg::Xpsr,
                           Reg::Primask, Reg::Basepri, Reg::Faultmask, Reg::Control, Reg::Msp, Reg::Psp, Reg::Fpscr};
  std::vector<std::uint32_t> regs, fp;
  for (Reg r : kRegs) regs.push_back(core.reg(r));
  for (unsigned s = 0; s < 32; ++s) fp.push_back(core.fp_reg(s));
  const std::uint32_t ram = 0x2000'8000u, flash_word = 0x0807'F000u;  // a word of SRAM, the last flash page
  const std::uint32_t ram_before = board_->read32(ram);
  const std::uint32_t flash_before = board_->read32(flash_word);
  const Board::Snapshot s = board_->snapshot();

  for (Reg r : {Reg::R0, Reg::R7, Reg::R12, Reg::Lr, Reg::Psp}) core.set_reg(r, 0xDEAD'BEEFu);
  core.set_reg(Reg::Basepri, 0x40);
  core.set_reg(Reg::Primask, 1);
  core.set_reg(Reg::Fpscr, 0x0300'0000u);
  for (unsigned s = 0; s < 32; ++s) core.set_fp_reg(s, 0x3F80'0000u + s);
  board_->write32(ram, ~ram_before);
  board_->write32(flash_word, 0x1234'5678u);
  ASSERT_EQ(board_->read32(flash_word), 0x1234'5678u);
  ASSERT_EQ(core.fp_reg(3), 0x3F80'0003u);
  board_->restore(s);

  for (std::size_t i = 0; i < std::size(kRegs); ++i) EXPECT_EQ(core.reg(kRegs[i]), regs[i]) << "register " << i;
  for (unsigned s = 0; s < 32; ++s) EXPECT_EQ(core.fp_reg(s), fp[s]) << "S" << s;
  EXPECT_EQ(board_->read32(ram), ram_before);
  EXPECT_EQ(board_->read32(flash_word), flash_before);
}

TEST_F(BoardSnapshot, ASnapshotBelongsToItsBoard) {
  const auto other = load_strict();
  const Board::Snapshot s = other->snapshot();
  EXPECT_THROW(board_->restore(s), std::invalid_argument);
  EXPECT_THROW(board_->restore(Board::Snapshot{}), std::invalid_argument);
}

}  // namespace
}  // namespace torval::test
