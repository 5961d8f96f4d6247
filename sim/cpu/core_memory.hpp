// The memories the core owns (flash with its boot alias, SRAM, CCM SRAM and the page a
// host-made call returns to), laid out as the chip's memory map says. Plain host buffers:
// the emulator maps them, and exception entry and return read and write frames in them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/core_config.hpp"

namespace torval::sim::cpu {

// Little-endian words in host memory.
inline std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

class CoreMemory {
 public:
  explicit CoreMemory(const MemoryMap& map);
  CoreMemory(const CoreMemory&) = delete;
  CoreMemory& operator=(const CoreMemory&) = delete;

  const MemoryMap& map() const { return map_; }

  // Host memory behind [address, address + length): any memory, or RAM only; null elsewhere.
  std::uint8_t* host(std::uint32_t address, std::uint32_t length) const;
  std::uint8_t* ram(std::uint32_t address, std::uint32_t length) const {
    if (map_.sram.contains(address, length)) return at(sram_, address - map_.sram.base);
    if (map_.ccm_sram.contains(address, length)) return at(ccm_, address - map_.ccm_sram.base);
    return nullptr;
  }
  bool is_ram(std::uint32_t address, std::uint32_t length) const { return ram(address, length) != nullptr; }
  // ram() for a CPU store of 1 to 8 bytes, asked on every store: one subtraction and two
  // compares per memory.
  std::uint8_t* ram_store(std::uint32_t address, unsigned size) const {
    const Region& s = map_.sram;
    if (const std::uint32_t at = address - s.base; at < s.size && size <= s.size - at) return CoreMemory::at(sram_, at);
    const Region& c = map_.ccm_sram;
    if (const std::uint32_t at = address - c.base; at < c.size && size <= c.size - at) return CoreMemory::at(ccm_, at);
    return nullptr;
  }

  // Flash erased, RAM cleared.
  void clear();

  std::span<std::uint8_t> flash() { return flash_; }
  std::span<std::uint8_t> sram() { return sram_; }
  std::span<std::uint8_t> ccm_sram() { return ccm_; }
  std::span<std::uint8_t> return_trap() { return trap_; }

 private:
  static std::uint8_t* at(const std::vector<std::uint8_t>& buffer, std::uint32_t offset) {
    return const_cast<std::uint8_t*>(buffer.data()) + offset;
  }

  MemoryMap map_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> sram_;
  std::vector<std::uint8_t> ccm_;
  std::vector<std::uint8_t> trap_;
};

}  // namespace torval::sim::cpu
