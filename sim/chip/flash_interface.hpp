// The embedded flash interface (FLASH at 0x40022000): access control (wait states,
// prefetch, half-cycle), the key-protected control register and the option-byte image.
//
// Reading code through too few wait states returns garbage on the silicon, so the RCC asks
// latency() at every HCLK change. Programming works as on the chip once the array and the
// scheduler are connected: half-word stores with PG, page and mass erase with STRT, BSY for
// the operation's time, then EOP; PGERR for a half-word that is not erased. Option-byte
// programming is noted, not carried out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/owned.hpp"
#include "core/pending_event.hpp"
#include "chip/signals.hpp"
#include "core/bounded_log.hpp"
#include "core/bus.hpp"
#include "core/time.hpp"

namespace torval::sim::chip {

namespace flash {
constexpr std::uint32_t kBase = 0x40022000;
constexpr std::uint32_t kSize = 0x400;

constexpr std::uint32_t ACR = 0x00;
constexpr std::uint32_t KEYR = 0x04;
constexpr std::uint32_t OPTKEYR = 0x08;
constexpr std::uint32_t SR = 0x0C;
constexpr std::uint32_t CR = 0x10;
constexpr std::uint32_t AR = 0x14;
constexpr std::uint32_t OBR = 0x1C;
constexpr std::uint32_t WRPR = 0x20;

namespace acr {
constexpr std::uint32_t LATENCY = 0x7u;
constexpr std::uint32_t HLFCYA = 1u << 3;
constexpr std::uint32_t PRFTBE = 1u << 4;
constexpr std::uint32_t PRFTBS = 1u << 5;
}  // namespace acr

namespace sr {
constexpr std::uint32_t BSY = 1u << 0;
constexpr std::uint32_t PGERR = 1u << 2;
constexpr std::uint32_t WRPRTERR = 1u << 4;
constexpr std::uint32_t EOP = 1u << 5;
}  // namespace sr

namespace cr {
constexpr std::uint32_t PG = 1u << 0;
constexpr std::uint32_t PER = 1u << 1;
constexpr std::uint32_t MER = 1u << 2;
constexpr std::uint32_t OPTPG = 1u << 4;
constexpr std::uint32_t OPTER = 1u << 5;
constexpr std::uint32_t STRT = 1u << 6;
constexpr std::uint32_t LOCK = 1u << 7;
constexpr std::uint32_t OPTWRE = 1u << 9;
constexpr std::uint32_t ERRIE = 1u << 10;
constexpr std::uint32_t EOPIE = 1u << 12;
constexpr std::uint32_t OBL_LAUNCH = 1u << 13;
}  // namespace cr

constexpr std::uint32_t kKey1 = 0x45670123;
constexpr std::uint32_t kKey2 = 0xCDEF89AB;

constexpr std::uint32_t kArrayBase = 0x08000000;
constexpr std::uint32_t kArraySize = 512 * 1024;
constexpr std::uint32_t kPageSize = 2048;
// Operation times (the datasheet's typical figures).
constexpr Picos kProgramTime = 53'500'000;        // one half-word: 53.5 us
constexpr Picos kEraseTime = 30'000'000'000;      // a page, or the whole array: 30 ms

// Wait states the flash needs at an HCLK: 0 up to 24 MHz, 1 up to 48 MHz, 2 above.
unsigned required_latency(std::uint64_t hclk_hz);
}  // namespace flash

// The flash array the interface programs (the core's flash memory).
struct FlashArray {
  std::function<std::vector<std::uint8_t>(std::uint32_t address, std::uint32_t length)> read;
  std::function<void(std::uint32_t address, std::span<const std::uint8_t> bytes)> write;
};

class FlashInterface : public RegisterBlock {
 public:
  FlashInterface();
  ~FlashInterface() override;

  // Programming needs both; without a scheduler an operation ends at once.
  void connect_array(FlashArray array) { array_ = std::move(array); }
  void connect_scheduler(Scheduler& scheduler);
  // Registers to their reset values, the key sequence and its lock-out forgotten.
  void reset();

  // A store to the flash array at `address` (the CPU's, or a debugger's through its access
  // port). False: the store is a bus error (no PG, or not a half-word).
  bool store(std::uint32_t address, unsigned size, std::uint32_t value);
  bool busy() const { return (peek(flash::SR) & flash::sr::BSY) != 0; }
  // Ends the operation in progress now (a debugger that waits on BSY with the core halted,
  // while the board's time stands still).
  void finish_operation();

  // Lets the interface judge ACR changes against the clock running at that moment (lowered
  // latency, prefetch switched at speed, half-cycle access above 8 MHz). Optional.
  void connect_clocks(const ClockTree& clocks) { clocks_ = &clocks; }

  // Wait states programmed in ACR.LATENCY.
  unsigned latency() const;
  bool prefetch_enabled() const;
  bool control_locked() const;
  // True after a wrong key sequence: the control register stays locked until reset.
  bool locked_out() const { return locked_out_; }
  // Option-byte requests, which this model does not carry out.
  const BoundedLog<std::string>& unmodelled_requests() const { return unmodelled_; }

 private:
  void write_acr(Reg& r, std::uint32_t written, std::uint32_t lanes);
  void write_key(std::uint32_t key);
  void write_option_key(std::uint32_t key);
  void write_cr(Reg& r, std::uint32_t written, std::uint32_t lanes);
  void record(const std::string& what);
  void start(Picos duration);
  void start_erase(std::uint32_t control);
  void operation_done();

  const ClockTree* clocks_ = nullptr;
  unsigned keys_seen_ = 0;
  unsigned option_keys_seen_ = 0;
  bool locked_out_ = false;
  std::uint32_t address_ = 0;  // FLASH_AR, which reads as zero
  FlashArray array_;
  Owned<PendingEvent> done_;
  BoundedLog<std::string> unmodelled_;
};

}  // namespace torval::sim::chip
