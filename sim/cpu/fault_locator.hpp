// Finds the instruction that made a bad data access.
//
// When an access hits unmapped memory, unicorn abandons the block with the registers as
// they were just before the faulting instruction but with the PC still at the start of the
// block. A scratch core holding only the code (read-only) re-runs each instruction of the
// block, one at a time, from those registers; the first one that makes the same kind of
// access at the same address is the culprit. The scratch core cannot touch the board.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/core_config.hpp"
#include "cpu/wait_detector.hpp"

struct uc_struct;

namespace torval::sim::cpu {

enum class AccessKind { Read, Write };

class FaultLocator {
 public:
  // `flash` (the memory behind `region`) must outlive the locator; it is shared, read-only,
  // with the scratch core.
  FaultLocator(Region region, std::span<std::uint8_t> flash) : region_(region), flash_(flash) {}
  ~FaultLocator();
  FaultLocator(const FaultLocator&) = delete;
  FaultLocator& operator=(const FaultLocator&) = delete;

  // `regs` are r0-r12, sp, lr, xPSR at the time of the fault. Code outside flash cannot be
  // replayed: then, and when no instruction matches, the answer is empty.
  std::optional<std::uint32_t> locate(std::uint32_t block, std::uint32_t size, AccessKind kind, std::uint32_t address,
                                      const LoopRegisters& regs);

 private:
  bool open();
  // The scratch core's memory hook: notes the first bad access of a replayed instruction.
  static bool record(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);

  Region region_;
  std::span<std::uint8_t> flash_;
  uc_struct* uc_ = nullptr;
  bool failed_ = false;
  std::optional<AccessKind> seen_kind_;
  std::uint32_t seen_address_ = 0;
};

}  // namespace torval::sim::cpu
