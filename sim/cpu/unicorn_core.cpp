/*
 * Connects the emulator library to the simulated chip: the constructor maps the chip's memories
 * and bus windows, installs hooks that send basic blocks, CPU exceptions, bad or protected
 * accesses and peripheral accesses to the CortexM4, and then enables exits. Flash and RAM are host
 * buffers mapped by pointer, so the engine runs directly on CoreMemory's storage, and those
 * buffers must outlive it. RAM is read-only to the engine, so every store reaches the memory hook.
 * Register reads and writes, runs, translation flushes, exits, read watches and saved contexts all
 * go through the one engine handle held in uc_.
 */
#include "cpu/unicorn_core.hpp"

#include <unicorn/unicorn.h>

#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

#include "cpu/cortex_m4.hpp"

namespace torval::sim::cpu {

namespace {

// unicorn's register ids, in the order of Reg.
constexpr int kRegIds[] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,      UC_ARM_REG_R3,  UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,      UC_ARM_REG_R7,        UC_ARM_REG_R8,      UC_ARM_REG_R9,  UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,        UC_ARM_REG_LR,      UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP,  UC_ARM_REG_FPSCR};
// Each Reg value is used as an index into kRegIds, so this table must list exactly one id per Reg,
// in the same order.
static_assert(std::size(kRegIds) == kRegCount);
// Index i here is bit i of read_loop_registers' mask and slot i of LoopRegisters, so xPSR is index
// and bit 15.
constexpr int kLoopRegisterIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
// A run starts at pc | 1 so the engine decodes Thumb code; for example, 0x08000100 becomes
// 0x08000101.
constexpr std::uint32_t kThumbBit = 1;
// The batch functions fill fixed stack arrays of this size, so they throw on any larger batch.
constexpr std::size_t kMaxBatch = 16;

// Turns any engine failure into an exception carrying the step's name and the engine's own
// message; UC_ERR_OK returns silently.
void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

// The hooks, straight into the core.
using Window = UnicornCore::Window;
// The engine passes 64-bit addresses; the chip's space is 32-bit, so each hook truncates them
// before calling into the core.
void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  static_cast<CortexM4*>(user)->on_block(static_cast<std::uint32_t>(address), size);
}
void interrupt_hook(uc_engine*, std::uint32_t intno, void* user) { static_cast<CortexM4*>(user)->on_interrupt(intno); }
// The flag is true only for a store into write-protected memory, which includes every RAM store
// because RAM is mapped read-only. The core's answer is returned to the engine as this hook's
// result.
bool memory_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* user) {
  return static_cast<CortexM4*>(user)->on_memory_exception(type == UC_MEM_WRITE_PROT, static_cast<std::uint32_t>(address),
                                                           static_cast<unsigned>(size), value);
}
void ram_read_hook(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
  static_cast<CortexM4*>(user)->on_ram_read(static_cast<std::uint32_t>(address), static_cast<unsigned>(size));
}
// The engine passes an offset from the window's start. Adding the window's base gives the bus
// address; for example, offset 0x1004 in a window based at 0x40000000 reads 0x40001004.
std::uint64_t window_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  const auto* w = static_cast<const Window*>(user);
  return w->core->on_mmio_read(w->base + static_cast<std::uint32_t>(offset), size);
}
void window_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  const auto* w = static_cast<const Window*>(user);
  w->core->on_mmio_write(w->base + static_cast<std::uint32_t>(offset), size, value);
}

// Unmapped and protection faults of the same access kind are merged. Any code not listed becomes
// Other.
EmulatorError error_of(uc_err err) {
  switch (err) {
    case UC_ERR_OK:
      return EmulatorError::None;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
      return EmulatorError::Read;
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT:
      return EmulatorError::Write;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      return EmulatorError::Fetch;
    case UC_ERR_INSN_INVALID:
      return EmulatorError::InvalidInstruction;
    default:
      return EmulatorError::Other;
  }
}

}  // namespace

UnicornCore::UnicornCore(CoreMemory& memory, CortexM4& core)
    : core_(core),
      map_(memory.map()),
      peripherals_{&core, map_.peripherals.base},
      system_{&core, map_.system.base} {
  // If opening fails, check throws before the try, and uc_ is still null, so there is nothing to
  // close.
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  try {
    // Without UC_MODE_MCLASS: with it, 2.0.1 ignores the model and builds a Cortex-M33.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select Cortex-M4");
    map_memory(memory);
    install_hooks();
    // Exits rather than uc_emu_start's single `until`, so that runs can stop in front of
    // instructions the core must refuse, and at breakpoints.
    check(uc_ctl_exits_enable(uc_), "enable exits");
  } catch (...) {
    uc_close(uc_);
    throw;
  }
}

UnicornCore::~UnicornCore() {
  if (uc_) uc_close(uc_);
}

void UnicornCore::map_memory(CoreMemory& memory) {
  constexpr std::uint32_t kCode = UC_PROT_READ | UC_PROT_EXEC;
  // Flash is readable and executable but not writable, so a store to it goes to the memory hook as
  // a protection fault.
  check(uc_mem_map_ptr(uc_, map_.flash.base, map_.flash.size, kCode, memory.flash().data()), "map flash");
  // The boot alias is the same host memory, so both addresses always agree.
  check(uc_mem_map_ptr(uc_, map_.flash_alias.base, map_.flash_alias.size, kCode, memory.flash().data()),
        "map flash alias");
  // RAM is mapped read-only and every store is done by the memory hook: unicorn 2.0.1 sends
  // each store to writable RAM down its self-modifying-code path (a page lookup and several
  // allocations per store, about ten times the cost of the hook).
  for (auto [region, buffer] : {std::pair{map_.sram, memory.sram()}, std::pair{map_.ccm_sram, memory.ccm_sram()}}) {
    // RAM is mapped with every permission and then narrowed to read and execute.
    check(uc_mem_map_ptr(uc_, region.base, region.size, UC_PROT_ALL, buffer.data()), "map RAM");
    check(uc_mem_protect(uc_, region.base, region.size, UC_PROT_READ | UC_PROT_EXEC), "protect RAM");
  }
  check(uc_mem_map_ptr(uc_, map_.return_trap.base, map_.return_trap.size, kCode, memory.return_trap().data()),
        "map return trap");
  // Both windows pass pointers to their own member Window, which is why the class cannot be copied
  // or moved.
  check(uc_mmio_map(uc_, map_.peripherals.base, map_.peripherals.size, window_read, &peripherals_, window_write,
                    &peripherals_),
        "map peripherals");
  check(uc_mmio_map(uc_, map_.system.base, map_.system.size, window_read, &system_, window_write, &system_),
        "map system region");
}

void UnicornCore::install_hooks() {
  // The hook handles are discarded: these hooks stay in place until the engine is closed.
  uc_hook hook;
  // begin > end: every address.
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), &core_, 1, 0), "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), &core_, 1, 0),
        "interrupt hook");
  // One hook receives both unmapped and protection faults; memory_hook tells them apart by access
  // type.
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(memory_hook), &core_,
                    1, 0),
        "memory hook");
}

// ---------------------------------------------------------------- registers

std::uint32_t UnicornCore::reg(Reg r) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, kRegIds[static_cast<int>(r)], &v);
  return v;
}

void UnicornCore::set_reg(Reg r, std::uint32_t value) { uc_reg_write(uc_, kRegIds[static_cast<int>(r)], &value); }

void UnicornCore::read(std::span<const Reg> regs, std::span<std::uint32_t> out) const {
  if (regs.size() > kMaxBatch || out.size() < regs.size()) throw std::invalid_argument("UnicornCore::read: batch");
  int ids[kMaxBatch];
  void* values[kMaxBatch];
  for (std::size_t i = 0; i < regs.size(); ++i) {
    ids[i] = kRegIds[static_cast<int>(regs[i])];
    values[i] = &out[i];
  }
  uc_reg_read_batch(uc_, ids, values, static_cast<int>(regs.size()));
}

void UnicornCore::write(std::span<const Reg> regs, std::span<const std::uint32_t> values) {
  if (regs.size() > kMaxBatch || values.size() < regs.size()) throw std::invalid_argument("UnicornCore::write: batch");
  int ids[kMaxBatch];
  void* pointers[kMaxBatch];
  for (std::size_t i = 0; i < regs.size(); ++i) {
    ids[i] = kRegIds[static_cast<int>(regs[i])];
    // unicorn only reads through these.
    pointers[i] = const_cast<std::uint32_t*>(&values[i]);
  }
  uc_reg_write_batch(uc_, ids, pointers, static_cast<int>(regs.size()));
}

std::uint32_t UnicornCore::fp_reg(unsigned s) const {
  std::uint32_t v = 0;
  // An index past the last single-precision register reads as 0 and leaves the engine untouched;
  // the id arithmetic relies on S0 to S31 having consecutive ids.
  if (s < kFpRegisterCount) uc_reg_read(uc_, UC_ARM_REG_S0 + static_cast<int>(s), &v);
  return v;
}

void UnicornCore::set_fp_reg(unsigned s, std::uint32_t bits) {
  if (s < kFpRegisterCount) uc_reg_write(uc_, UC_ARM_REG_S0 + static_cast<int>(s), &bits);
}

void UnicornCore::read_loop_registers(LoopRegisters& out, std::uint16_t mask) const {
  int ids[std::size(kLoopRegisterIds)];
  void* values[std::size(kLoopRegisterIds)];
  int n = 0;
  // Each pass takes the lowest set bit and then clears it; for example, mask 0x8003 reads r0, r1
  // and xPSR into slots 0, 1 and 15. Slots not named keep their previous values.
  for (unsigned bits = mask; bits != 0; bits &= bits - 1) {
    const int i = std::countr_zero(bits);
    ids[n] = kLoopRegisterIds[i];
    values[n++] = &out[static_cast<std::size_t>(i)];
  }
  // An empty mask makes no engine call.
  if (n > 0) uc_reg_read_batch(uc_, ids, values, n);
}

// ---------------------------------------------------------------- running and code

EmulatorError UnicornCore::run(std::uint32_t pc) {
  // Count 0 and timeout 0 put no limit on the run, so it ends only by stop, an exit or a fault.
  return error_of(uc_emu_start(uc_, pc | kThumbBit, kNoExit, 0, 0));
}

void UnicornCore::stop() { uc_emu_stop(uc_); }

void UnicornCore::forget_code(std::uint64_t begin, std::uint64_t end) { uc_ctl_remove_cache(uc_, begin, end); }

void UnicornCore::set_exits(std::span<const std::uint64_t> exits) {
  // The engine's interface takes a non-const pointer. Each call replaces the whole exit set.
  check(uc_ctl_set_exits(uc_, const_cast<std::uint64_t*>(exits.data()), exits.size()), "set exits");
}

bool UnicornCore::read_code(std::uint32_t address, std::span<std::uint8_t> out) const {
  return uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK;
}

std::size_t UnicornCore::add_read_watch(std::uint32_t address, std::uint32_t length) {
  uc_hook hook = 0;
  // The engine's hook range has an inclusive end, computed in 64 bits so that a range ending at
  // the top of the 32-bit space does not wrap; for example, address 0x20000000 with length 4 ends
  // at 0x20000003.
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(ram_read_hook), &core_, address,
                    std::uint64_t{address} + length - 1),
        "add a watchpoint hook");
  // The engine's hook handle is returned as is; remove_hook takes it back unchanged.
  return hook;
}

void UnicornCore::remove_hook(std::size_t hook) { uc_hook_del(uc_, hook); }

UnicornCore::Context::Context(UnicornCore& core) : core_(core) {
  check(uc_context_alloc(core_.uc_, &saved_), "allocate context");
  // The saved state is taken at construction. If saving fails, the buffer is freed before check
  // throws, because a throwing constructor never reaches the destructor.
  if (uc_err err = uc_context_save(core_.uc_, saved_); err != UC_ERR_OK) {
    uc_context_free(saved_);
    check(err, "save context");
  }
}

UnicornCore::Context::~Context() { uc_context_free(saved_); }

// Restoring can be repeated from the same saved state, which lives as long as this object; the
// UnicornCore must outlive it.
void UnicornCore::Context::restore() { check(uc_context_restore(core_.uc_, saved_), "restore context"); }

}  // namespace torval::sim::cpu
