/*
 * Maps the protocol's requests onto the board's Cortex-M4 core and bus. Registers are numbered as
 * target_xml() lists them: 17 core registers, d0-d15 made from pairs of single registers, fpscr,
 * then six system registers, 40 in all. Memory goes through the core for flash and RAM and through
 * bus peeks and writes for the peripheral and system windows; flash changes only through
 * flash_erase and flash_write. set_stop() records why the core stopped, and stop_state() turns
 * that, or the core's own debug event, into a stop reply's signal and watch data; step() and a
 * monitor reset clear it.
 */
#include "tools/gdb/gdb_target.hpp"

#include <csignal>
#include <cstdio>
#include <sstream>

#include "core/bus.hpp"
#include "core/text.hpp"
#include "cpu/cortex_m4.hpp"
#include "core/core_config.hpp"
#include "tools/names.hpp"
#include "tools/runs/summary.hpp"
#include "tools/units.hpp"

namespace torval::tools::gdb {

namespace {

using sim::cpu::Reg;
using sim::kErasedFlashByte;
using sim::MemoryMap;
using sim::Region;

// Register numbers as the target description gives them.
constexpr unsigned kCoreRegisters = 17;  // r0-r12, sp, lr, pc, xpsr
// Numbers 17 to 32 are d0-d15, each 64 bits from two consecutive single registers.
constexpr unsigned kFirstDouble = 17;    // d0-d15
constexpr unsigned kDoubles = 16;
// fpscr is number 33, and the system registers start at 34.
constexpr unsigned kFpscr = kFirstDouble + kDoubles;
constexpr unsigned kFirstSystem = kFpscr + 1;
constexpr Reg kSystemRegs[] = {Reg::Msp, Reg::Psp, Reg::Primask, Reg::Basepri, Reg::Faultmask, Reg::Control};
constexpr const char* kSystemNames[] = {"msp", "psp", "primask", "basepri", "faultmask", "control"};
// 34 plus six system registers gives 40; target_xml() must emit the same count in the same order.
constexpr unsigned kRegisterCount = kFirstSystem + std::size(kSystemRegs);
constexpr unsigned kPcRegister = 15;
// The erase unit for flash_erase, and the blocksize the memory map announces.
constexpr std::uint32_t kFlashPage = 2048;
// Bit 0 of a Thumb address; Cortex-M code addresses carry it.
constexpr std::uint32_t kThumbBit = 1;

// Little-endian, as the target stores a word: 0x12345678 gives 78 56 34 12.
std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// Reads only the first four bytes; callers check the size before calling.
std::uint32_t from_le32(std::span<const std::uint8_t> b) {
  return b[0] | static_cast<std::uint32_t>(b[1]) << 8 | static_cast<std::uint32_t>(b[2]) << 16 |
         static_cast<std::uint32_t>(b[3]) << 24;
}

// The memories the core reads directly: flash, its alias, SRAM and CCM SRAM, each tested against
// the whole range on its own.
bool in_memory(const MemoryMap& m, std::uint32_t address, std::uint32_t length) {
  for (const auto& r : {m.flash, m.flash_alias, m.sram, m.ccm_sram})
    if (r.contains(address, length)) return true;
  return false;
}
// Only the RAMs may be written directly or watched as memory; flash is left out here.
bool in_ram(const MemoryMap& m, std::uint32_t address, std::uint32_t length) {
  return m.sram.contains(address, length) || m.ccm_sram.contains(address, length);
}
bool in_registers(const MemoryMap& m, std::uint32_t address, std::uint32_t length) {
  return m.peripherals.contains(address, length) || m.system.contains(address, length);
}

// 2048 gives "0x800"; the buffer holds any 64-bit value with its prefix.
std::string hex_number(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

std::string ram_region(const Region& r) {
  return "  <memory type=\"ram\" start=\"" + hex_number(r.base) + "\" length=\"" + hex_number(r.size) + "\"/>\n";
}

constexpr const char* kMonitorHelp =
    "monitor commands:\n"
    "  reset [halt]     reset the chip (core and peripherals; the parts keep power); stays stopped\n"
    "  time             virtual time\n"
    "  board            LCD lines, LEDs, LED bar, stepper and PWM, as the JSON summary has them\n"
    "  inject FAULT     inject a fault now\n"
    "  clear FAULT      take it away again\n"
    "  help             this list\n";

}  // namespace

// The fallback return covers a kind value outside the cases listed.
int halt_signal(sim::board::Halt::Kind kind) {
  using K = sim::board::Halt::Kind;
  switch (kind) {
    case K::ErrorHandler: return SIGABRT;   // the firmware gave up
    case K::FaultHandler:
    case K::Lockup: return SIGSEGV;         // a fault
    case K::DefaultHandler: return SIGILL;  // an interrupt with no handler
    case K::BadAccess: return SIGBUS;
    case K::MainReturned:
    case K::Stuck:
    case K::Breakpoint: return SIGTRAP;
  }
  return SIGTRAP;
}

void BoardTarget::set_stop(const std::optional<sim::board::Halt>& halt, bool interrupted) {
  halt_ = halt;
  interrupted_ = interrupted;
}

void BoardTarget::detach() { board_.core().clear_debug_points(); }

std::string BoardTarget::target_xml() const {
  std::string x =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  // n is the regnum of the next register, so the order of the calls below fixes the numbers
  // read_register and write_register use.
  unsigned n = 0;
  auto reg = [&](const std::string& name, unsigned bits, const char* type, const char* group) {
    x += "  <reg name=\"" + name + "\" bitsize=\"" + std::to_string(bits) + "\" regnum=\"" + std::to_string(n++) +
         "\" type=\"" + type + "\"" + (group ? std::string(" group=\"") + group + "\"" : std::string()) + "/>\n";
  };
  // r0-r12 take numbers 0 to 12, then sp 13, lr 14, pc 15 and xpsr 16.
  for (int i = 0; i <= 12; ++i) reg("r" + std::to_string(i), 32, "uint32", "general");
  reg("sp", 32, "data_ptr", "general");
  reg("lr", 32, "uint32", "general");
  reg("pc", 32, "code_ptr", "general");
  reg("xpsr", 32, "uint32", "general");
  x += "</feature>\n<feature name=\"org.gnu.gdb.arm.vfp\">\n";
  // d0-d15 take 17 to 32 and fpscr 33, matching kFirstDouble and kFpscr.
  for (unsigned i = 0; i < kDoubles; ++i) reg("d" + std::to_string(i), 64, "ieee_double", "float");
  reg("fpscr", 32, "int", "float");
  // Not a standard feature: GDB shows these in `info all-registers` and as $msp etc.
  x += "</feature>\n<feature name=\"org.torval64.arm.m-system\">\n";
  // The system registers take 34 to 39 in kSystemNames order, which must match kSystemRegs.
  for (const char* name : kSystemNames) reg(name, 32, "uint32", "system");
  x += "</feature>\n</target>\n";
  return x;
}

const sim::MemoryMap& BoardTarget::map() const { return board_.core().memory_map(); }

std::string BoardTarget::memory_map_xml() const {
  const MemoryMap& m = map();
  // Without a region, GDB refuses to touch an address: the peripherals are listed as RAM.
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
         "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n"
         "  <memory type=\"rom\" start=\"0x0\" length=\"" + hex_number(m.flash_alias.size) + "\"/>\n" +
         "  <memory type=\"flash\" start=\"" + hex_number(m.flash.base) + "\" length=\"" +
         hex_number(m.flash.size) + "\">\n    <property name=\"blocksize\">" + hex_number(kFlashPage) +
         "</property>\n  </memory>\n" + ram_region(m.ccm_sram) + ram_region(m.sram) +
         ram_region(m.peripherals) + ram_region(m.system) + "</memory-map>\n";
}

unsigned BoardTarget::register_count() const { return kRegisterCount; }

std::optional<std::vector<std::uint8_t>> BoardTarget::read_register(unsigned n) {
  auto& core = board_.core();
  // The cast takes Reg's first 17 values to be r0-r12, sp, lr, pc and xpsr in the description's
  // order.
  if (n < kCoreRegisters) return le32(core.reg(static_cast<Reg>(n)));
  if (n < kFpscr) {
    // For n = 20, d = 3: single register 6 gives the low four bytes, 7 the high four.
    const unsigned d = n - kFirstDouble;
    auto bytes = le32(core.fp_reg(2 * d));
    const auto high = le32(core.fp_reg(2 * d + 1));
    bytes.insert(bytes.end(), high.begin(), high.end());
    return bytes;
  }
  if (n == kFpscr) return le32(core.reg(Reg::Fpscr));
  if (n < kRegisterCount) return le32(core.reg(kSystemRegs[n - kFirstSystem]));
  return std::nullopt;
}

bool BoardTarget::write_register(unsigned n, std::span<const std::uint8_t> bytes) {
  auto& core = board_.core();
  // A d register takes exactly 8 bytes and every other one 4; a wrong size or number is refused
  // before anything changes.
  const std::size_t size = (n >= kFirstDouble && n < kFpscr) ? 8 : 4;
  if (n >= kRegisterCount || bytes.size() != size) return false;
  if (n == kPcRegister) {
    core.set_reg(Reg::Pc, from_le32(bytes) | kThumbBit);  // an even PC would mean ARM state
  } else if (n < kCoreRegisters) {
    core.set_reg(static_cast<Reg>(n), from_le32(bytes));
  } else if (n < kFpscr) {
    const unsigned d = n - kFirstDouble;
    core.set_fp_reg(2 * d, from_le32(bytes.subspan(0, 4)));
    core.set_fp_reg(2 * d + 1, from_le32(bytes.subspan(4, 4)));
  } else if (n == kFpscr) {
    core.set_reg(Reg::Fpscr, from_le32(bytes));
  } else {
    core.set_reg(kSystemRegs[n - kFirstSystem], from_le32(bytes));
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> BoardTarget::read_memory(std::uint32_t address, std::uint32_t length) {
  // An empty read succeeds at any address, mapped or not.
  if (length == 0) return std::vector<std::uint8_t>{};
  if (in_memory(map(), address, length)) return board_.core().read_bytes(address, length);
  if (!in_registers(map(), address, length)) return std::nullopt;
  // Registers are peeked a whole word at a time; a read has no effect on them.
  std::vector<std::uint8_t> out;
  out.reserve(length);
  // Example: 4 bytes at 0x40000002 peek the word at 0x40000000 for bytes 2 and 3, then the word at
  // 0x40000004 for its bytes 0 and 1.
  for (std::uint32_t a = address; a < address + length;) {
    const std::uint32_t word = a & ~3u;
    const auto v = board_.bus().peek(word, 4);
    // One word the bus cannot peek fails the whole read.
    if (!v) return std::nullopt;
    for (; a < word + 4 && a < address + length; ++a) out.push_back(static_cast<std::uint8_t>(*v >> (8 * (a - word))));
  }
  return out;
}

bool BoardTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (in_ram(map(), address, length)) {
    board_.core().write_bytes(address, bytes);
    return true;
  }
  if (!in_registers(map(), address, length)) return false;  // flash is programmed with vFlash packets
  // As the CPU would store: whole registers where the write covers them.
  auto& bus = board_.bus();
  // An aligned word or halfword is one bus access; anything else goes byte by byte, so 4 bytes at
  // an odd address make four 1-byte writes.
  if (length == 4 && address % 4 == 0) {
    bus.write(address, 4, from_le32(bytes));
  } else if (length == 2 && address % 2 == 0) {
    bus.write(address, 2, bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8);
  } else {
    for (std::uint32_t i = 0; i < length; ++i) bus.write(address + i, 1, bytes[i]);
  }
  return true;
}

bool BoardTarget::set_point(int type, std::uint32_t address, std::uint32_t length, bool insert) {
  auto& core = board_.core();
  if (type <= 1) {
    // The range is checked with bit 0 cleared, for a 2-byte instruction, while the core is given
    // the address as GDB sent it.
    if (!in_memory(map(), address & ~kThumbBit, 2)) return false;
    insert ? core.add_breakpoint(address) : core.remove_breakpoint(address);
    return true;
  }
  // A length of 0 watches one byte.
  const std::uint32_t size = length ? length : 1;
  if (!in_ram(map(), address, size) && !in_registers(map(), address, size)) return false;
  // Type 2 is write, 3 read, and any other type, such as 4, access.
  const auto kind = type == 2 ? sim::cpu::WatchKind::Write
                    : type == 3 ? sim::cpu::WatchKind::Read
                                : sim::cpu::WatchKind::Access;
  insert ? core.add_watchpoint(address, size, kind) : core.remove_watchpoint(address, size, kind);
  return true;
}

StopState BoardTarget::stop_state() const {
  StopState s;
  // A firmware halt outranks the core's event: its signal alone, with no watch data.
  if (halt_) {
    s.signal = halt_signal(halt_->kind);
    return s;
  }
  const auto& event = board_.core().debug_event();
  // An interrupt gives SIGINT, yet a watchpoint event still adds its kind and data address.
  if (interrupted_) s.signal = SIGINT;
  if (event && event->kind == sim::cpu::DebugEvent::Kind::Watchpoint) {
    s.watch = event->watch == sim::cpu::WatchKind::Write  ? StopState::Watch::Write
              : event->watch == sim::cpu::WatchKind::Read ? StopState::Watch::Read
                                                          : StopState::Watch::Access;
    s.data_address = event->data_address;
  }
  return s;
}

StopState BoardTarget::step() {
  // The old reason is cleared so the stop after the step comes from the core's event alone.
  halt_.reset();
  interrupted_ = false;
  board_.core().step();
  return stop_state();
}

bool BoardTarget::monitor(std::string_view command, std::string& output) {
  std::istringstream words{std::string(command)};
  std::string verb, arg, extra;
  // Only three words are read; the commands below refuse a word they do not take, while help
  // accepts anything after it.
  words >> verb >> arg >> extra;
  if (verb == "help" || verb.empty()) {
    output = kMonitorHelp;
    return true;
  }
  if (verb == "reset" && (arg.empty() || arg == "halt") && extra.empty()) {
    board_.reset();
    // The earlier stop reason no longer applies after a reset.
    halt_.reset();
    interrupted_ = false;
    output = "reset: the core waits at the reset vector " + hex_number(board_.core().pc()) + "\n";
    return true;
  }
  if (verb == "time" && arg.empty()) {
    output = "virtual time " + sim::duration_text(board_.now()) + " (" + std::to_string(board_.now()) + " ps)\n";
    return true;
  }
  if (verb == "board" && arg.empty()) {
    const nlohmann::json j = to_json(capture_summary(board_, ""));
    nlohmann::json out;
    // Only these keys are taken from the full summary.
    for (const char* key : {"lcd", "leds", "led_bar", "stepper", "pwm"}) out[key] = j[key];
    output = out.dump(2) + "\n";
    return true;
  }
  if ((verb == "inject" || verb == "clear") && !arg.empty() && extra.empty()) {
    const auto fault = fault_from(arg);
    if (!fault) {
      output = "unknown fault \"" + arg + "\" (known: " + fault_names() + ")\n";
      // The list of known faults goes to GDB as the reason for the failure.
      return false;
    }
    board_.inject(*fault, verb == "inject");
    output = std::string(verb == "inject" ? "injected " : "cleared ") + arg + "\n";
    return true;
  }
  output = "unknown monitor command \"" + std::string(command) + "\"; try: monitor help\n";
  return false;
}

bool BoardTarget::flash_erase(std::uint32_t address, std::uint32_t length) {
  // The address and length themselves must be multiples of 2048: a length of 0x1000 passes, 0x900
  // fails.
  if (!map().flash.contains(address, length) || address % kFlashPage || length % kFlashPage) return false;
  // Erasing fills the pages with the erased value, written straight through the core.
  board_.core().write_bytes(address, std::vector<std::uint8_t>(length, kErasedFlashByte));
  return true;
}

bool BoardTarget::flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!map().flash.contains(address, static_cast<std::uint32_t>(bytes.size()))) return false;
  // Bytes land as given, without needing the range to have been erased first.
  board_.core().write_bytes(address, bytes);
  return true;
}

// Nothing is buffered: each flash_write has already changed memory.
bool BoardTarget::flash_done() { return true; }

}  // namespace torval::tools::gdb
