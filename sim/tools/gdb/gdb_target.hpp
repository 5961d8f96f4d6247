// What the GDB protocol's requests mean on our board: the Cortex-M4's registers as an
// M-profile target description lays them out, memory through the core (flash, RAM) and
// through side-effect-free peeks of the peripheral models, breakpoints and watchpoints on the
// core, flash programming, and the monitor commands.
#pragma once

#include <optional>
#include <string>

#include "board/board.hpp"
#include "core/core_config.hpp"
#include "tools/gdb/gdb_protocol.hpp"

namespace torval::tools::gdb {

class BoardTarget : public Target {
 public:
  explicit BoardTarget(sim::board::Board& board) : board_(board) {}

  // Why the board stopped this time: a firmware halt, an interrupt from the debugger, or what
  // the core reports (a breakpoint, a watchpoint, a step, an attach).
  void set_stop(const std::optional<sim::board::Halt>& halt, bool interrupted);
  // Forgets every breakpoint and watchpoint (a debugger left).
  void detach();

  std::string target_xml() const override;
  std::string memory_map_xml() const override;
  unsigned register_count() const override;
  std::optional<std::vector<std::uint8_t>> read_register(unsigned n) override;
  bool write_register(unsigned n, std::span<const std::uint8_t> bytes) override;
  std::optional<std::vector<std::uint8_t>> read_memory(std::uint32_t address, std::uint32_t length) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool set_point(int type, std::uint32_t address, std::uint32_t length, bool insert) override;
  StopState stop_state() const override;
  StopState step() override;
  bool monitor(std::string_view command, std::string& output) override;
  bool flash_erase(std::uint32_t address, std::uint32_t length) override;
  bool flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool flash_done() override;

 private:
  // The chip's memories and bus windows, as the core has them.
  const sim::MemoryMap& map() const;
  sim::board::Board& board_;
  std::optional<sim::board::Halt> halt_;
  bool interrupted_ = false;
};

// The signal GDB is told for a firmware halt.
int halt_signal(sim::board::Halt::Kind kind);

}  // namespace torval::tools::gdb
