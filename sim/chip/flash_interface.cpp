#include "chip/flash_interface.hpp"

#include "core/text.hpp"

namespace torval::sim::chip {

namespace flash {

namespace {
constexpr std::uint64_t kZeroWaitMaxHz = 24'000'000;
constexpr std::uint64_t kOneWaitMaxHz = 48'000'000;
}  // namespace

unsigned required_latency(std::uint64_t hclk_hz) {
  if (hclk_hz <= kZeroWaitMaxHz) return 0;
  if (hclk_hz <= kOneWaitMaxHz) return 1;
  return 2;
}

}  // namespace flash

namespace {
using namespace flash;

constexpr std::uint32_t kAcrReset = acr::PRFTBE | acr::PRFTBS;  // prefetch is on out of reset
constexpr std::uint32_t kAcrWritable = acr::LATENCY | acr::HLFCYA | acr::PRFTBE;
constexpr unsigned kMaxLatency = 2;  // LATENCY codes above are reserved

// Bits a plain store changes in CR once unlocked; LOCK can only be set and OPTWRE only cleared.
constexpr std::uint32_t kCrWritable = cr::PG | cr::PER | cr::MER | cr::OPTPG | cr::OPTER | cr::STRT | cr::ERRIE |
                                      cr::EOPIE | cr::OBL_LAUNCH;
constexpr std::uint32_t kCrOptionRequests = cr::OPTPG | cr::OPTER | cr::OBL_LAUNCH;

constexpr std::uint32_t kSrErrorAndEndFlags = sr::PGERR | sr::WRPRTERR | sr::EOP;
constexpr std::uint16_t kErasedHalfWord = 0xFFFF;

// Option bytes as shipped: read protection level 0, every user option at its erased value
// (software watchdog, no reset on Stop/Standby, nBOOT1 = 1, VDDA monitor on, SRAM parity
// off), both data bytes 0xFF, no page write-protected.
constexpr std::uint32_t kFactoryObr = 0xFFFF7700;
constexpr std::uint32_t kFactoryWrpr = 0xFFFFFFFF;

constexpr std::uint32_t kHalfCycleMaxHz = 8'000'000;
constexpr std::uint64_t kPrefetchSwitchMaxHz = 24'000'000;
}  // namespace

FlashInterface::FlashInterface() : RegisterBlock("FLASH") {
  add(ACR, "ACR", kAcrReset).on_write = [this](Reg& r, std::uint32_t w, std::uint32_t l) { write_acr(r, w, l); };

  auto& keyr = add(KEYR, "KEYR", 0, 0);
  keyr.on_write = [this](Reg&, std::uint32_t w, std::uint32_t) { write_key(w); };
  auto& optkeyr = add(OPTKEYR, "OPTKEYR", 0, 0);
  optkeyr.on_write = [this](Reg&, std::uint32_t w, std::uint32_t) { write_option_key(w); };

  add(SR, "SR", 0, 0).on_write = [](Reg& r, std::uint32_t w, std::uint32_t) { r.value &= ~(w & kSrErrorAndEndFlags); };
  add(CR, "CR", cr::LOCK).on_write = [this](Reg& r, std::uint32_t w, std::uint32_t l) { write_cr(r, w, l); };
  // The address register is write-only.
  auto& ar = add(AR, "AR", 0, 0);
  ar.on_read = [](Reg&) { return 0u; };
  ar.on_write = [this](Reg&, std::uint32_t w, std::uint32_t) {
    if (busy())
      record("FLASH_AR written while busy (ignored)");
    else
      address_ = w;
  };
  add(OBR, "OBR", kFactoryObr, 0);
  add(WRPR, "WRPR", kFactoryWrpr, 0);
}

FlashInterface::~FlashInterface() = default;

void FlashInterface::connect_scheduler(Scheduler& scheduler) { done_ = std::make_unique<PendingEvent>(scheduler); }

void FlashInterface::reset() {
  if (done_) done_->cancel();
  RegisterBlock::reset();
  keys_seen_ = option_keys_seen_ = 0;
  locked_out_ = false;
  address_ = 0;
}

unsigned FlashInterface::latency() const { return peek(ACR) & acr::LATENCY; }
bool FlashInterface::prefetch_enabled() const { return (peek(ACR) & acr::PRFTBE) != 0; }
bool FlashInterface::control_locked() const { return (peek(CR) & cr::LOCK) != 0; }

void FlashInterface::record(const std::string& what) {
  if (bus_) bus_->violation(name(), what);
}

void FlashInterface::write_acr(Reg& r, std::uint32_t written, std::uint32_t lanes) {
  const std::uint32_t m = kAcrWritable & lanes;
  std::uint32_t next = (r.value & ~m) | (written & m);
  next = (next & ~acr::PRFTBS) | ((next & acr::PRFTBE) ? acr::PRFTBS : 0);  // status follows the enable
  const unsigned old_latency = r.value & acr::LATENCY;
  const unsigned new_latency = next & acr::LATENCY;
  if (new_latency > kMaxLatency) record("reserved LATENCY value " + std::to_string(new_latency));
  if (clocks_) {
    const std::uint64_t hclk = clocks_->hclk_hz();
    const std::uint64_t sysclk = clocks_->sysclk_hz();
    if (new_latency < old_latency && new_latency < required_latency(hclk))
      record("flash latency " + std::to_string(new_latency) + " too low for HCLK " + frequency_text(hclk));
    if (((next ^ r.value) & acr::PRFTBE) && (sysclk >= kPrefetchSwitchMaxHz || hclk != sysclk))
      record("prefetch buffer switched with SYSCLK " + frequency_text(sysclk) + " and HCLK " + frequency_text(hclk) +
             " (only below 24 MHz with an undivided AHB clock)");
    if ((next & ~r.value & acr::HLFCYA) && hclk > kHalfCycleMaxHz)
      record("half-cycle flash access enabled at HCLK " + frequency_text(hclk));
  }
  r.value = next;
}

void FlashInterface::write_key(std::uint32_t key) {
  if (locked_out_) {
    record("KEYR written after a wrong key sequence: FLASH_CR stays locked until reset");
    return;
  }
  if (!control_locked() || (keys_seen_ == 0 && key != kKey1) || (keys_seen_ == 1 && key != kKey2)) {
    locked_out_ = true;
    keys_seen_ = 0;
    record("wrong flash key sequence: FLASH_CR locked until reset (a bus error on the silicon)");
    return;
  }
  if (++keys_seen_ == 2) {
    keys_seen_ = 0;
    reg(CR).value &= ~cr::LOCK;
  }
}

void FlashInterface::write_option_key(std::uint32_t key) {
  if (control_locked()) {
    record("OPTKEYR written while FLASH_CR is locked (ignored)");
    return;
  }
  const std::uint32_t expected = option_keys_seen_ == 0 ? kKey1 : kKey2;
  if (key != expected) {
    option_keys_seen_ = 0;
    record("wrong option-byte key sequence (ignored)");
    return;
  }
  if (++option_keys_seen_ == 2) {
    option_keys_seen_ = 0;
    reg(CR).value |= cr::OPTWRE;
  }
}

void FlashInterface::write_cr(Reg& r, std::uint32_t written, std::uint32_t lanes) {
  const std::uint32_t m = kCrWritable & lanes;
  std::uint32_t next = (r.value & ~m) | (written & m);
  next |= (r.value | (written & lanes)) & cr::LOCK;                            // set-only
  next = (next & ~cr::OPTWRE) | (r.value & cr::OPTWRE & (written | ~lanes));  // clear-only
  if (control_locked()) {
    if (next != r.value) record("FLASH_CR written while locked (ignored)");
    return;
  }
  if (busy()) {
    record("FLASH_CR written while busy (ignored)");
    return;
  }
  if (next & ~r.value & kCrOptionRequests) unmodelled_.push_back("option-byte program/erase/load request not carried out");
  if (next & cr::LOCK) keys_seen_ = 0;
  const bool start_now = next & cr::STRT;
  r.value = next & ~(cr::STRT | cr::OBL_LAUNCH);
  if (start_now) start_erase(next);
}

void FlashInterface::start_erase(std::uint32_t control) {
  if (!array_.write) return;
  const bool page = control & cr::PER;
  const bool mass = control & cr::MER;
  if (page == mass) {
    if (!(control & cr::OPTER)) record("STRT without exactly one of PER and MER (ignored)");
    return;
  }
  std::uint32_t base = kArrayBase, length = kArraySize;
  if (page) {
    const std::uint32_t a = address_ < kArraySize ? address_ + kArrayBase : address_;  // the boot alias
    if (a < kArrayBase || a - kArrayBase >= kArraySize) {
      record("page erase of " + std::to_string(a) + ", outside the flash array (ignored)");
      return;
    }
    base = a & ~(kPageSize - 1);
    length = kPageSize;
  }
  array_.write(base, std::vector<std::uint8_t>(length, 0xFF));
  start(kEraseTime);
}

bool FlashInterface::store(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (!(peek(CR) & cr::PG) || !array_.write) return false;
  if (size != 2 || (address & 1)) {
    record("flash programmed with a " + std::to_string(size * 8) + "-bit store (only half-words program)");
    return false;
  }
  if (busy()) {
    record("flash programmed while busy (refused)");
    return true;
  }
  const auto old = array_.read(address, 2);
  const auto current = static_cast<std::uint16_t>(old[0] | old[1] << 8);
  const auto half = static_cast<std::uint16_t>(value);
  // Only an erased half-word takes a value; zero may be written over anything.
  if (current != kErasedHalfWord && half != 0) {
    reg(SR).value |= sr::PGERR;
    return true;
  }
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(half), static_cast<std::uint8_t>(half >> 8)};
  array_.write(address, bytes);
  start(kProgramTime);
  return true;
}

void FlashInterface::start(Picos duration) {
  reg(SR).value |= sr::BSY;
  if (!done_) {
    operation_done();
    return;
  }
  done_->schedule(duration, [this] { operation_done(); });
}

void FlashInterface::operation_done() {
  Reg& sr = reg(SR);
  sr.value = (sr.value & ~sr::BSY) | sr::EOP;
}

void FlashInterface::finish_operation() {
  if (!busy()) return;
  if (done_) done_->cancel();
  operation_done();
}

}  // namespace torval::sim::chip
