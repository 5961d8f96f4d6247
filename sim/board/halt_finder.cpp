/*
 * Decides whether the firmware has stopped for good, and why, and turns that into a Halt report.
 * find() returns a recorded strict-mode bad access first; otherwise from_core() reports a lockup
 * or breakpoint at once, and for a wait loop the core has proven it checks two things: whether the
 * loop head lies in a named trap and whether the loop can never end. named() builds the report for
 * a trap loop and unnamed() for an endless loop elsewhere. trap_at() only sees the address ranges
 * that index_traps() built from the image's symbols, and index_traps() also resets its one-entry
 * cache.
 */
#include "board/halt_finder.hpp"

#include "cpu/cortex_m4.hpp"
#include "cpu/elf_image.hpp"
#include "cpu/exceptions.hpp"

namespace torval::sim::board {

// Gives each kind its report name; "?" is only reached for a value outside the enum.
const char* to_string(Halt::Kind kind) {
  switch (kind) {
    case Halt::Kind::ErrorHandler: return "error-handler";
    case Halt::Kind::FaultHandler: return "fault-handler";
    case Halt::Kind::DefaultHandler: return "default-handler";
    case Halt::Kind::MainReturned: return "main-returned";
    case Halt::Kind::Lockup: return "lockup";
    case Halt::Kind::Stuck: return "stuck";
    case Halt::Kind::BadAccess: return "bad-access";
    case Halt::Kind::Breakpoint: return "breakpoint";
  }
  return "?";
}

// Pairs a firmware symbol with the halt kind that a loop inside it reports.
struct HaltFinder::Trap {
  const char* symbol;
  Halt::Kind kind;
};

namespace {

// Trap code that the firmware's own handlers spin in, known by name.
constexpr HaltFinder::Trap kTraps[] = {
    {"Error_Handler", Halt::Kind::ErrorHandler},     {"HardFault_Handler", Halt::Kind::FaultHandler},
    {"NMI_Handler", Halt::Kind::FaultHandler},       {"MemManage_Handler", Halt::Kind::FaultHandler},
    {"BusFault_Handler", Halt::Kind::FaultHandler},  {"UsageFault_Handler", Halt::Kind::FaultHandler},
    {"Default_Handler", Halt::Kind::DefaultHandler}, {"LoopForever", Halt::Kind::MainReturned},
};

// Named exceptions get their own words; numbers from 16 up are device interrupts, so exception 38
// gives "IRQ 22", and any other unnamed number below 16 gives "exception N".
std::string exception_name(unsigned n) {
  using namespace cpu::exception;
  switch (n) {
    case kNmi: return "NMI";
    case kHardFault: return "hard fault";
    case kMemManage: return "MemManage fault";
    case kBusFault: return "bus fault";
    case kUsageFault: return "usage fault";
    case kSvCall: return "SVCall";
    case kDebugMonitor: return "debug monitor";
    case kPendSv: return "PendSV";
    case kSysTick: return "SysTick";
    default: break;
  }
  if (n >= 16) return "IRQ " + std::to_string(n - 16);
  return "exception " + std::to_string(n);
}

// Counts as a fault any exception number in the range from NMI through usage fault.
bool is_fault(unsigned n) { return n >= cpu::exception::kNmi && n <= cpu::exception::kUsageFault; }

}  // namespace

void HaltFinder::index_traps() {
  traps_.clear();
  last_pc_ = kNoPc;
  for (const Trap& t : kTraps) {
    const cpu::Symbol* s = image_.find(t.symbol);
    if (!s) continue;
    // A code label without a size (LoopForever) is its own one-instruction loop.
    const std::uint32_t size = s->size ? s->size : 2;
    // Bit 0 of a Thumb code address is cleared, so a symbol at 0x08000401 with size 4 covers
    // [0x08000400, 0x08000404). Symbols the image lacks are skipped, leaving fewer traps.
    traps_.push_back({{s->address & ~1u, (s->address & ~1u) + size}, &t});
  }
}

const HaltFinder::Trap* HaltFinder::trap_at(std::uint32_t pc) const {
  // Asked for each wait proven, nearly always of the few heads the firmware polls in.
  if (pc == last_pc_) return last_trap_;
  const Trap* found = nullptr;
  for (const auto& [range, trap] : traps_)
    if (pc >= range.first && pc < range.second) {
      found = trap;
      break;
    }
  last_pc_ = pc;
  last_trap_ = found;
  return found;
}

std::optional<Halt> HaltFinder::find() const {
  // Once recorded, a bad access takes precedence over whatever state the core is in.
  if (bad_access_) return bad_access_;
  return from_core();
}

void HaltFinder::stop_at(const BadAccess& a) {
  Halt h;
  h.kind = Halt::Kind::BadAccess;
  h.pc = a.pc;
  h.where = image_.describe(a.pc);
  // With no description the text reads like "read of unimplemented register 0x40001000 at PC
  // 0x08000123"; otherwise the description comes first, followed by " at " and the address, and
  // the device name is added in parentheses when it is known.
  h.why = (a.what.empty() ? std::string(a.write ? "write to " : "read of ") + "unimplemented register "
                          : a.what + " at ") +
          cpu::hex32(a.address) + (a.device.empty() ? "" : " (" + a.device + ")") + " at PC " + cpu::hex32(a.pc);
  h.time = a.time;
  bad_access_ = h;
}

bool HaltFinder::wait_may_halt() const {
  // This cheap test does not apply Error_Handler's masked-interrupt rule, so named() may still
  // turn the wait down.
  const auto loop = core_.waiting_loop();
  return loop && (trap_at(loop->head) || endless(*loop));
}

std::optional<Halt> HaltFinder::from_core() const {
  const auto state = core_.state();
  // Lockup and breakpoint are reported at the current PC, whatever loop the core is in.
  if (state == cpu::CoreState::Lockup || state == cpu::CoreState::Breakpoint) {
    Halt h = at_core_pc(core_.pc());
    h.kind = state == cpu::CoreState::Lockup ? Halt::Kind::Lockup : Halt::Kind::Breakpoint;
    h.where = image_.describe(h.pc);
    h.why = core_.last_fault() ? "lockup: " + cpu::describe(*core_.last_fault())
                               : std::string("breakpoint at PC ") + cpu::hex32(h.pc);
    return h;
  }
  if (state != cpu::CoreState::Waiting) return std::nullopt;
  const auto loop = core_.waiting_loop();
  if (!loop) return std::nullopt;
  const Trap* trap = trap_at(loop->head);
  // A wait away from every named trap that an event or an interrupt may end: the common
  // answer, asked for every wait proven, so decided before a report is made up.
  const bool never_ends = endless(*loop);
  if (!trap && !never_ends) return std::nullopt;
  const Halt h = at_core_pc(loop->head);
  // When named() turns the trap down (Error_Handler with interrupts still enabled), an endless
  // loop is still reported, by unnamed().
  if (trap) {
    if (auto named_halt = named(*trap, h)) return named_halt;
  }
  if (!never_ends) return std::nullopt;
  return unnamed(core_, h);
}

Halt HaltFinder::at_core_pc(std::uint32_t pc) const {
  Halt h;
  h.time = scheduler_.now();
  h.pc = pc;
  // Either PRIMASK or FAULTMASK counts as masking.
  h.interrupts_masked = core_.primask() || core_.faultmask();
  return h;
}

std::optional<Halt> HaltFinder::named(const Trap& t, Halt h) const {
  // The error trap is only a halt once it has masked interrupts; the endless loops of the
  // fault and default handlers are halts as they stand.
  if (t.kind == Halt::Kind::ErrorHandler && !h.interrupts_masked) return std::nullopt;
  const auto& core = core_;
  h.kind = t.kind;
  h.where = t.symbol;
  if (const auto ret = core.stacked_return_address()) {
    h.caller = image_.describe(*ret);
    h.caller_pc = *ret;
  } else if (t.kind == Halt::Kind::ErrorHandler) {
    // LR with bit 0 cleared points just past the 4-byte BL, so an LR of 0x08000235 gives a
    // caller_pc of 0x08000232.
    h.caller = image_.describe(core.lr() & ~1u);
    h.caller_pc = (core.lr() & ~1u) - 2;  // inside the call, not after it
  }
  switch (t.kind) {
    case Halt::Kind::ErrorHandler:
      h.why = "Error_Handler with interrupts masked" + (h.caller ? ", called from " + *h.caller : std::string{});
      break;
    case Halt::Kind::FaultHandler:
      h.why = std::string(t.symbol) + " spinning" +
              (core.last_fault() ? ": " + cpu::describe(*core.last_fault()) : std::string{});
      break;
    case Halt::Kind::DefaultHandler:
      h.why = "Default_Handler spinning for exception " + std::to_string(core.current_exception()) +
              (core.current_exception() >= 16 ? " (IRQ " + std::to_string(core.current_exception() - 16) + ")"
                                               : std::string{});
      break;
    // In kTraps only LoopForever carries this kind.
    default:
      h.why = "main returned; the reset path spins in LoopForever";
      break;
  }
  return h;
}

bool HaltFinder::endless(const cpu::CortexM4::WaitLoop& loop) const {
  if (loop.reads_devices) return false;  // an event may still change what it reads
  // 0 means thread mode, with no exception active.
  const unsigned active = core_.current_exception();
  const bool unpreemptible = core_.primask() || core_.faultmask() || active == cpu::exception::kNmi ||
                             active == cpu::exception::kHardFault;
  // In a handler that interrupts can still pre-empt, a loop that reads memory might be
  // ended by one; a branch to itself cannot.
  const bool branch_to_self = loop.length == 1;
  // In thread mode this is true only while interrupts are masked, so a branch to itself with
  // interrupts enabled is not endless; in an IRQ handler a one-instruction loop is endless, but a
  // longer loop is not.
  return unpreemptible || (active != 0 && branch_to_self);
}

Halt HaltFinder::unnamed(const cpu::CortexM4& core, Halt h) const {
  const unsigned active = core.current_exception();

  h.where = image_.describe(h.pc);
  // Thread mode can only get here with interrupts masked, because endless() requires that when no
  // exception is active, so the message holds.
  if (active == 0) {
    h.kind = Halt::Kind::Stuck;
    h.why = "spinning at " + h.where + " with interrupts masked";
    if (const cpu::Symbol* f = image_.function_at(core.lr() & ~1u)) {
      h.caller = f->name;
      h.caller_pc = (core.lr() & ~1u) - 2;
    }
    return h;
  }
  if (const auto ret = core.stacked_return_address()) {
    h.caller = image_.describe(*ret);
    h.caller_pc = *ret;
  }
  // NMI through usage fault count as fault handlers; every other active exception, SysTick and
  // PendSV among them, is reported as a default handler.
  h.kind = is_fault(active) ? Halt::Kind::FaultHandler : Halt::Kind::DefaultHandler;
  h.why = "the " + exception_name(active) + " handler spins at " + h.where;
  if (is_fault(active) && core.last_fault()) h.why += ": " + cpu::describe(*core.last_fault());
  return h;
}

}  // namespace torval::sim::board
