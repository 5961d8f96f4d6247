// Exception entry and return, and fault escalation, of the Cortex-M4F: the frames pushed and
// popped (basic and FP-extended, with the 8-byte alignment padding), EXC_RETURN and the stack
// it selects, and which handler a fault reaches or whether the core locks up. Written against
// a RegisterFile and the core's memories only, so that it runs without an emulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/links.hpp"
#include "core/time.hpp"
#include "cpu/core_memory.hpp"
#include "cpu/register_file.hpp"
#include "cpu/system_control.hpp"

namespace torval::sim::cpu {

enum class FaultKind {
  ReadError,     // data read from unmapped memory
  WriteError,    // data write to unmapped or read-only memory
  FetchError,    // instruction fetch from unmapped memory
  ExecuteNever,  // instruction fetch from a never-execute region (peripherals, system)
  UndefinedInstruction,
  InvalidState,  // a branch to an ARM-state (even) address
  NoCoprocessor,
  Unaligned,
  InvalidReturn,  // an EXC_RETURN that does not match the active exception
  StackingError,  // the exception frame does not fit in RAM
  BadVector,      // the vector of the exception is not a Thumb address
  Escalated,      // SVC where it cannot be taken
};
const char* to_string(FaultKind kind);

struct FaultRecord {
  FaultKind kind = FaultKind::ReadError;
  std::uint32_t pc = 0;                  // the faulting instruction
  std::optional<std::uint32_t> address;  // the data address, for data accesses
  Picos time = 0;
  unsigned handler = 0;  // exception taken for it (3 hard fault, 4-6 when enabled); 0 on lockup
  bool lockup = false;
};
// "bus error reading 0x30000000 at PC 0x08000130"
std::string describe(const FaultRecord& fault);

// EXC_RETURN values and the stacked xPSR's alignment flag, for callers and tests.
namespace exc_return {
inline constexpr std::uint32_t kPrefix = 0xFFFF'FFE0u;
inline constexpr std::uint32_t kBasicFrame = 1u << 4;
inline constexpr std::uint32_t kThread = 1u << 3;
inline constexpr std::uint32_t kProcessStack = 1u << 2;
inline constexpr std::uint32_t kHandlerMsp = 0xFFFF'FFF1u;
inline constexpr std::uint32_t kThreadMsp = 0xFFFF'FFF9u;
inline constexpr std::uint32_t kThreadPsp = 0xFFFF'FFFDu;
inline constexpr bool is(std::uint32_t pc) { return (pc & kPrefix) == kPrefix; }
}  // namespace exc_return
inline constexpr std::uint32_t kXpsrStackAligned = 1u << 9;  // in a stacked xPSR: 4 bytes of padding above the frame
inline constexpr std::uint32_t kXpsrThumb = 1u << 24;
inline constexpr std::uint32_t kControlSpsel = 1u << 1;
inline constexpr std::uint32_t kControlFpca = 1u << 2;

// What entry and return need from the core around them.
class ExceptionHost {
 public:
  // The time a fault is recorded at.
  virtual Picos fault_time() const = 0;
  // False once the core has halted (lockup): a failed entry then needs no further handling.
  virtual bool running() const = 0;
  // The core cannot go on: stop the run now.
  virtual void locked_up() = 0;
  virtual void exception_entered() = 0;
  virtual void exception_returned() = 0;
  // SLEEPONEXIT: the return to thread mode puts the core to sleep.
  virtual void sleep_on_exit() = 0;

 protected:
  ~ExceptionHost() = default;
};

// What ExceptionEngine is wired to (see core/links.hpp).
struct ExceptionEngineLinks {
  RegisterFile& regs_;
  const CoreMemory& memory_;
  SystemControl& system_;
  ExceptionHost& host_;
};

class ExceptionEngine : private Unassigned<ExceptionEngineLinks> {
 public:
  // An exception taken and not yet returned from: where its frame is.
  struct Frame {
    unsigned exception;
    std::uint32_t address;
    std::uint32_t exc_return;
  };

  ExceptionEngine(RegisterFile& regs, const CoreMemory& memory, SystemControl& system, ExceptionHost& host);

  // Back to thread mode with nothing active and no fault recorded.
  void reset();

  // From PRIMASK, FAULTMASK, BASEPRI and the active exceptions.
  int execution_priority() const;
  // Enters the most urgent exception that pre-empts the current code, if any. True when the
  // code at `return_address` is no longer what runs next.
  bool take_pending(std::uint32_t return_address);
  // Pushes the frame and branches to the handler of `n`. False when entry failed.
  bool enter(unsigned n, std::uint32_t return_address);
  // A branch to an EXC_RETURN value.
  void exception_return(std::uint32_t exc_return);
  // SVC with the PC past it: SVCall, or a hard fault when it cannot be taken.
  void supervisor_call(std::uint32_t pc);
  // A synchronous fault at `pc`: its handler, HardFault when that cannot be taken, or lockup.
  void fault(FaultKind kind, std::uint32_t pc, std::optional<std::uint32_t> address = std::nullopt);
  void lockup(FaultRecord record);

  const std::optional<FaultRecord>& last_fault() const { return fault_; }
  // Where the active exception will return to: the interrupted code.
  std::optional<std::uint32_t> stacked_return_address() const;
  const std::vector<Frame>& frames() const { return frames_; }
  void restore_frames(const std::vector<Frame>& frames) { frames_ = frames; }
  std::uint64_t taken() const { return taken_; }

 private:
  // enter() with the interrupted code's registers read: R0-R3, R12, LR, xPSR, CONTROL and SP
  // (the stack in use) at r[3] to r[11], after the three mask registers take_pending reads.
  bool enter(unsigned n, std::uint32_t return_address, const std::uint32_t* r);

  std::vector<Frame> frames_;
  std::optional<FaultRecord> fault_;
  std::uint64_t taken_ = 0;
  bool masked_ = false;  // the last pending exception was held back by PRIMASK, FAULTMASK or BASEPRI
};

}  // namespace torval::sim::cpu
