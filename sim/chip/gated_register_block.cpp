#include "chip/gated_register_block.hpp"

namespace torval::sim::chip {

void GatedRegisterBlock::refuse(std::uint32_t offset, bool write) {
  if (!burst_reported_ && bus_) {
    const Reg* r = find(offset & ~3u);
    bus_->violation(name(), std::string(write ? "write to " : "read of ") + (r ? r->name : "register") +
                                " while the bus clock is off (writes ignored, reads 0)");
  }
  burst_reported_ = true;
}

bool GatedRegisterBlock::read_unclocked(std::uint32_t offset, std::uint32_t& value) {
  // An offset with no register stays a bad access, clock or not.
  if (!find(offset & ~3u)) return false;
  refuse(offset, false);
  value = 0;
  return true;
}

bool GatedRegisterBlock::write_unclocked(std::uint32_t offset) {
  if (!find(offset & ~3u)) return false;
  refuse(offset, true);
  return true;
}

}  // namespace torval::sim::chip
