#include "cpu/exception_engine.hpp"

#include "cpu/elf_image.hpp"

namespace torval::sim::cpu {

using namespace exception;

namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kApsrMask = 0xF80F'0000u;  // N Z C V Q and GE
constexpr std::uint32_t kExcReturnLowBits = 0x3;
constexpr std::uint32_t kExcReturnLowValue = 0x1;

// Exception frames, in words.
constexpr std::uint32_t kBasicFrameWords = 8;
constexpr std::uint32_t kExtendedFrameWords = 26;
constexpr std::uint32_t kStackedFpRegisters = 16;
constexpr unsigned kFrameR12 = 4, kFrameLr = 5, kFramePc = 6, kFrameXpsr = 7, kFrameS0 = 8, kFrameFpscr = 24;
constexpr std::uint32_t kFrameAlignment = 8;
constexpr std::uint32_t kPaddingWord = 4;
constexpr std::uint32_t kVectorSize = 4;
constexpr std::uint32_t kNarrowInstructionBytes = 2;

// What entry reads of the interrupted code, in one call into the emulator: the masks that
// decide whether it is pre-empted, then what the frame and the stack choice need.
// (Sp is the stack in use: the process stack when the frame goes there.)
enum EntryRegister { kPrimask, kFaultmask, kBasepri, kR0, kR1, kR2, kR3, kR12, kLr, kXpsr, kControl, kSp, kEntryCount };
constexpr Reg kMasksAndFrame[kEntryCount] = {Reg::Primask, Reg::Faultmask, Reg::Basepri, Reg::R0,  Reg::R1,
                                             Reg::R2,      Reg::R3,        Reg::R12,     Reg::Lr,  Reg::Xpsr,
                                             Reg::Control, Reg::Sp};

}  // namespace

const char* to_string(FaultKind kind) {
  switch (kind) {
    case FaultKind::ReadError:
      return "bus error reading";
    case FaultKind::WriteError:
      return "bus error writing";
    case FaultKind::FetchError:
      return "bus error fetching an instruction";
    case FaultKind::ExecuteNever:
      return "instruction fetch from a never-execute region";
    case FaultKind::UndefinedInstruction:
      return "undefined instruction";
    case FaultKind::InvalidState:
      return "branch to ARM state";
    case FaultKind::NoCoprocessor:
      return "coprocessor instruction with no coprocessor";
    case FaultKind::Unaligned:
      return "unaligned access";
    case FaultKind::InvalidReturn:
      return "invalid exception return";
    case FaultKind::StackingError:
      return "exception frame outside RAM";
    case FaultKind::BadVector:
      return "exception vector not a Thumb address";
    case FaultKind::Escalated:
      return "SVC where it cannot be taken";
  }
  return "?";
}

std::string describe(const FaultRecord& fault) {
  std::string text = to_string(fault.kind);
  if (fault.address) text += " " + hex32(*fault.address);
  text += " at PC " + hex32(fault.pc);
  if (fault.lockup) text += " (lockup)";
  return text;
}

ExceptionEngine::ExceptionEngine(RegisterFile& regs, const CoreMemory& memory, SystemControl& system,
                                 ExceptionHost& host)
    : Unassigned<ExceptionEngineLinks>({regs, memory, system, host}) {}

void ExceptionEngine::reset() {
  frames_.clear();
  fault_.reset();
}

int ExceptionEngine::execution_priority() const {
  static constexpr Reg kMasks[] = {Reg::Primask, Reg::Faultmask, Reg::Basepri};
  std::uint32_t masks[3];
  regs_.read(kMasks, masks);
  return system_.exceptions().execution_priority(masks[0] & 1, masks[1] & 1, static_cast<std::uint8_t>(masks[2]));
}

bool ExceptionEngine::take_pending(std::uint32_t return_address) {
  auto& ex = system_.exceptions();
  // Only when the active exceptions let one through is it worth reading the mask registers.
  if (!ex.preempting(ex.execution_priority(false, false, 0))) return false;
  // The masks and the frame in one call, unless the masks held the last one back (the code
  // is in a critical section that a pending interrupt waits out): then the masks alone.
  std::uint32_t r[kEntryCount];
  const std::span<const Reg> first(kMasksAndFrame, masked_ ? kR0 : kEntryCount);
  regs_.read(first, r);
  const auto n = ex.preempting(
      ex.execution_priority(r[kPrimask] & 1, r[kFaultmask] & 1, static_cast<std::uint8_t>(r[kBasepri])));
  masked_ = !n;
  if (!n) return false;
  if (first.size() < kEntryCount) regs_.read(std::span(kMasksAndFrame).subspan<kR0>(), std::span(r).subspan<kR0>());
  if (enter(*n, return_address, r)) return true;
  return host_.running();
}

bool ExceptionEngine::enter(unsigned n, std::uint32_t return_address) {
  std::uint32_t r[kEntryCount];
  regs_.read(std::span(kMasksAndFrame).subspan<kR0>(), std::span(r).subspan<kR0>());
  return enter(n, return_address, r);
}

bool ExceptionEngine::enter(unsigned n, std::uint32_t return_address, const std::uint32_t* r) {
  auto& ex = system_.exceptions();
  const std::uint32_t table = system_.scb().vtor();
  const std::uint8_t* slot = memory_.host(table + kVectorSize * n, kVectorSize);
  const std::uint32_t vector = slot ? load32(slot) : 0;
  if ((vector & kThumbBit) == 0 || !memory_.host(vector & ~kThumbBit, kNarrowInstructionBytes)) {
    ex.set_pending(n, false);
    if (n == kHardFault) {
      lockup({FaultKind::BadVector, return_address, std::nullopt, host_.fault_time(), 0, true});
      return false;
    }
    fault(FaultKind::BadVector, return_address);
    return host_.running();
  }

  const bool thread = ex.nesting().empty();
  const bool on_process_stack = thread && (r[kControl] & kControlSpsel);
  const bool extended = r[kControl] & kControlFpca;
  const std::uint32_t words = extended ? kExtendedFrameWords : kBasicFrameWords;
  const std::uint32_t sp = r[kSp];
  std::uint32_t frame = sp - 4 * words;
  const bool padded = system_.scb().stack_align() && (frame % kFrameAlignment) != 0;
  if (padded) frame -= kPaddingWord;
  std::uint8_t* dst = memory_.ram(frame, 4 * words);
  if (!dst) {
    ex.set_pending(n, false);
    lockup({FaultKind::StackingError, return_address, frame, host_.fault_time(), 0, true});
    return false;
  }

  const std::uint32_t stacked_xpsr = (r[kXpsr] & ~kXpsrStackAligned) | (padded ? kXpsrStackAligned : 0);
  const std::uint32_t stacked[kBasicFrameWords] = {
      r[kR0], r[kR1], r[kR2], r[kR3], r[kR12], r[kLr], return_address & ~kThumbBit, stacked_xpsr};
  for (std::uint32_t i = 0; i < kBasicFrameWords; ++i) store32(dst + 4 * i, stacked[i]);
  if (extended) {
    for (unsigned s = 0; s < kStackedFpRegisters; ++s) store32(dst + 4 * (kFrameS0 + s), regs_.fp_reg(s));
    store32(dst + 4 * kFrameFpscr, regs_.reg(Reg::Fpscr));
    store32(dst + 4 * (kFrameFpscr + 1), 0);
  }

  const std::uint32_t exc_return = exc_return::kPrefix | (extended ? 0 : exc_return::kBasicFrame) |
                                   (thread ? exc_return::kThread : 0) |
                                   (on_process_stack ? exc_return::kProcessStack : 0) | kExcReturnLowValue;
  // Stack and CONTROL while still in thread mode as the register file sees it, then IPSR.
  // One batch, written in this order; CONTROL only when it changes (writing it is dear).
  const std::uint32_t entry_xpsr = (r[kXpsr] & kApsrMask) | kXpsrThumb | n;
  const std::uint32_t control = r[kControl] & ~(kControlFpca | (on_process_stack ? kControlSpsel : 0));
  Reg batch[5];
  std::uint32_t values[5];
  std::size_t count = 0;
  auto put = [&](Reg reg, std::uint32_t v) {
    batch[count] = reg;
    values[count++] = v;
  };
  if (on_process_stack) put(Reg::Psp, frame);
  if (control != r[kControl]) put(Reg::Control, control);
  if (!on_process_stack) put(Reg::Sp, frame);
  put(Reg::Xpsr, entry_xpsr);
  put(Reg::Lr, exc_return);
  put(Reg::Pc, vector);
  regs_.write(std::span(batch, count), std::span(values, count));

  ex.activate(n);
  frames_.push_back({n, frame, exc_return});
  ++taken_;
  host_.exception_entered();
  return true;
}

void ExceptionEngine::exception_return(std::uint32_t exc_return) {
  auto& ex = system_.exceptions();
  if (frames_.empty()) {
    // Thread mode: just a branch into the never-execute system region.
    fault(FaultKind::ExecuteNever, exc_return & ~kThumbBit, exc_return & ~kThumbBit);
    return;
  }
  const bool to_thread = exc_return & exc_return::kThread;
  const bool process_stack = exc_return & exc_return::kProcessStack;
  const bool extended = !(exc_return & exc_return::kBasicFrame);
  const bool consistent = (exc_return & kExcReturnLowBits) == kExcReturnLowValue &&
                          to_thread == (frames_.size() == 1) && (to_thread || !process_stack);
  if (!consistent) {
    fault(FaultKind::InvalidReturn, exc_return);
    return;
  }
  const std::uint32_t words = extended ? kExtendedFrameWords : kBasicFrameWords;
  // The frame's stack and CONTROL in one call. (CONTROL reads the same before IPSR is written;
  // in handler mode Sp is the main stack.)
  const Reg read[] = {process_stack ? Reg::Psp : Reg::Sp, Reg::Control};
  std::uint32_t got[2];
  regs_.read(read, got);
  const std::uint32_t frame = got[0];
  const std::uint8_t* src = memory_.ram(frame, 4 * words);
  if (!src) {
    lockup({FaultKind::StackingError, exc_return, frame, host_.fault_time(), 0, true});
    return;
  }
  const Frame top = frames_.back();
  frames_.pop_back();
  ex.deactivate(top.exception);

  const std::uint32_t xpsr = load32(src + 4 * kFrameXpsr);
  const std::uint32_t return_address = load32(src + 4 * kFramePc);
  const std::uint32_t sp = frame + 4 * words + ((xpsr & kXpsrStackAligned) ? kPaddingWord : 0);
  const std::uint32_t control =
      (got[1] & ~(kControlSpsel | kControlFpca)) | (process_stack ? kControlSpsel : 0) | (extended ? kControlFpca : 0);
  // In as few batches as the order allows. IPSR first: back in thread mode, the register file
  // honours the stack selection in CONTROL. The FP registers go before the PC.
  Reg batch[kBasicFrameWords + 3];
  std::uint32_t values[kBasicFrameWords + 3];
  std::size_t n = 0;
  auto put = [&](Reg r, std::uint32_t v) {
    batch[n] = r;
    values[n++] = v;
  };
  auto flush = [&] {
    regs_.write(std::span(batch, n), std::span(values, n));
    n = 0;
  };
  put(Reg::Xpsr, xpsr & ~kXpsrStackAligned);
  if (control != got[1]) put(Reg::Control, control);  // writing it is dear
  put(process_stack ? Reg::Psp : Reg::Sp, sp);  // Sp: the main stack, as CONTROL selects now
  for (unsigned i = 0; i < 4; ++i) put(static_cast<Reg>(static_cast<int>(Reg::R0) + i), load32(src + 4 * i));
  put(Reg::R12, load32(src + 4 * kFrameR12));
  put(Reg::Lr, load32(src + 4 * kFrameLr));
  if (extended) {
    flush();
    for (unsigned s = 0; s < kStackedFpRegisters; ++s) regs_.set_fp_reg(s, load32(src + 4 * (kFrameS0 + s)));
    put(Reg::Fpscr, load32(src + 4 * kFrameFpscr));
  }
  put(Reg::Pc, return_address | kThumbBit);
  flush();
  host_.exception_returned();

  if (to_thread && system_.scb().sleep_on_exit()) host_.sleep_on_exit();
  // A pending exception that the return lets through is taken at once.
  if (ex.any_ready()) take_pending(return_address);
}

void ExceptionEngine::supervisor_call(std::uint32_t pc) {
  // SVCall is synchronous: if it cannot be taken now, it becomes a hard fault.
  auto& ex = system_.exceptions();
  if (ex.group_priority(kSvCall) < execution_priority()) {
    ex.set_pending(kSvCall, true);
    enter(kSvCall, pc);
  } else {
    fault(FaultKind::Escalated, pc);
  }
}

void ExceptionEngine::fault(FaultKind kind, std::uint32_t pc, std::optional<std::uint32_t> address) {
  using namespace fault_status;
  auto& ex = system_.exceptions();
  unsigned target = kHardFault;
  std::uint32_t cfsr = 0;
  std::optional<std::uint32_t> bfar;
  switch (kind) {
    case FaultKind::ReadError:
    case FaultKind::WriteError:
      target = kBusFault;
      cfsr = kPreciseErr | (address ? kBfarValid : 0);
      bfar = address;
      break;
    case FaultKind::FetchError:
      target = kBusFault;
      cfsr = kIBusErr;
      break;
    case FaultKind::StackingError:
      target = kBusFault;
      cfsr = kStkErr;
      break;
    case FaultKind::ExecuteNever:
      target = kMemManage;
      cfsr = kIaccViol;
      break;
    case FaultKind::UndefinedInstruction:
      target = kUsageFault;
      cfsr = kUndefInstr;
      break;
    case FaultKind::InvalidState:
    case FaultKind::BadVector:
      target = kUsageFault;
      cfsr = kInvState;
      break;
    case FaultKind::InvalidReturn:
      target = kUsageFault;
      cfsr = kInvPc;
      break;
    case FaultKind::NoCoprocessor:
      target = kUsageFault;
      cfsr = kNoCp;
      break;
    case FaultKind::Unaligned:
      target = kUsageFault;
      cfsr = kUnaligned;
      break;
    case FaultKind::Escalated:
      break;
  }
  FaultRecord record{kind, pc, address, host_.fault_time(), 0, false};
  const int level = execution_priority();
  std::uint32_t hfsr = 0;
  if (target == kHardFault || !ex.enabled(target) || ex.group_priority(target) >= level) {
    // MemManage, BusFault and UsageFault that cannot be taken escalate.
    target = kHardFault;
    hfsr = kForced;
    if (ex.group_priority(kHardFault) >= level) {
      lockup(record);
      return;
    }
  }
  system_.scb().record_fault(cfsr, hfsr, bfar, std::nullopt);
  record.handler = target;
  fault_ = record;
  if (!enter(target, pc) && host_.running()) {
    // The handler's own entry failed; the core is stuck.
    lockup(record);
  }
}

void ExceptionEngine::lockup(FaultRecord record) {
  record.lockup = true;
  record.handler = 0;
  fault_ = record;
  host_.locked_up();
}

std::optional<std::uint32_t> ExceptionEngine::stacked_return_address() const {
  if (frames_.empty()) return std::nullopt;
  const std::uint8_t* p = memory_.ram(frames_.back().address + 4 * kFramePc, 4);
  if (!p) return std::nullopt;
  return load32(p);
}

}  // namespace torval::sim::cpu
