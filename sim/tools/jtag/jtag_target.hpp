// The system as the chip's debug port sees it through the AHB-AP: the debug registers of the
// core (DHCSR, FPB, DWT, ...), the ROM table and component IDs, DBGMCU, the flash-size
// register, and the board's memory and peripherals (read without side effects, written as a
// bus write would). Stores to the flash array go to the flash interface, as on the chip.
#pragma once

#include "board/board.hpp"
#include "debug/core_debug.hpp"
#include "debug/debug_port.hpp"
#include "debug/rom_table.hpp"
#include "tools/gdb/gdb_target.hpp"

namespace torval::tools::jtag {

class JtagTarget : public sim::debug::MemoryPort {
 public:
  explicit JtagTarget(sim::board::Board& board) : board_(board), memory_(board), core_debug_(board.core()) {}

  bool read(std::uint32_t address, unsigned size, std::uint32_t& value) override;
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) override;

  sim::debug::CoreDebug& core_debug() { return core_debug_; }
  // The chip's system reset (reset pin released, SYSRESETREQ): the board restarts, the debug
  // units keep their settings and catch the reset vector if asked.
  void system_reset();
  // A new adapter, or one gone: the debug units at their reset values, the core let go.
  void power_on_reset();

 private:
  bool read_word(std::uint32_t address, std::uint32_t& word);

  sim::board::Board& board_;
  gdb::BoardTarget memory_;
  sim::debug::CoreDebug core_debug_;
  sim::debug::Dbgmcu dbgmcu_;
};

}  // namespace torval::tools::jtag
