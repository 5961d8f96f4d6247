// The NVIC's registers (enable, pending, active and priority of the chip's device interrupts)
// and its software trigger, as views of the ExceptionState.
#pragma once

#include "core/links.hpp"
#include "core/bus.hpp"
#include "cpu/exceptions.hpp"

namespace torval::sim::cpu {

// What Nvic is wired to (see core/links.hpp).
struct NvicLinks {
  ExceptionState& exceptions_;
};

class Nvic : public RegisterBlock, private Unassigned<NvicLinks> {
 public:
  static constexpr std::uint32_t kBase = 0xE000'E100u;
  static constexpr std::uint32_t kSize = 0x400;
  static constexpr std::uint32_t kIser = 0x000;
  static constexpr std::uint32_t kIcer = 0x080;
  static constexpr std::uint32_t kIspr = 0x100;
  static constexpr std::uint32_t kIcpr = 0x180;
  static constexpr std::uint32_t kIabr = 0x200;
  static constexpr std::uint32_t kIpr = 0x300;

  explicit Nvic(ExceptionState& exceptions);

 private:
  enum class BitView { Enabled, Pending, Active };
  std::uint32_t read_bits(unsigned word, BitView view) const;
  void write_bits(unsigned word, std::uint32_t bits, BitView view, bool set);

  unsigned irq_count_;
};

// STIR: a write pends the interrupt whose number it carries.
class NvicSoftwareTrigger : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = 0xE000'EF00u;
  static constexpr std::uint32_t kSize = 0x4;
  explicit NvicSoftwareTrigger(ExceptionState& exceptions);
};

}  // namespace torval::sim::cpu
