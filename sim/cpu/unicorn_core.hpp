// unicorn behind the core: the memories mapped as the chip's map says, the hooks that hand
// blocks, CPU exceptions, bad accesses and peripheral accesses to the CortexM4, the register
// file, translations and exits, and saved contexts. The only place that speaks unicorn's API
// for the running core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cpu/core_memory.hpp"
#include "cpu/register_file.hpp"
#include "cpu/wait_detector.hpp"

struct uc_struct;
struct uc_context;

namespace torval::sim::cpu {

class CortexM4;

// Why a run of the emulator ended other than by a stop or an exit.
enum class EmulatorError { None, Read, Write, Fetch, InvalidInstruction, Other };

// Exception numbers of QEMU's ARM core that unicorn hands to the interrupt hook.
namespace cpu_exception {
inline constexpr std::uint32_t kUndefined = 1;
inline constexpr std::uint32_t kSvc = 2;
inline constexpr std::uint32_t kPrefetchAbort = 3;  // also the branch to an EXC_RETURN value
inline constexpr std::uint32_t kDataAbort = 4;
inline constexpr std::uint32_t kBreakpoint = 7;
inline constexpr std::uint32_t kExceptionExit = 8;
inline constexpr std::uint32_t kNoCoprocessor = 17;
inline constexpr std::uint32_t kInvalidState = 18;
inline constexpr std::uint32_t kUnaligned = 22;
}  // namespace cpu_exception

// Never the address of an instruction (odd): a run that should not end at an exit.
inline constexpr std::uint64_t kNoExit = 0xFFFF'FFFFu;

class UnicornCore final : public RegisterFile {
 public:
  // The hooks call `core`'s on_* functions directly: no indirection on the hot paths.
  UnicornCore(CoreMemory& memory, CortexM4& core);
  ~UnicornCore() override;
  UnicornCore(const UnicornCore&) = delete;
  UnicornCore& operator=(const UnicornCore&) = delete;

  std::uint32_t reg(Reg r) const override;
  void set_reg(Reg r, std::uint32_t value) override;
  void read(std::span<const Reg> regs, std::span<std::uint32_t> out) const override;
  void write(std::span<const Reg> regs, std::span<const std::uint32_t> values) override;
  std::uint32_t fp_reg(unsigned s) const override;
  void set_fp_reg(unsigned s, std::uint32_t bits) override;
  // Of r0-r12, sp, lr, xPSR (bits 0-15 of `mask`) those named, in one call.
  void read_loop_registers(LoopRegisters& out, std::uint16_t mask) const;

  // Runs from `pc` (Thumb bit added) until a stop, an exit or an error. Never with an
  // instruction count: in 2.0.1 the next run without one drops every translation.
  EmulatorError run(std::uint32_t pc);
  // From inside a hook: end the run.
  void stop();

  // Drops translated code of [begin, end).
  void forget_code(std::uint64_t begin, std::uint64_t end);
  // The addresses a run returns in front of.
  void set_exits(std::span<const std::uint64_t> exits);
  // Code bytes as the emulator sees them; false where nothing readable is mapped.
  bool read_code(std::uint32_t address, std::span<std::uint8_t> out) const;

  // A hook on reads of [address, address + length), reported to CortexM4::on_ram_read.
  std::size_t add_read_watch(std::uint32_t address, std::uint32_t length);
  void remove_hook(std::size_t hook);

  // A bus window as the memory-mapped I/O callbacks see it: offsets become addresses.
  struct Window {
    CortexM4* core;
    std::uint32_t base;
  };

  // The whole register state, to put back after a host-made call.
  class Context {
   public:
    explicit Context(UnicornCore& core);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    void restore();

   private:
    UnicornCore& core_;
    uc_context* saved_ = nullptr;
  };

 private:
  void map_memory(CoreMemory& memory);
  void install_hooks();

  uc_struct* uc_ = nullptr;
  CortexM4& core_;
  MemoryMap map_;
  // unicorn keeps pointers to these for as long as the windows are mapped.
  Window peripherals_;
  Window system_;
};

}  // namespace torval::sim::cpu
