/*
 * Owns one buffer per memory at its map size, with flash filled with the erased byte, and maps an
 * address range to a pointer into one buffer.
 */
#include "cpu/core_memory.hpp"

#include <algorithm>

namespace torval::sim::cpu {

CoreMemory::CoreMemory(const MemoryMap& map)
    : map_(map),
      flash_(map.flash.size, kErasedFlashByte),
      sram_(map.sram.size),
      ccm_(map.ccm_sram.size),
      trap_(map.return_trap.size) {}

std::uint8_t* CoreMemory::host(std::uint32_t address, std::uint32_t length) const {
  // Flash and its alias share one buffer, so both addresses reach the same bytes. A range must fit
  // wholly inside one region.
  if (map_.flash.contains(address, length)) return at(flash_, address - map_.flash.base);
  if (map_.flash_alias.contains(address, length)) return at(flash_, address - map_.flash_alias.base);
  return ram(address, length);
}

// The return-trap page is left as it is.
void CoreMemory::clear() {
  std::fill(flash_.begin(), flash_.end(), kErasedFlashByte);
  std::fill(sram_.begin(), sram_.end(), 0);
  std::fill(ccm_.begin(), ccm_.end(), 0);
}

}  // namespace torval::sim::cpu
