// Prints what one store to RAM costs in the unicorn library at hand, for each way the core
// could map RAM: writable, or read-only with the store done in the write-protect hook (what
// UnicornCore does). A load loop is the reference. Code runs from flash only, as on the board.
//   unicorn_store_bench [iterations]
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kFlash = 0x0800'0000;
constexpr std::uint32_t kSram = 0x2000'0000;
constexpr std::uint32_t kSramSize = 0x1'0000;
// Thumb: str r1, [r0]; subs r2, #1; bne; nop  |  ldr r3, [r0]; subs r2, #1; bne; nop
constexpr std::uint8_t kCode[] = {0x01, 0x60, 0x01, 0x3A, 0xFC, 0xD1, 0x00, 0xBF,
                                  0x03, 0x68, 0x01, 0x3A, 0xFC, 0xD1, 0x00, 0xBF};
constexpr std::uint32_t kStoreLoop = 0, kStoreEnd = 6, kLoadLoop = 8, kLoadEnd = 14;

enum class Ram { Writable, ReadOnlyWithHook };

bool store_in_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* user) {
  auto& sram = *static_cast<std::vector<std::uint8_t>*>(user);
  if (type != UC_MEM_WRITE_PROT || address < kSram || address + size > kSram + kSramSize) return false;
  std::memcpy(sram.data() + (address - kSram), &value, static_cast<std::size_t>(size));
  return true;
}

double nanoseconds_per_iteration(Ram ram, bool stores, std::uint32_t iterations) {
  std::vector<std::uint8_t> flash(0x1000, 0xFF), sram(kSramSize);
  std::memcpy(flash.data(), kCode, sizeof kCode);
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) != UC_ERR_OK) return -1;
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
  uc_mem_map_ptr(uc, kFlash, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data());
  uc_mem_map_ptr(uc, kSram, kSramSize, UC_PROT_ALL, sram.data());
  if (ram == Ram::ReadOnlyWithHook) {
    uc_mem_protect(uc, kSram, kSramSize, UC_PROT_READ | UC_PROT_EXEC);
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(store_in_hook), &sram, 1, 0);
  }
  std::uint32_t r0 = kSram + 0x100, r1 = 5, r2 = iterations;
  uc_reg_write(uc, UC_ARM_REG_R0, &r0);
  uc_reg_write(uc, UC_ARM_REG_R1, &r1);
  uc_reg_write(uc, UC_ARM_REG_R2, &r2);
  const std::uint32_t begin = kFlash + (stores ? kStoreLoop : kLoadLoop);
  const std::uint32_t end = kFlash + (stores ? kStoreEnd : kLoadEnd);
  const auto start = std::chrono::steady_clock::now();
  const uc_err err = uc_emu_start(uc, begin | 1, end, 0, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uc_close(uc);
  if (err != UC_ERR_OK || (stores && sram[0x100] != r1)) return -1;
  return s * 1e9 / iterations;
}

}  // namespace

int main(int argc, char** argv) {
  const auto iterations = static_cast<std::uint32_t>(argc > 1 ? std::atol(argv[1]) : 2'000'000);
  std::printf("load loop, writable RAM:            %7.1f ns per iteration\n",
              nanoseconds_per_iteration(Ram::Writable, false, iterations));
  std::printf("store loop, writable RAM:           %7.1f ns per iteration\n",
              nanoseconds_per_iteration(Ram::Writable, true, iterations));
  std::printf("store loop, read-only RAM and hook: %7.1f ns per iteration\n",
              nanoseconds_per_iteration(Ram::ReadOnlyWithHook, true, iterations));
  return 0;
}
