// Tells whether the firmware has stopped making progress, and says where and why.
//
// A halt is recognised from the core's state alone: a lockup, a breakpoint, or a proven wait
// loop that nothing can end: one that reads no device (so no event changes what it sees) and
// that no interrupt can leave (interrupts masked, or a hard fault or NMI handler), or a
// branch to itself inside an exception handler. Symbols, when the image has them, only name
// the place (Error_Handler, HardFault_Handler, ...) and add the traps known by name, such as
// the reset path's loop after main returned.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "board/board.hpp"
#include "core/bus.hpp"
#include "core/time.hpp"
#include "cpu/cortex_m4.hpp"

namespace torval::sim::cpu {
class ElfImage;
}  // namespace torval::sim::cpu

namespace torval::sim::board {

class HaltFinder {
 public:
  HaltFinder(const Scheduler& scheduler, const cpu::CortexM4& core, const cpu::ElfImage& image)
      : scheduler_(scheduler), core_(core), image_(image) {}

  // Looks up the named traps; call once the image is loaded.
  void index_traps();
  // A halt recorded by stop_at, else what the core's state shows.
  std::optional<Halt> find() const;
  // False when the core's proven wait is no halt for certain: it is away from every named
  // trap and something may end it. Asked for every wait proven, before find().
  bool wait_may_halt() const;
  // Strict mode: an access to a register no model implements is where the firmware halted.
  void stop_at(const BadAccess& access);
  bool stopped_at_bad_access() const { return bad_access_.has_value(); }
  // A reset lifts a recorded halt.
  void clear() { bad_access_.reset(); }
  // The halt stop_at recorded, for a board snapshot.
  const std::optional<Halt>& recorded() const { return bad_access_; }
  void set_recorded(const std::optional<Halt>& h) { bad_access_ = h; }

  struct Trap;  // code known by name

 private:
  std::optional<Halt> from_core() const;
  // The time, the PC given and the interrupt mask, for a halt found at `pc`.
  Halt at_core_pc(std::uint32_t pc) const;
  const Trap* trap_at(std::uint32_t pc) const;
  std::optional<Halt> named(const Trap& trap, Halt h) const;
  // Whether nothing can end the wait: no device read, and no interrupt that may pre-empt it.
  bool endless(const cpu::CortexM4::WaitLoop& loop) const;
  Halt unnamed(const cpu::CortexM4& core, Halt h) const;

  const Scheduler& scheduler_;
  const cpu::CortexM4& core_;
  const cpu::ElfImage& image_;
  std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, const Trap*>> traps_;
  std::optional<Halt> bad_access_;
  // The last head trap_at was asked about, and its answer.
  static constexpr std::uint32_t kNoPc = 1;  // odd: never a code address
  mutable std::uint32_t last_pc_ = kNoPc;
  mutable const Trap* last_trap_ = nullptr;
};

}  // namespace torval::sim::board
