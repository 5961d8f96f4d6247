#include "cpu/fault_locator.hpp"

#include <unicorn/unicorn.h>

#include "cpu/thumb_decode.hpp"

namespace torval::sim::cpu {

namespace {

constexpr int kLoopRegisterIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
constexpr std::uint64_t kNoExit = 0xFFFF'FFFFu;  // odd: never the address of an instruction
constexpr std::uint64_t kOneInstruction = 1;
constexpr std::uint32_t kThumbBit = 1;

}  // namespace

bool FaultLocator::record(uc_struct*, int type, std::uint64_t address, int, std::int64_t, void* user) {
  auto* self = static_cast<FaultLocator*>(user);
  if (self->seen_kind_) return false;
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
      self->seen_kind_ = AccessKind::Read;
      break;
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
      self->seen_kind_ = AccessKind::Write;
      break;
    default:
      return false;
  }
  self->seen_address_ = static_cast<std::uint32_t>(address);
  return false;
}

FaultLocator::~FaultLocator() {
  if (uc_) uc_close(uc_);
}

bool FaultLocator::open() {
  if (uc_) return true;
  if (failed_) return false;
  uc_engine* uc = nullptr;
  uc_hook hook;
  const bool ok =
      uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) == UC_ERR_OK &&
      uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4) == UC_ERR_OK &&
      uc_mem_map_ptr(uc, region_.base, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data()) == UC_ERR_OK &&
      uc_hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&FaultLocator::record),
                  this, 1, 0) == UC_ERR_OK;
  if (!ok) {
    if (uc) uc_close(uc);
    failed_ = true;
    return false;
  }
  uc_ = uc;
  return true;
}

std::optional<std::uint32_t> FaultLocator::locate(std::uint32_t block, std::uint32_t size, AccessKind kind,
                                                  std::uint32_t address, const LoopRegisters& regs) {
  if (!region_.contains(block, size) || !open()) return std::nullopt;
  const std::uint8_t* code = flash_.data() + (block - region_.base);
  for (std::uint32_t at = 0; at + 2 <= size;) {
    const auto first = static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
    const std::uint32_t pc = block + at;
    std::uint32_t values[16];
    void* pointers[16];
    for (int i = 0; i < 16; ++i) {
      values[i] = regs[i];
      pointers[i] = &values[i];
    }
    uc_reg_write_batch(uc_, const_cast<int*>(kLoopRegisterIds), pointers, 16);
    seen_kind_.reset();
    uc_emu_start(uc_, pc | kThumbBit, kNoExit, 0, kOneInstruction);
    if (seen_kind_ == kind && seen_address_ == address) return pc;
    at += is_wide(first) ? 4 : 2;
  }
  return std::nullopt;
}

}  // namespace torval::sim::cpu
