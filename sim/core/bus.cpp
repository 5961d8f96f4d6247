/*
 * Places devices on the 32-bit address space and gives each a slot for its bit in the read and
 * changed masks. Mappings are kept sorted, with a two-level page index for lookup, so an access
 * finds its device quickly. Accesses nothing answers are logged, and stop the CPU in strict mode.
 * RegisterBlock holds declared registers with a word-offset index, applies field rules and locks
 * on writes, clears read-to-clear bits on reads, and answers side-effect-free peeks.
 */
#include "bus.hpp"

#include <algorithm>
#include <stdexcept>

namespace torval::sim {

void Bus::map(std::uint32_t base, std::uint32_t size, Device& device) {
  // Rejects a zero size and a block that wraps past the top of the address space, e.g. base
  // 0xFFFFFC00 with size 0x800 gives a last byte of 0x3FF, below base.
  if (size == 0 || base + (size - 1) < base) throw std::logic_error(device.name() + ": bad mapping size");
  for (const auto& m : map_)
    if (base < m.base + m.size && m.base < base + size)
      throw std::logic_error(device.name() + " overlaps " + m.device->name());
  // The slot is taken before sorting, so it stays the device's bit in the read and changed masks
  // (modulo 64) whatever its sorted position.
  const auto slot = static_cast<unsigned>(map_.size());
  map_.push_back({base, size, &device, slot});
  // Sorting moves indices, so the page index is rebuilt and the cached mapping dropped; the next
  // find() goes through the new index.
  std::sort(map_.begin(), map_.end(), [](const Mapping& a, const Mapping& b) { return a.base < b.base; });
  index_pages();
  last_ = {0, 0, nullptr, 0};
  device.bus_ = this;
  device.bus_slot_ = slot;
}

void Bus::index_pages() {
  // Every span is emptied first, since the indices they held may have moved.
  for (auto& r : regions_)
    if (r) r->fill({});
  for (std::size_t i = 0; i < map_.size(); ++i) {
    const Mapping& m = map_[i];
    // Last page touched: base 0x40000000, size 0x400 gives page 0x100000 as both first and last.
    const std::uint64_t last = (std::uint64_t{m.base} + m.size - 1) >> kPageBits;
    for (std::uint64_t page = m.base >> kPageBits; page <= last; ++page) {
      auto& region = regions_[page >> (kRegionBits - kPageBits)];
      // A region is allocated only when some mapping reaches it; look_up() treats a missing one as
      // unmapped.
      if (!region) region = std::make_unique<Region>();
      PageSpan& span = (*region)[page & ((std::uint64_t{1} << (kRegionBits - kPageBits)) - 1)];
      // Mappings are sorted and never overlap, so those sharing a page are neighbours.
      if (span.count == 0) span.first = static_cast<std::uint16_t>(i);
      ++span.count;
    }
  }
}

Device* Bus::device_at(std::uint32_t address) const {
  const Mapping* m = find(address);
  return m ? m->device : nullptr;
}

void Bus::report(std::uint32_t address, unsigned size, bool write, std::uint32_t value, const Device* d,
                 std::string what) {
  // With no PC source the PC is logged as 0; a null device logs an empty name.
  bad_.push_back({clock_.now(), pc(), address, size, write, value, d ? d->name() : std::string{}, std::move(what)});
  if (strict_ && stop_) stop_(bad_.back());
}

void Bus::unmodelled(const Device& device, std::uint32_t offset, unsigned size, std::uint32_t value,
                     std::string what) {
  // The device-relative offset becomes an absolute address through the device's mapping, or is
  // logged as given when the device is not mapped.
  const auto m = std::find_if(map_.begin(), map_.end(), [&](const Mapping& x) { return x.device == &device; });
  report(m != map_.end() ? m->base + offset : offset, size, true, value, &device, std::move(what));
}

// The common access is kept short: what is rare (no answer, observers) is out of line.
std::uint32_t Bus::refused(std::uint32_t address, unsigned size, bool write, std::uint32_t value, const Device* d) {
  report(address, size, write, value, d);
  return 0;
}

void Bus::observe(std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
  watchers_.emit({clock_.now(), pc(), address, size, write, value});
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t address, unsigned size) {
  const Mapping* m = find(address);
  if (!m) return std::nullopt;
  std::uint32_t v = 0;
  // A computed register may say it changes with time: that is no news for the CPU's loop.
  const bool unstable = unstable_;
  const bool ok = m->device->peek(address - m->base, size, v);
  unstable_ = unstable;
  if (!ok) return std::nullopt;
  return v;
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
  // Only word-aligned offsets are indexed, and the first register declared at a word wins; other
  // offsets are found by the linear scan in position_any().
  if ((offset & 3u) == 0) {
    const std::size_t i = offset >> 2;
    if (i >= index_.size()) index_.resize(i + 1, -1);
    if (index_[i] < 0) index_[i] = static_cast<std::int32_t>(regs_.size() - 1);
  }
  return regs_.back();
}

RegisterBlock::Reg& RegisterBlock::add(std::uint32_t offset, std::string name, std::uint32_t reset,
                                       std::span<const Field> fields) {
  // rules_ is a deque, so this address stays valid for r.fields as more registers are added.
  const FieldRules& rules = rules_.emplace_back(fields);
  Reg& r = add(offset, std::move(name), reset, rules.read_write);
  r.fields = &rules;
  return r;
}

void RegisterBlock::store_fields(Reg& r, std::uint32_t offset, unsigned size, std::uint32_t data,
                                 std::uint32_t lanes) {
  const FieldRules& rules = *r.fields;
  const std::uint32_t previous = r.value;
  std::uint32_t next = rules.store(previous, data, lanes);
  for (const auto& l : rules.locks) {
    // Only changed bits under a held lock matter. bits() narrows them, else the whole mask is
    // refused: previous 0, next 0x3, mask 0x3, bits() 0x1 gives refused 0x1 and next 0x2.
    if (!((next ^ previous) & l.mask) || !l.lock->held()) continue;
    const std::uint32_t refused = (next ^ previous) & l.mask & (l.lock->bits ? l.lock->bits() : l.mask);
    if (!refused) continue;
    next ^= refused;
    if (bus_) bus_->violation(name_, l.lock->describe ? l.lock->describe(refused) : l.lock->what);
  }
  // Each named field marked not modelled that the write sets is reported separately, with the
  // value shifted down to the addressed lane.
  if (const std::uint32_t set = data & lanes & rules.not_modelled; set && bus_)
    for (const auto& n : rules.unmodelled_names)
      if (set & n.mask)
        bus_->unmodelled(*this, offset, size, data >> (8 * (offset & 3u)),
                         r.name + "." + n.name + " set: not modelled");
  // The value is stored before the change actions run, so they see the new register; each gets the
  // old and new field values shifted down to bit 0.
  r.value = next;
  for (const auto& c : rules.changes)
    if ((previous ^ next) & c.mask) c.action((previous & c.mask) >> c.position, (next & c.mask) >> c.position);
}

std::int32_t RegisterBlock::position_any(std::uint32_t offset) const {
  if ((offset & 3u) == 0) return position(offset);
  for (std::size_t i = 0; i < regs_.size(); ++i)  // a register at an odd offset: not indexed
    if (regs_[i].offset == offset) return static_cast<std::int32_t>(i);
  return -1;
}

RegisterBlock::Reg& RegisterBlock::unindexed_reg(std::uint32_t offset) {
  const std::int32_t i = position_any(offset);
  if (i >= 0) return regs_[static_cast<std::size_t>(i)];
  throw std::logic_error(name_ + ": no register at offset " + std::to_string(offset));
}

const RegisterBlock::Reg* RegisterBlock::find(std::uint32_t offset) const {
  const std::int32_t i = position_any(offset);
  return i >= 0 ? &regs_[static_cast<std::size_t>(i)] : nullptr;
}

void RegisterBlock::reset() {
  for (auto& r : regs_) r.value = r.reset;
}

bool RegisterBlock::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  return read_register(offset, size, value);
}

void RegisterBlock::clear_on_read(Reg& r, std::uint32_t offset, unsigned size) {
  // Only the lanes read are cleared.
  const std::uint32_t read_lanes = (size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1u)) << (8 * (offset & 3u));
  const std::uint32_t cleared = r.value & r.fields->read_to_clear & read_lanes;
  if (cleared) {
    r.value &= ~cleared;
    state_changed();
  }
  // The read is marked unstable whether or not anything was cleared.
  if (bus_) bus_->note_unstable_read();
}

void RegisterBlock::peek_with(std::uint32_t offset, std::function<std::uint32_t()> peek) {
  peeks_.emplace_back(offset, std::move(peek));
}

bool RegisterBlock::peek(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  const std::uint32_t word = offset & ~3u;
  for (auto& r : regs_) {
    if (r.offset != word) continue;
    const auto own = std::find_if(peeks_.begin(), peeks_.end(), [&](const auto& p) { return p.first == word; });
    // A peek_with() function comes first, then on_read for a stable register, else the stored
    // value. Only registers at the word offset match.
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
  return write_register(offset, size, value);
}

}  // namespace torval::sim
