#include "bus.hpp"

#include <algorithm>
#include <stdexcept>

namespace torval::sim {

void Bus::map(std::uint32_t base, std::uint32_t size, Device& device) {
  for (const auto& m : map_)
    if (base < m.base + m.size && m.base < base + size)
      throw std::logic_error(device.name() + " overlaps " + m.device->name());
  const auto slot = static_cast<unsigned>(map_.size());
  map_.push_back({base, size, &device, slot});
  std::sort(map_.begin(), map_.end(), [](const Mapping& a, const Mapping& b) { return a.base < b.base; });
  device.bus_ = this;
  device.bus_slot_ = slot;
}

Device* Bus::device_at(std::uint32_t address) const {
  for (const auto& m : map_)
    if (address >= m.base && address - m.base < m.size) return m.device;
  return nullptr;
}

void Bus::report(std::uint32_t address, unsigned size, bool write, std::uint32_t value, const Device* d) {
  bad_.push_back({clock_.now(), pc(), address, size, write, value, d ? d->name() : std::string{}});
  if (strict_ && stop_) stop_(bad_.back());
}

std::uint32_t Bus::read(std::uint32_t address, unsigned size) {
  for (const auto& m : map_) {
    if (address >= m.base && address - m.base < m.size) {
      std::uint32_t v = 0;
      read_devices_ |= std::uint64_t{1} << (m.slot % 64);
      if (!m.device->read(address - m.base, size, v)) {
        report(address, size, false, 0, m.device);
        return 0;
      }
      if (!watchers_.empty())
        for (auto& w : watchers_) w({clock_.now(), pc(), address, size, false, v});
      return v;
    }
  }
  report(address, size, false, 0, nullptr);
  return 0;
}

void Bus::write(std::uint32_t address, unsigned size, std::uint32_t value) {
  written_ = true;
  for (const auto& m : map_) {
    if (address >= m.base && address - m.base < m.size) {
      if (!watchers_.empty())
        for (auto& w : watchers_) w({clock_.now(), pc(), address, size, true, value});
      if (!m.device->write(address - m.base, size, value)) report(address, size, true, value, m.device);
      return;
    }
  }
  report(address, size, true, value, nullptr);
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t address, unsigned size) {
  for (const auto& m : map_) {
    if (address >= m.base && address - m.base < m.size) {
      std::uint32_t v = 0;
      // A computed register may say it changes with time: that is no news for the CPU's loop.
      const bool unstable = unstable_;
      const bool ok = m.device->peek(address - m.base, size, v);
      unstable_ = unstable;
      if (!ok) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

RegisterBlock::Reg& RegisterBlock::add(std::uint32_t offset, std::string name, std::uint32_t reset,
                                       std::uint32_t writable) {
  Reg r;
  r.offset = offset;
  r.name = std::move(name);
  r.reset = reset;
  r.writable = writable;
  r.value = reset;
  regs_.push_back(std::move(r));
  return regs_.back();
}

RegisterBlock::Reg& RegisterBlock::reg(std::uint32_t offset) {
  for (auto& r : regs_)
    if (r.offset == offset) return r;
  throw std::logic_error(name_ + ": no register at offset " + std::to_string(offset));
}

const RegisterBlock::Reg* RegisterBlock::find(std::uint32_t offset) const {
  for (const auto& r : regs_)
    if (r.offset == offset) return &r;
  return nullptr;
}

std::uint32_t RegisterBlock::peek(std::uint32_t offset) const {
  const Reg* r = find(offset);
  return r ? r->value : 0;
}

void RegisterBlock::reset() {
  for (auto& r : regs_) r.value = r.reset;
}

bool RegisterBlock::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  const std::uint32_t word = offset & ~3u;
  for (auto& r : regs_) {
    if (r.offset != word) continue;
    const std::uint32_t full = r.on_read ? r.on_read(r) : r.value;
    if (r.unstable && bus_) bus_->note_unstable_read();
    const unsigned shift = 8 * (offset & 3u);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1u);
    value = (full >> shift) & mask;
    return true;
  }
  return false;
}

void RegisterBlock::peek_with(std::uint32_t offset, std::function<std::uint32_t()> peek) {
  peeks_.emplace_back(offset, std::move(peek));
}

bool RegisterBlock::peek(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  const std::uint32_t word = offset & ~3u;
  for (auto& r : regs_) {
    if (r.offset != word) continue;
    const auto own = std::find_if(peeks_.begin(), peeks_.end(), [&](const auto& p) { return p.first == word; });
    const std::uint32_t full = own != peeks_.end()             ? own->second()
                               : (r.on_read && !r.unstable) ? r.on_read(r)
                                                            : r.value;
    const unsigned shift = 8 * (offset & 3u);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1u);
    value = (full >> shift) & mask;
    return true;
  }
  return false;
}

bool RegisterBlock::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  for (auto& r : regs_) {
    if (r.offset != word) continue;
    const unsigned shift = 8 * (offset & 3u);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1u);
    const std::uint32_t lanes = mask << shift;
    const std::uint32_t data = (value & mask) << shift;
    if (r.on_write) {
      r.on_write(r, data, lanes);
    } else {
      const std::uint32_t previous = r.value;
      const std::uint32_t m = r.writable & lanes;
      r.value = (r.value & ~m) | (data & m);
      if (r.after_write) r.after_write(r, previous);
    }
    return true;
  }
  return false;
}

}  // namespace torval::sim
