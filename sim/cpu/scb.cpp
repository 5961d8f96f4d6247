/*
 * Models the System Control Block as a RegisterBlock whose registers are either stored values with
 * a reset value and a writable mask, or live views of ExceptionState through on_read and on_write
 * callbacks. ICSR, AIRCR's priority group, the SHPR priority bytes and SHCSR's active and pending
 * bits are computed from ExceptionState on each access, so they never go stale. Fault status
 * registers are filled by record_fault and cleared by the guest writing ones. The same file also
 * builds the auxiliary control block, whose ICTR is derived from the interrupt count, and the FPU
 * control block, whose feature registers are fixed.
 */
#include "cpu/scb.hpp"

namespace torval::sim::cpu {

using namespace exception;

namespace {
// ICSR.
constexpr std::uint32_t kVectActiveMask = 0x1FF;
constexpr std::uint32_t kRetToBase = 1u << 11;
constexpr unsigned kVectPendingShift = 12;
constexpr std::uint32_t kIsrPending = 1u << 22;
constexpr std::uint32_t kPendStClr = 1u << 25;
constexpr std::uint32_t kPendStSet = 1u << 26;
constexpr std::uint32_t kPendSvClr = 1u << 27;
constexpr std::uint32_t kPendSvSet = 1u << 28;
constexpr std::uint32_t kNmiPendSet = 1u << 31;
// AIRCR.
constexpr std::uint32_t kVectKey = 0x05FAu;
constexpr std::uint32_t kVectKeyStat = 0xFA05u;
constexpr unsigned kKeyShift = 16;
constexpr unsigned kPriGroupShift = 8;
constexpr std::uint32_t kPriGroupMask = 7u << kPriGroupShift;
constexpr std::uint32_t kSysResetReq = 1u << 2;
// SCR, CCR, VTOR, CPACR.
constexpr std::uint32_t kScrWritable = (1u << 1) | (1u << 2) | (1u << 4);
constexpr std::uint32_t kCcrWritable = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 8) | (1u << 9);
// Bits 29:7, so the table base stays 128-byte aligned. For example, a write of 0x2000'0045 keeps
// 0x2000'0000.
constexpr std::uint32_t kVtorWritable = 0x3FFF'FF80u;
constexpr std::uint32_t kCpacrWritable = 0x00F0'0000u;  // CP10 and CP11 access fields
// SHCSR: enables, and the active and pending bits it shows.
constexpr std::uint32_t kMemFaultEna = 1u << 16;
constexpr std::uint32_t kBusFaultEna = 1u << 17;
constexpr std::uint32_t kUsgFaultEna = 1u << 18;
struct StateBit {
  unsigned exception;
  std::uint32_t bit;
  bool active;  // else pending
};
// Each entry maps one SHCSR bit to one exception's active state or pending state. An exception can
// appear twice, for example UsageFault at bit 3 when active and bit 12 when pending.
constexpr StateBit kShcsrBits[] = {
    {kMemManage, 1u << 0, true},  {kBusFault, 1u << 1, true},     {kUsageFault, 1u << 3, true},
    {kSvCall, 1u << 7, true},     {kDebugMonitor, 1u << 8, true}, {kPendSv, 1u << 10, true},
    {kSysTick, 1u << 11, true},   {kUsageFault, 1u << 12, false}, {kMemManage, 1u << 13, false},
    {kBusFault, 1u << 14, false}, {kSvCall, 1u << 15, false},
};
// Marks a SHPR byte lane that has no handler: that lane reads as zero and writes to it are
// dropped.
constexpr unsigned kNoException = 0;
}  // namespace

Scb::Scb(ExceptionState& exceptions) : RegisterBlock("SCB"), Unassigned<ScbLinks>({exceptions}) {
  add(kCpuid, "CPUID", kCpuidValue, 0);

  auto& icsr = add(kIcsr, "ICSR");
  icsr.on_read = [this](Reg&) { return read_icsr(); };
  icsr.on_write = [this](Reg&, std::uint32_t data, std::uint32_t) { write_icsr(data); };

  add(kVtor, "VTOR", 0, kVtorWritable);

  auto& aircr = add(kAircr, "AIRCR");
  // The upper half always reads 0xFA05 and bits 10:8 hold the priority group. SYSRESETREQ is never
  // kept, so it reads as zero.
  aircr.on_read = [this](Reg&) { return kVectKeyStat << kKeyShift | exceptions_.prigroup() << kPriGroupShift; };
  aircr.on_write = [this](Reg&, std::uint32_t data, std::uint32_t lanes) {
    // Only a full write carrying the key is accepted.
    if (lanes != 0xFFFF'FFFFu || (data >> kKeyShift) != kVectKey) return;
    exceptions_.set_prigroup((data & kPriGroupMask) >> kPriGroupShift);
    if ((data & kSysResetReq) && reset_request_) reset_request_();
  };

  add(kScr, "SCR", 0, kScrWritable);
  add(kCcr, "CCR", kCcrReset, kCcrWritable);

  add_handler_priorities(kShpr1, "SHPR1", {kMemManage, kBusFault, kUsageFault, kNoException});
  add_handler_priorities(kShpr2, "SHPR2", {kNoException, kNoException, kNoException, kSvCall});
  add_handler_priorities(kShpr3, "SHPR3", {kDebugMonitor, kNoException, kPendSv, kSysTick});

  auto& shcsr = add(kShcsr, "SHCSR", 0, kMemFaultEna | kBusFaultEna | kUsgFaultEna);
  // The stored value keeps only the enable bits. The active and pending bits are ORed in from
  // ExceptionState on every read.
  shcsr.on_read = [this](Reg& r) {
    std::uint32_t v = r.value;
    for (const auto& s : kShcsrBits)
      if (s.active ? exceptions_.active(s.exception) : exceptions_.pending(s.exception)) v |= s.bit;
    return v;
  };
  shcsr.after_write = [this](Reg& r, std::uint32_t) {
    exceptions_.set_enabled(kMemManage, r.value & kMemFaultEna);
    exceptions_.set_enabled(kBusFault, r.value & kBusFaultEna);
    exceptions_.set_enabled(kUsageFault, r.value & kUsgFaultEna);
  };

  // Fault status bits are cleared by writing one to them.
  for (auto [offset, name] : {std::pair{kCfsr, "CFSR"}, {kHfsr, "HFSR"}, {kDfsr, "DFSR"}}) {
    auto& r = add(offset, name);
    // Only written bytes can clear bits. For example, a byte write of 0xFF to lane 0 clears bits
    // 7:0 and leaves the higher bytes set.
    r.on_write = [](Reg& reg, std::uint32_t data, std::uint32_t lanes) { reg.value &= ~(data & lanes); };
  }
  add(kMmfar, "MMFAR");
  add(kBfar, "BFAR");
  add(kAfsr, "AFSR", 0, 0);

  auto& cpacr = add(kCpacr, "CPACR", 0, kCpacrWritable);
  cpacr.after_write = [this](Reg& r, std::uint32_t) {
    // Each write is logged with the bus time and PC, or with zeros when no bus is attached.
    // reset_state empties the log.
    cpacr_writes_.push_back({bus_ ? bus_->now() : 0, bus_ ? bus_->pc() : 0, r.value});
  };
}

void Scb::add_handler_priorities(std::uint32_t offset, const char* name, const unsigned (&handlers)[4]) {
  auto& r = add(offset, name);
  // The lanes array is captured by copy, so the lambdas do not refer to the temporary arrays
  // passed in by the constructor.
  r.on_read = [this, handlers](Reg&) {
    std::uint32_t v = 0;
    for (unsigned lane = 0; lane < 4; ++lane)
      if (handlers[lane] != kNoException) v |= std::uint32_t{exceptions_.priority_byte(handlers[lane])} << (8 * lane);
    return v;
  };
  r.on_write = [this, handlers](Reg&, std::uint32_t data, std::uint32_t lanes) {
    // Only lanes that were written update a priority. For example, a byte write to SHPR3 lane 3
    // changes SysTick alone.
    for (unsigned lane = 0; lane < 4; ++lane)
      if (handlers[lane] != kNoException && (lanes >> (8 * lane)) & 0xFF)
        exceptions_.set_priority(handlers[lane], static_cast<std::uint8_t>(data >> (8 * lane)));
  };
}

std::uint32_t Scb::read_icsr() const {
  std::uint32_t v = exceptions_.current() & kVectActiveMask;
  // RETTOBASE is set when the nesting list has one entry or none.
  if (exceptions_.nesting().size() <= 1) v |= kRetToBase;
  // With nothing pending, VECTPENDING stays zero.
  if (const auto next = exceptions_.highest_pending()) v |= *next << kVectPendingShift;
  if (exceptions_.any_irq_pending()) v |= kIsrPending;
  if (exceptions_.pending(kSysTick)) v |= kPendStSet;
  if (exceptions_.pending(kPendSv)) v |= kPendSvSet;
  if (exceptions_.pending(kNmi)) v |= kNmiPendSet;
  return v;
}

// When a set bit and its clear bit are written together, set wins. NMI can only be pended from
// here, never cleared.
void Scb::write_icsr(std::uint32_t value) {
  if (value & kNmiPendSet) exceptions_.set_pending(kNmi, true);
  if (value & kPendSvSet)
    exceptions_.set_pending(kPendSv, true);
  else if (value & kPendSvClr)
    exceptions_.set_pending(kPendSv, false);
  if (value & kPendStSet)
    exceptions_.set_pending(kSysTick, true);
  else if (value & kPendStClr)
    exceptions_.set_pending(kSysTick, false);
}

void Scb::record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits, std::optional<std::uint32_t> bfar,
                       std::optional<std::uint32_t> mmfar) {
  // Status bits accumulate across faults until the guest clears them. The address registers are
  // overwritten only when an address is supplied.
  reg(kCfsr).value |= cfsr_bits;
  reg(kHfsr).value |= hfsr_bits;
  if (bfar) reg(kBfar).value = *bfar;
  if (mmfar) reg(kMmfar).value = *mmfar;
}

void Scb::reset_state() {
  reset();
  cpacr_writes_.clear();
}

AuxiliaryControl::AuxiliaryControl(unsigned irq_count) : RegisterBlock("SCnSCB") {
  constexpr std::uint32_t kIctr = 0x4;
  constexpr std::uint32_t kActlr = 0x8;
  // INTLINESNUM: number of 32-line groups of interrupt lines, less one.
  const std::uint32_t lines = (irq_count + 31) / 32 - 1;
  add(kIctr, "ICTR", lines, 0);
  add(kActlr, "ACTLR", 0, 0x0000'0307u);
}

FpuControl::FpuControl() : RegisterBlock("FPU") {
  // Only the two stacking-control bits can be changed; the FPU's other control fields are fixed.
  constexpr std::uint32_t kFpccrReset = 0xC000'0000u;  // ASPEN and LSPEN: automatic, lazy stacking
  constexpr std::uint32_t kFpccrWritable = 0xC000'0000u;
  constexpr std::uint32_t kFpdscrWritable = 0x07C0'0000u;  // AHP, DN, FZ, RMode
  constexpr std::uint32_t kMvfr0 = 0x1011'0021u;           // single precision, square root, divide
  constexpr std::uint32_t kMvfr1 = 0x1100'0011u;           // FMA, half precision, NaN and denormals
  add(0x0, "FPCCR", kFpccrReset, kFpccrWritable);
  add(0x4, "FPCAR", 0, 0xFFFF'FFF8u);
  add(0x8, "FPDSCR", 0, kFpdscrWritable);
  add(0xC, "MVFR0", kMvfr0, 0);
  add(0x10, "MVFR1", kMvfr1, 0);
}

}  // namespace torval::sim::cpu
