// Calls into the firmware made by the host: a function of the image run on the core as it
// stands, returning to a trap page, with the core's state put back afterwards.
#include <stdexcept>

#include "cpu/cortex_m4.hpp"

namespace torval::sim::cpu {

namespace {
constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kFrameAlignment = 8;
constexpr std::uint32_t kItMask = 0x0600'FC00u;  // IT/ICI bits
constexpr std::size_t kMaxArgs = 4;
}  // namespace

std::optional<std::uint32_t> CortexM4::call(std::uint32_t address, std::span<const std::uint32_t> args, Picos timeout) {
  if (args.size() > kMaxArgs) throw std::invalid_argument("CortexM4::call takes at most four arguments");
  if (running_) throw std::logic_error("CortexM4::call from inside a run");
  UnicornCore::Context saved(emu_);
  const auto nesting = system_.exceptions().nesting();
  const auto frames = engine_.frames();
  const bool sleeping = sleeping_;
  const CoreState halted = halted_;

  for (std::size_t i = 0; i < args.size(); ++i) set_reg(static_cast<Reg>(static_cast<int>(Reg::R0) + i), args[i]);
  set_reg(Reg::Sp, sp() & ~(kFrameAlignment - 1));
  set_reg(Reg::Lr, memory_.map().return_trap.base | kThumbBit);
  set_reg(Reg::Xpsr, (reg(Reg::Xpsr) & ~kItMask) | kXpsrThumb);
  set_reg(Reg::Pc, address | kThumbBit);
  sleeping_ = false;
  halted_ = CoreState::Running;
  detector_.forget();

  const Stop stop = run(time_ + timeout);
  std::optional<std::uint32_t> result;
  if (stop == Stop::CallReturned) result = reg(Reg::R0);

  saved.restore();
  system_.exceptions().restore_nesting(nesting);
  engine_.restore_frames(frames);
  sleeping_ = sleeping;
  halted_ = halted;
  detector_.forget();
  return result;
}

}  // namespace torval::sim::cpu
