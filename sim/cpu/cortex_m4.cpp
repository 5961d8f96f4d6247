#include "cpu/cortex_m4.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace torval::sim::cpu {

using namespace exception;

namespace {

constexpr std::uint32_t kResetLr = 0xFFFF'FFFFu;
constexpr std::uint32_t kVectorSize = 4;
constexpr std::uint32_t kStackPointerMask = ~3u;

}  // namespace

const char* to_string(StopReason reason) {
  switch (reason) {
    case StopReason::Deadline:
      return "deadline";
    case StopReason::Stopped:
      return "stopped";
    case StopReason::Breakpoint:
      return "breakpoint";
    case StopReason::Lockup:
      return "lockup";
    case StopReason::BadAccess:
      return "access to an unimplemented register";
    case StopReason::ResetRequest:
      return "system reset requested";
    case StopReason::Debug:
      return "stopped by the debugger";
  }
  return "?";
}

const char* to_string(CoreState state) {
  switch (state) {
    case CoreState::Running:
      return "running";
    case CoreState::Sleeping:
      return "sleeping";
    case CoreState::Waiting:
      return "waiting";
    case CoreState::Breakpoint:
      return "breakpoint";
    case CoreState::Lockup:
      return "lockup";
  }
  return "?";
}

CortexM4::CortexM4(Scheduler& scheduler, Bus& bus, const CoreConfig& config)
    : scheduler_(scheduler),
      bus_(bus),
      system_(scheduler, bus, config.irq_count),
      memory_(config.memory),
      emu_(memory_, *this),
      engine_(emu_, memory_, system_, *this),
      blocks_(config.memory.flash, config.memory.flash_alias,
              [this](std::uint32_t address, std::span<std::uint8_t> out) { return emu_.read_code(address, out); }),
      detector_(bus),
      locator_(config.memory.flash, memory_.flash()),
      time_(scheduler.now()) {
  exits_ = {kNoExit};
  set_exits();
  bus_.set_pc_source([this] { return block_pc_; });
  bus_.on_stop_request([this](const BadAccess&) { defer_stop(Stop::BadAccess); });
  system_.scb().on_reset_request([this] { defer_stop(Stop::ResetRequest); });
  reset();
}

CortexM4::~CortexM4() = default;

// ---------------------------------------------------------------- image and reset

void CortexM4::load(const ElfImage& image) {
  if (running_) throw std::logic_error("CortexM4::load during a run");
  memory_.clear();
  for (const Segment& s : image.segments()) {
    std::uint8_t* dst = memory_.host(s.address, static_cast<std::uint32_t>(s.bytes.size()));
    if (!dst) throw ImageError("'" + image.name() + "' has a segment outside the memories of the board");
    std::memcpy(dst, s.bytes.data(), s.bytes.size());
  }
  // Drop translations of the old image (a full TB flush costs far more than this).
  const MemoryMap& map = memory_.map();
  for (const Region& r : {map.flash, map.flash_alias, map.sram, map.ccm_sram}) emu_.forget_code(r.base, r.end());
  blocks_.clear();
  drop_exits(0, ~0u);
  reset();
}

void CortexM4::reset() {
  if (running_) throw std::logic_error("CortexM4::reset during a run");
  system_.reset();
  engine_.reset();
  sleeping_ = false;
  halted_ = CoreState::Running;
  detector_.forget();
  deferred_ = Stop::None;
  stop_requested_ = false;
  // Thread mode first (IPSR 0), so that CONTROL's stack selection takes effect.
  set_reg(Reg::Xpsr, kXpsrThumb);
  set_reg(Reg::Control, 0);
  for (Reg r : {Reg::Primask, Reg::Basepri, Reg::Faultmask, Reg::Fpscr, Reg::Psp}) set_reg(r, 0);
  for (int r = static_cast<int>(Reg::R0); r <= static_cast<int>(Reg::R12); ++r) set_reg(static_cast<Reg>(r), 0);
  for (unsigned s = 0; s < kFpRegisterCount; ++s) set_fp_reg(s, 0);
  // The core fetches its stack pointer and reset vector from the boot alias (address 0).
  const std::uint32_t boot = memory_.map().flash_alias.base;
  set_reg(Reg::Msp, read32(boot) & kStackPointerMask);
  set_reg(Reg::Lr, kResetLr);
  set_reg(Reg::Pc, read32(boot + kVectorSize * kReset));
}

void CortexM4::set_core_clock_hz(std::uint64_t hz) {
  if (hz == 0) throw std::invalid_argument("core clock of 0 Hz");
  core_hz_ = hz;
  period_ = period_of(hz);
  system_.set_core_clock_hz(hz);
}

// ---------------------------------------------------------------- what exception entry and return change

void CortexM4::locked_up() {
  halted_ = CoreState::Lockup;
  sleeping_ = false;
  // From inside the emulator: stop now, or at the next block if a hook already moved the PC.
  defer_stop(Stop::Lockup);
  emu_.stop();
}

void CortexM4::exception_entered() {
  detector_.interrupted();
  sleeping_ = false;
}

void CortexM4::exception_returned() { detector_.disturb(); }

void CortexM4::sleep_on_exit() {
  sleeping_ = true;
  defer_stop(Stop::Sleep);
}

// ---------------------------------------------------------------- state

CoreState CortexM4::state() const {
  if (halted_ != CoreState::Running) return halted_;
  if (sleeping_) return CoreState::Sleeping;
  if (waiting_at()) return CoreState::Waiting;
  return CoreState::Running;
}

std::optional<std::uint32_t> CortexM4::waiting_at() const {
  return fast_forward_ ? detector_.waiting_at(seq_) : std::nullopt;
}

std::optional<CortexM4::WaitLoop> CortexM4::waiting_loop() const {
  const auto head = waiting_at();
  if (!head) return std::nullopt;
  return WaitLoop{*head, detector_.loop_length(), detector_.loop_reads_devices()};
}

// ---------------------------------------------------------------- memory

std::uint32_t CortexM4::read32(std::uint32_t address) const {
  const std::uint8_t* p = memory_.host(address, 4);
  if (!p) throw std::out_of_range("no memory at " + hex32(address));
  return load32(p);
}

void CortexM4::write32(std::uint32_t address, std::uint32_t value) {
  std::uint8_t bytes[4];
  store32(bytes, value);
  write_bytes(address, bytes);
}

std::vector<std::uint8_t> CortexM4::read_bytes(std::uint32_t address, std::uint32_t length) const {
  const std::uint8_t* p = memory_.host(address, length);
  if (!p) throw std::out_of_range("no memory at " + hex32(address) + " for " + std::to_string(length) + " bytes");
  return {p, p + length};
}

void CortexM4::write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::uint8_t* p = memory_.host(address, length);
  if (!p) throw std::out_of_range("no memory at " + hex32(address) + " for " + std::to_string(length) + " bytes");
  std::memcpy(p, bytes.data(), bytes.size());
  code_written(address, length);
  // A loop proven to wait may read what was written (a debugger's, or a flash loader's FIFO).
  detector_.forget();
}

void CortexM4::code_written(std::uint32_t address, std::uint32_t length) {
  // From inside the emulation (the flash interface programming for a store): unicorn's
  // translations must not be dropped under it, so that waits until it returns.
  if (running_ && !dropping_stale_) {
    stale_code_.push_back({address, length});
    return;
  }
  // Translated code of that range is stale now, and so is what was decided about it.
  emu_.forget_code(address, std::uint64_t{address} + length);
  drop_exits(address, length);
  const MemoryMap& map = memory_.map();
  if (map.flash.contains(address, length) || map.flash_alias.contains(address, length)) {
    // The same bytes under the other address.
    const std::uint32_t other = map.flash.contains(address, length) ? address - map.flash.base + map.flash_alias.base
                                                                    : address - map.flash_alias.base + map.flash.base;
    emu_.forget_code(other, other + std::uint64_t{length});
    // Forgotten when code in flash next runs: a flash loader writes it a half-word at a time.
    flash_blocks_stale_ = true;
    check_blocks();
  }
}

void CortexM4::drop_stale_code() {
  if (stale_code_.empty()) return;
  dropping_stale_ = true;
  for (const auto& [address, length] : std::exchange(stale_code_, {})) code_written(address, length);
  dropping_stale_ = false;
}

}  // namespace torval::sim::cpu
