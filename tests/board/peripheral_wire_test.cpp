// Console, SPI and PWM set-up of the real image as the chip models hold it, and the two SPI
// identification exchanges as the devices saw them on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "chip/stm32f303.hpp"
#include "parts/spi_accelerometer.hpp"
#include "parts/spi_flash.hpp"
#include "parts/uart_terminal.hpp"
#include "telemetry_board.hpp"

namespace torval::test::telemetry {
namespace {

using sim::Level;
using sim::Net;
using sim::parts::SpiFrame;
namespace tim1 = sim::chip::tim1;
namespace spi = sim::chip::spi;
namespace usart = sim::chip::usart;

constexpr std::uint32_t kConsoleDivisor = 833;  // 32 MHz / 38400, rounded
constexpr double kSpiClockHz = 2'000'000.0;
constexpr Picos kSpiBitTime = sim::ns(500);
constexpr unsigned kSpiMode = 0;
constexpr unsigned kBitsPerFrame = 8;
constexpr std::uint32_t kTim1Prescaler = 63;
constexpr std::uint32_t kTim1Period = 999;
constexpr std::uint32_t kTim1Compare3 = 499;
constexpr std::uint32_t kCcr3 = tim1::CCR1 + 2 * sizeof(std::uint32_t);

constexpr std::size_t kLines = 4;
// The first pass is the one in which the SPI is switched on, and its clock line is not driven
// before that; the exchanges take their steady form from the second.
constexpr std::size_t kFirstSteadyPass = 2;
constexpr Picos kSelectBeforeClock = sim::ms(1);    // the wait between chip select and exchange
constexpr Picos kDeselectBeforePiece = sim::ms(1);  // and between deselect and the next piece

const std::vector<std::uint8_t> kAccelerometerRequest{0x8F, 0x00};
const std::vector<std::uint8_t> kFlashRequest{0x9F, 0x00, 0x00, 0x00};

class PeripheralWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    board_ = load_strict();
    clock_rises_ = std::make_shared<std::vector<Picos>>();
    const Net* sck = board_->circuit().find("SPI_SCK");
    ASSERT_NE(sck, nullptr);
    board_->circuit().on_any_change([b = board_.get(), r = clock_rises_, sck](const Net& net) {
      if (&net == sck && net.level() == Level::High) r->push_back(b->now());
    });
    ends_ = std::make_unique<LineEndClock>(*board_);
    run_to_banner(*board_);
    ASSERT_TRUE(run_until_lines(*board_, kLines, kLines * kPassTimeout));
  }
  static void TearDownTestSuite() {
    board_.reset();
    ends_.reset();
    clock_rises_.reset();
  }

  static std::vector<Picos> clock_rises_in(const SpiFrame& f) {
    std::vector<Picos> out;
    for (Picos t : *clock_rises_)
      if (t >= f.start && f.end && t <= *f.end) out.push_back(t);
    return out;
  }

  // The device's frame that began during pass n's telemetry line, between two line ends.
  static const SpiFrame* frame_of_pass(const std::deque<SpiFrame>& frames, std::size_t n) {
    const Picos from = ends_->all().at(kBannerLineEnds + n - 2);  // the line end before it
    const Picos to = ends_->line(n);
    for (const SpiFrame& f : frames)
      if (f.start > from && f.start < to) return &f;
    return nullptr;
  }

  // Checks one identification exchange: the request on MOSI, the reply from the second byte
  // on, nothing driven during the command byte, whole bytes at 2 MHz after a 1 ms select.
  static void expect_exchange(const SpiFrame& f, const std::vector<std::uint8_t>& request,
                              const std::vector<std::uint8_t>& reply) {
    EXPECT_EQ(f.mode, static_cast<int>(kSpiMode));
    EXPECT_EQ(f.mosi, request);
    ASSERT_EQ(f.miso.size(), request.size());
    EXPECT_FALSE(f.miso[0].has_value()) << "the device listens during the command byte";
    for (std::size_t i = 1; i < f.miso.size(); ++i) EXPECT_EQ(f.miso[i], std::optional(reply[i - 1])) << "byte " << i;
    EXPECT_EQ(f.dropped_bits, 0u);
    ASSERT_TRUE(f.end.has_value());

    const auto rises = clock_rises_in(f);
    ASSERT_EQ(rises.size(), request.size() * kBitsPerFrame);
    EXPECT_GE(rises.front() - f.start, kSelectBeforeClock);
    for (std::size_t i = 1; i < rises.size(); ++i) {
      if (i % kBitsPerFrame != 0) {
        EXPECT_EQ(rises[i] - rises[i - 1], kSpiBitTime) << "clock " << i;
      }
    }
  }

  static inline std::unique_ptr<Board> board_;
  static inline std::unique_ptr<LineEndClock> ends_;
  static inline std::shared_ptr<std::vector<Picos>> clock_rises_;
};

TEST_F(PeripheralWire, RegistersHoldTheConsoleSpiAndPwmSetUp) {
  auto& chip = board_->chip();
  EXPECT_EQ(chip.usart2().peek(usart::BRR), kConsoleDivisor);

  auto& spi1 = chip.spi1();
  EXPECT_DOUBLE_EQ(spi1.sck_hz(), kSpiClockHz);
  EXPECT_EQ(spi1.mode(), kSpiMode);
  EXPECT_EQ(spi1.frame_bits(), kBitsPerFrame);
  EXPECT_EQ(spi1.peek(spi::CR1) & spi::cr1::LSBFIRST, 0u) << "most significant bit first";
  EXPECT_NE(spi1.peek(spi::CR1) & spi::cr1::MSTR, 0u);

  auto& timer = chip.tim1();
  EXPECT_EQ(timer.peek(tim1::PSC), kTim1Prescaler);
  EXPECT_EQ(timer.peek(tim1::ARR), kTim1Period);
  EXPECT_EQ(timer.peek(kCcr3), kTim1Compare3);
}

TEST_F(PeripheralWire, IdentificationExchangesOnTheWire) {
  const auto& defaults = board_->settings();
  for (std::size_t pass = kFirstSteadyPass; pass <= kLines; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const SpiFrame* acc = frame_of_pass(board_->parts().accelerometer.transactions(), pass);
    const SpiFrame* flash = frame_of_pass(board_->parts().flash.transactions(), pass);
    ASSERT_TRUE(acc && flash);
    expect_exchange(*acc, kAccelerometerRequest, {defaults.accelerometer_identity});
    expect_exchange(*flash, kFlashRequest, {defaults.flash_identity.begin(), defaults.flash_identity.end()});
  }
}

// Piece, select, 1 ms, exchange, deselect, 1 ms, next piece: the console and each device never
// overlap.
TEST_F(PeripheralWire, EachExchangeSitsBetweenItsTwoPieces) {
  const auto& bytes = board_->parts().terminal.bytes();
  const std::string& console = board_->console();
  ASSERT_EQ(bytes.size(), console.size());
  std::size_t line_start = kBanner.size();
  for (std::size_t pass = 1; pass <= kLines; ++pass) {
    const std::size_t second_piece = console.find("ACC", line_start);
    const std::size_t third_piece = console.find("FLASH", line_start);
    ASSERT_NE(third_piece, std::string::npos);
    line_start = console.find(kLineEnd, line_start) + kLineEnd.size();
    if (pass < kFirstSteadyPass) continue;
    SCOPED_TRACE("pass " + std::to_string(pass));
    const SpiFrame* a = frame_of_pass(board_->parts().accelerometer.transactions(), pass);
    const SpiFrame* f = frame_of_pass(board_->parts().flash.transactions(), pass);
    ASSERT_TRUE(a && a->end && f && f->end);
    EXPECT_LT(bytes[second_piece - 1].time, a->start);
    EXPECT_GE(bytes[second_piece].start, *a->end + kDeselectBeforePiece);
    EXPECT_LT(bytes[third_piece - 1].time, f->start);
    EXPECT_GE(bytes[third_piece].start, *f->end + kDeselectBeforePiece);
  }
}

TEST_F(PeripheralWire, DevicesAreNeverSelectedTogether) {
  std::vector<SpiFrame> frames(board_->parts().accelerometer.transactions().begin(),
                               board_->parts().accelerometer.transactions().end());
  frames.insert(frames.end(), board_->parts().flash.transactions().begin(),
                board_->parts().flash.transactions().end());
  std::sort(frames.begin(), frames.end(), [](const SpiFrame& a, const SpiFrame& b) { return a.start < b.start; });
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].end.has_value());
    EXPECT_LT(*frames[i].end, frames[i + 1].start) << "frame " << i;
  }
}

TEST_F(PeripheralWire, NoViolationAfterTheFirstPass) {
  for (const auto& v : board_->violations())
    EXPECT_LT(v.time, ends_->line(1)) << v.source << ": " << v.what;
  EXPECT_TRUE(board_->contentions().empty());
}

}  // namespace
}  // namespace torval::test::telemetry
