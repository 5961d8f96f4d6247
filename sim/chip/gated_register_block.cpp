#include "chip/gated_register_block.hpp"

namespace torval::sim::chip {

bool GatedRegisterBlock::admit(std::uint32_t offset, bool write) {
  if (clocked()) {
    burst_reported_ = false;
    return true;
  }
  if (!burst_reported_ && bus_) {
    const Reg* r = find(offset & ~3u);
    bus_->violation(name(), std::string(write ? "write to " : "read of ") + (r ? r->name : "register") +
                                " while the bus clock is off (writes ignored, reads 0)");
  }
  burst_reported_ = true;
  return false;
}

bool GatedRegisterBlock::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  // An offset with no register stays a bad access, clock or not.
  if (!find(offset & ~3u)) return false;
  if (!admit(offset, false)) {
    value = 0;
    return true;
  }
  return RegisterBlock::read(offset, size, value);
}

bool GatedRegisterBlock::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (!find(offset & ~3u)) return false;
  if (!admit(offset, true)) return true;
  return RegisterBlock::write(offset, size, value);
}

}  // namespace torval::sim::chip
