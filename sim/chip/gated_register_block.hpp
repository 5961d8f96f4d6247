// A register block behind a peripheral bus-clock enable bit.
//
// With its clock gated off the silicon ignores writes and returns 0 on reads; the firmware
// that does this has forgotten a clock enable (or touches the peripheral too early), so the
// first access of each such burst is recorded as a violation.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/links.hpp"
#include "chip/signals.hpp"
#include "core/bus.hpp"

namespace torval::sim::chip {

// What GatedRegisterBlock is wired to (see core/links.hpp).
struct GatedRegisterBlockLinks {
  const ClockTree& clocks_;
};

class GatedRegisterBlock : public RegisterBlock, private Unassigned<GatedRegisterBlockLinks> {
 public:
  GatedRegisterBlock(std::string name, const ClockTree& clocks, ClockTree::Gate gate)
      : RegisterBlock(std::move(name)), Unassigned<GatedRegisterBlockLinks>({clocks}), gate_(gate) {}

  // With the clock on (nearly always) one lookup: RegisterBlock's own, which refuses an offset
  // with no register before it does anything. Inline for the models that read through it.
  bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override {
    if (!clocked()) [[unlikely]]
      return read_unclocked(offset, value);
    if (!read_register(offset, size, value)) return false;
    burst_reported_ = false;
    return true;
  }
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    if (!clocked()) [[unlikely]]
      return write_unclocked(offset);
    if (!write_register(offset, size, value)) return false;
    burst_reported_ = false;
    return true;
  }
  // A register without its clock reads 0, to a debugger as to the CPU; no violation.
  bool peek(std::uint32_t offset, unsigned size, std::uint32_t& value) override {
    if (!clocked()) {
      value = 0;
      return find(offset & ~3u) != nullptr;
    }
    return RegisterBlock::peek(offset, size, value);
  }
  using RegisterBlock::peek;

  bool clocked() const { return clocks_.enabled(gate_); }

 protected:
  const ClockTree& clocks() const { return clocks_; }

 private:
  // An access while the clock is off: reported once per burst.
  void refuse(std::uint32_t offset, bool write);
  [[gnu::noinline]] bool read_unclocked(std::uint32_t offset, std::uint32_t& value);
  [[gnu::noinline]] bool write_unclocked(std::uint32_t offset);

  ClockTree::Gate gate_;
  bool burst_reported_ = false;
};

}  // namespace torval::sim::chip
