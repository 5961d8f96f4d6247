#include "tools/jtag/jtag_target.hpp"

#include "chip/flash_interface.hpp"
#include "chip/stm32f303.hpp"
#include "chip/stm32f303_core.hpp"

namespace torval::tools::jtag {

namespace {
using namespace sim::debug;
const sim::MemoryMap& mem = sim::chip::kStm32f303Core.memory;

constexpr std::uint32_t kAircr = 0xE000ED0C;
constexpr std::uint32_t kAircrKey = 0x05FA;
constexpr std::uint32_t kSysResetReq = 1u << 2;
constexpr std::uint32_t kVectReset = 1u << 0;
constexpr std::uint32_t kFlashSr = sim::chip::flash::kBase + sim::chip::flash::SR;

std::uint32_t lanes_to_value(std::uint32_t word, std::uint32_t address, unsigned size) {
  const std::uint32_t v = word >> (8 * (address & 3));
  return size >= 4 ? v : v & ((1u << (8 * size)) - 1);
}

bool in_flash_array(std::uint32_t address, unsigned size) {
  return mem.flash.contains(address, size) || mem.flash_alias.contains(address, size);
}

bool in_debug_unit(std::uint32_t address) {
  constexpr std::uint32_t kUnit = 0x1000;
  return (address >= kDwtBase && address < kDwtBase + kUnit) || (address >= kFpbBase && address < kFpbBase + kUnit);
}

}  // namespace

bool JtagTarget::read_word(std::uint32_t address, std::uint32_t& word) {
  if (CoreDebug::owns(address)) {
    word = core_debug_.read(address);
    return true;
  }
  if (const auto id = identification_word(address)) {
    word = *id;
    return true;
  }
  if (Dbgmcu::owns(address)) {
    word = dbgmcu_.read(address);
    return true;
  }
  if (in_debug_unit(address)) {
    word = 0;  // the DWT's and FPB's other registers (trace, sampling) are not implemented
    return true;
  }
  if (address == kFlashSizeRegister) {
    word = 0xFFFF0000u | kFlashSizeKib;
    return true;
  }
  return false;
}

bool JtagTarget::read(std::uint32_t address, unsigned size, std::uint32_t& value) {
  std::uint32_t word = 0;
  if (read_word(address & ~3u, word)) {
    value = lanes_to_value(word, address, size);
    return true;
  }
  // A debugger waiting on BSY with the core halted: the board's time stands still, so the
  // operation ends when it looks.
  if ((address & ~3u) == kFlashSr && core_debug_.halted()) board_.chip().flash_interface().finish_operation();
  const auto bytes = memory_.read_memory(address, size);
  if (!bytes || bytes->size() != size) {
    // The private peripheral bus answers everywhere: what has no register reads as zero.
    value = 0;
    return mem.system.contains(address, size);
  }
  value = 0;
  for (unsigned i = 0; i < size; ++i) value |= std::uint32_t{(*bytes)[i]} << (8 * i);
  return true;
}

bool JtagTarget::write(std::uint32_t address, unsigned size, std::uint32_t value) {
  const std::uint32_t word_address = address & ~3u;
  std::uint32_t word = 0;
  if (CoreDebug::owns(word_address) || Dbgmcu::owns(word_address)) {
    if (size < 4) {
      // Narrow stores merge into the word.
      read_word(word_address, word);
      const unsigned shift = 8 * (address & 3);
      const std::uint32_t mask = ((1u << (8 * size)) - 1) << shift;
      value = (word & ~mask) | ((value << shift) & mask);
    }
    if (CoreDebug::owns(word_address))
      core_debug_.write(word_address, value);
    else
      dbgmcu_.write(word_address, value);
    return true;
  }
  if (read_word(word_address, word)) return true;  // identification: read-only
  if (word_address == kAircr && size == 4 && (value >> 16) == kAircrKey && (value & (kSysResetReq | kVectReset))) {
    system_reset();
    return true;
  }
  if (in_flash_array(address, size)) return board_.chip().flash_interface().store(address | mem.flash.base, size, value);
  std::uint8_t bytes[4];
  for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return memory_.write_memory(address, std::span<const std::uint8_t>(bytes, size));
}

void JtagTarget::system_reset() {
  board_.reset();
  core_debug_.system_reset();
}

void JtagTarget::power_on_reset() {
  core_debug_.power_on_reset();
  dbgmcu_.power_on_reset();
}

}  // namespace torval::tools::jtag
