// The RAM lookup every CPU store takes (CoreMemory::ram_store) against the general one, at
// each edge of both RAMs and for every store size.
#include <gtest/gtest.h>

#include <cstdint>

#include "cpu/core_memory.hpp"
#include "small_memory_map.hpp"

namespace torval::sim::cpu {
namespace {

constexpr const MemoryMap& kMap = testing::kSmallMap;

TEST(CoreMemory, StoreLookupAgreesWithTheGeneralOneAtEveryEdge) {
  const CoreMemory memory(kMap);
  const MemoryMap& map = memory.map();
  for (const Region& r : {map.sram, map.ccm_sram, map.flash, map.flash_alias, map.return_trap}) {
    const std::uint32_t end = r.base + r.size;
    for (const std::uint32_t address : {r.base - 8, r.base - 1, r.base, r.base + 1, r.base + r.size / 2, end - 9,
                                        end - 8, end - 7, end - 4, end - 3, end - 2, end - 1, end, end + 1}) {
      for (const unsigned size : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << address << " size " << size);
        EXPECT_EQ(memory.ram_store(address, size), memory.ram(address, size));
      }
    }
  }
  EXPECT_EQ(memory.ram_store(map.sram.base + map.sram.size - 4, 4), memory.ram(map.sram.base, 4) + map.sram.size - 4);
  EXPECT_EQ(memory.ram_store(map.ccm_sram.base, 8), memory.ram(map.ccm_sram.base, 1));
  EXPECT_EQ(memory.ram_store(0xFFFF'FFFCu, 8), nullptr) << "wraps past the top of the address space";
}

}  // namespace
}  // namespace torval::sim::cpu
