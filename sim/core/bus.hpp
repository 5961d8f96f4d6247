// The peripheral bus: memory-mapped devices, declarative registers and the access log.
//
// A device answers reads and writes of 1, 2 or 4 bytes at an offset within its block. An
// access that no register answers is logged with the PC and the address; in strict mode
// the bus also asks the CPU to stop, so a test fails where the firmware touched it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/links.hpp"
#include "core/bounded_log.hpp"
#include "core/owned.hpp"
#include "core/register_fields.hpp"
#include "core/signal.hpp"

#include "time.hpp"

namespace torval::sim {

class Bus;

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  // `offset` is relative to the device's base; `size` is 1, 2 or 4 and the access is
  // naturally aligned. Return false when no register answers at that offset.
  virtual bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) = 0;
  virtual bool write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
  // What a read would return, without what reading does (a FIFO pop, a flag cleared, a
  // conversion started): a debugger's look. False when the device cannot tell.
  virtual bool peek(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    (void)offset, (void)size, (void)value;
    return false;
  }

 protected:
  friend class Bus;
  // Tells the bus that something a register read returns changed outside a register access
  // (an input pin moved, a flag set by a quiet event).
  void state_changed();
  // Set when the device is mapped.
  Bus* bus_ = nullptr;
  unsigned bus_slot_ = 0;
};

struct BadAccess {
  Picos time;
  std::uint32_t pc;
  std::uint32_t address;
  unsigned size;
  bool write;
  std::uint32_t value;  // written value (writes only)
  std::string device;   // device of the block, empty when nothing is mapped there
  std::string what;     // what is not modelled there; empty when no register answers
};

// A use of the chip that the silicon would punish or ignore (a register written while its
// clock is off, a data register accessed with the wrong width, ...).
struct ChipViolation {
  Picos time;
  std::uint32_t pc;
  std::string device;
  std::string what;
};

// What Bus is wired to (see core/links.hpp).
struct BusLinks {
  const Scheduler& clock_;
};

class Bus : private Unassigned<BusLinks> {
 public:
  explicit Bus(const Scheduler& clock) : Unassigned<BusLinks>({clock}) {}

  void map(std::uint32_t base, std::uint32_t size, Device& device);
  Device* device_at(std::uint32_t address) const;

  // Inline: the CPU's every peripheral read comes here.
  std::uint32_t read(std::uint32_t address, unsigned size) {
    const Mapping* m = find(address);
    if (!m) [[unlikely]]
      return refused(address, size, false, 0, nullptr);
    std::uint32_t v = 0;
    read_devices_ |= std::uint64_t{1} << (m->slot % 64);
    if (!m->device->read(address - m->base, size, v)) [[unlikely]]
      return refused(address, size, false, 0, m->device);
    if (watchers_.subscribers() != 0) [[unlikely]]
      observe(address, size, false, v);
    return v;
  }
  void write(std::uint32_t address, unsigned size, std::uint32_t value) {
    written_ = true;
    const Mapping* m = find(address);
    if (!m) [[unlikely]] {
      refused(address, size, true, value, nullptr);
      return;
    }
    if (watchers_.subscribers() != 0) [[unlikely]]
      observe(address, size, true, value);
    if (!m->device->write(address - m->base, size, value)) [[unlikely]]
      refused(address, size, true, value, m->device);
  }
  // A read without side effects and unseen by observers and the log (a debugger's). Nothing
  // when no device answers there.
  std::optional<std::uint32_t> peek(std::uint32_t address, unsigned size);

  // Observers of every access that reaches a device (tests, traces); free when there are none.
  struct Access {
    Picos time;
    std::uint32_t pc;
    std::uint32_t address;
    unsigned size;
    bool write;
    std::uint32_t value;  // written, or read back
  };
  void watch(std::function<void(const Access&)> observer) { watchers_.subscribe(std::move(observer)); }

  // Where the access came from (the CPU's PC), for the log.
  void set_pc_source(std::function<std::uint32_t()> pc) { pc_ = std::move(pc); }
  std::uint32_t pc() const { return pc_ ? pc_() : 0; }
  Picos now() const { return clock_.now(); }

  const BoundedLog<BadAccess>& bad_accesses() const { return bad_; }
  // A register answered, but the access asked for behaviour the model does not have (a field
  // marked not modelled was set): logged, and stopped on in strict mode, like a bad access.
  void unmodelled(const Device& device, std::uint32_t offset, unsigned size, std::uint32_t value, std::string what);
  void violation(std::string device, std::string what) {
    violations_.push_back({clock_.now(), pc(), std::move(device), std::move(what)});
  }
  const BoundedLog<ChipViolation>& violations() const { return violations_; }
  // In strict mode a bad access also calls the stop request (the CPU halts there).
  void set_strict(bool strict) { strict_ = strict; }
  void on_stop_request(std::function<void(const BadAccess&)> cb) { stop_ = std::move(cb); }

  // A read whose result changes with time between scheduled events, or that changes the
  // device (read-to-clear, FIFO pop). A CPU loop that made one is not a pure wait and must
  // not be fast-forwarded.
  void note_unstable_read() { unstable_ = true; }
  bool take_unstable() {
    const bool u = unstable_;
    unstable_ = false;
    return u;
  }
  // Devices read, and devices whose state changed (Device::state_changed), since last taken;
  // one bit per mapped device. A wait loop is disturbed only by changes of what it reads.
  std::uint64_t take_read_devices() { return std::exchange(read_devices_, 0); }
  std::uint64_t take_changed_devices() { return std::exchange(changed_devices_, 0); }
  void mark_changed(unsigned slot) { changed_devices_ |= std::uint64_t{1} << (slot % 64); }

  // Any device write also makes the current loop not a pure wait.
  bool take_written() {
    const bool w = written_;
    written_ = false;
    return w;
  }

 private:
  struct Mapping {
    std::uint32_t base;
    std::uint32_t size;
    Device* device;
    unsigned slot;
  };
  void report(std::uint32_t address, unsigned size, bool write, std::uint32_t value, const Device* d,
              std::string what = {});
  // The rare ends of an access: nothing answered (reported; a read returns 0), or observers.
  [[gnu::noinline]] std::uint32_t refused(std::uint32_t address, unsigned size, bool write, std::uint32_t value,
                                          const Device* d);
  [[gnu::noinline]] void observe(std::uint32_t address, unsigned size, bool write, std::uint32_t value);
  // Every access: first the mapping the last one found (a polling loop reads one device
  // over and over), else the page index.
  const Mapping* find(std::uint32_t address) const {
    if (address - last_.base < last_.size) return &last_;
    return find_in_pages(address);
  }
  [[gnu::noinline]] const Mapping* find_in_pages(std::uint32_t address) const {
    const Mapping* m = look_up(address);
    if (m) last_ = *m;
    return m;
  }
  // Two loads and a compare for the usual page that one mapping covers.
  const Mapping* look_up(std::uint32_t address) const {
    const Region* region = regions_[address >> kRegionBits].get();
    if (!region) return nullptr;
    const PageSpan span = (*region)[(address >> kPageBits) & ((1u << (kRegionBits - kPageBits)) - 1)];
    for (unsigned i = span.first, end = span.first + span.count; i < end; ++i) {
      const Mapping& m = map_[i];
      if (address - m.base < m.size) return &m;
    }
    return nullptr;
  }
  void index_pages();

  // Address to mapping in two steps, 1 MiB regions then 1 KiB pages: a page names the run of
  // (address-sorted) mappings that overlap it, nearly always one.
  static constexpr unsigned kPageBits = 10;
  static constexpr unsigned kRegionBits = 20;
  struct PageSpan {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
  };
  using Region = std::array<PageSpan, std::size_t{1} << (kRegionBits - kPageBits)>;

  std::vector<Mapping> map_;  // sorted by base
  mutable Mapping last_{0, 0, nullptr, 0};  // a copy of the mapping find() last found (size 0: none)
  std::vector<Owned<Region>> regions_ = std::vector<Owned<Region>>(std::size_t{1} << (32 - kRegionBits));
  BoundedLog<BadAccess> bad_;
  Signal<const Access&> watchers_;
  BoundedLog<ChipViolation> violations_;
  std::function<std::uint32_t()> pc_;
  std::function<void(const BadAccess&)> stop_;
  bool strict_ = false;
  bool unstable_ = false;
  bool written_ = false;
  std::uint64_t read_devices_ = 0;
  std::uint64_t changed_devices_ = 0;
};

inline void Device::state_changed() {
  if (bus_) bus_->mark_changed(bus_slot_);
}

// A device made of declared registers, in the manner of a reference manual's register map.
//
// Each register has a reset value and a mask of the bits that a plain write stores. Reads
// and writes can be given callbacks for computed values and side effects. Accesses of 8
// or 16 bits read the addressed lanes and write only those lanes (`lanes` is the bit mask
// of the bytes written), which is what a device with byte enables sees.
class RegisterBlock : public Device {
 public:
  struct Reg {
    std::uint32_t offset = 0;
    std::string name;
    std::uint32_t reset = 0;
    std::uint32_t writable = 0xFFFFFFFFu;
    std::uint32_t value = 0;
    // Computed read value (default: `value`). Mark it unstable if it changes with time
    // between events or has a side effect.
    std::function<std::uint32_t(Reg&)> on_read;
    bool unstable = false;
    // Replaces the default store when set: `written` holds the data on `lanes`.
    std::function<void(Reg&, std::uint32_t written, std::uint32_t lanes)> on_write;
    // Called after the default store, with the previous value.
    std::function<void(Reg&, std::uint32_t previous)> after_write;
    // The register's fields, when declared field by field (then they make the default store).
    const FieldRules* fields = nullptr;
  };

  explicit RegisterBlock(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

  bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  bool peek(std::uint32_t offset, unsigned size, std::uint32_t& value) override;

  // Back to reset values.
  void reset();

 protected:
  // read(), for a subclass's own read to inline.
  bool read_register(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    const std::int32_t i = position(offset & ~3u);
    if (i < 0) return false;
    Reg& r = regs_[static_cast<std::size_t>(i)];
    const std::uint32_t full = r.on_read ? r.on_read(r) : r.value;
    if (r.unstable && bus_) bus_->note_unstable_read();
    if (r.fields && r.fields->read_to_clear) [[unlikely]]
      clear_on_read(r, offset, size);
    const unsigned shift = 8 * (offset & 3u);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1u);
    value = (full >> shift) & mask;
    return true;
  }
  // write(), likewise.
  bool write_register(std::uint32_t offset, unsigned size, std::uint32_t value) {
    const std::int32_t i = position(offset & ~3u);
    if (i < 0) return false;
    Reg& r = regs_[static_cast<std::size_t>(i)];
    const unsigned shift = 8 * (offset & 3u);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1u);
    const std::uint32_t lanes = mask << shift;
    const std::uint32_t data = (value & mask) << shift;
    if (r.on_write) {
      r.on_write(r, data, lanes);
    } else if (r.fields) {
      const std::uint32_t previous = r.value;
      store_fields(r, offset, size, data, lanes);
      if (r.after_write) r.after_write(r, previous);
    } else {
      const std::uint32_t previous = r.value;
      const std::uint32_t m = r.writable & lanes;
      r.value = (r.value & ~m) | (data & m);
      if (r.after_write) r.after_write(r, previous);
    }
    return true;
  }

 public:

  Reg& reg(std::uint32_t offset) {
    const std::int32_t i = position(offset);  // the models ask for their own registers on every event
    return i >= 0 ? regs_[static_cast<std::size_t>(i)] : unindexed_reg(offset);
  }
  const Reg* find(std::uint32_t offset) const;
  std::uint32_t peek(std::uint32_t offset) const {
    const std::int32_t i = position(offset);
    if (i >= 0) return regs_[static_cast<std::size_t>(i)].value;
    const Reg* r = (offset & 3u) ? find(offset) : nullptr;
    return r ? r->value : 0;
  }

 protected:
  // What a debugger sees of a register. By default on_read for a stable register, else its
  // value: give this where on_read acts (clears a flag, steps a sequence) without being marked
  // unstable. Kept apart from Reg, whose size the CPU's accesses feel.
  void peek_with(std::uint32_t offset, std::function<std::uint32_t()> peek);

  Reg& add(std::uint32_t offset, std::string name, std::uint32_t reset = 0,
           std::uint32_t writable = 0xFFFFFFFFu);
  // A register declared field by field; bits outside every field read 0 and ignore writes.
  Reg& add(std::uint32_t offset, std::string name, std::uint32_t reset, std::initializer_list<Field> fields) {
    return add(offset, std::move(name), reset, std::span<const Field>(fields.begin(), fields.size()));
  }
  Reg& add(std::uint32_t offset, std::string name, std::uint32_t reset, std::span<const Field> fields);

 private:
  // Position in regs_ of the first register at each word offset (-1 where none): the models
  // look their own registers up on every access and event.
  std::int32_t position(std::uint32_t offset) const {
    const std::size_t i = offset >> 2;
    if ((offset & 3u) != 0 || i >= index_.size()) return -1;
    return index_[i];
  }
  std::int32_t position_any(std::uint32_t offset) const;
  Reg& unindexed_reg(std::uint32_t offset);
  [[gnu::noinline]] void clear_on_read(Reg& r, std::uint32_t offset, unsigned size);
  void store_fields(Reg& r, std::uint32_t offset, unsigned size, std::uint32_t data, std::uint32_t lanes);

  std::string name_;
  std::vector<Reg> regs_;
  std::vector<std::int32_t> index_;
  std::vector<std::pair<std::uint32_t, std::function<std::uint32_t()>>> peeks_;
  std::deque<FieldRules> rules_;  // a Reg points into it: a deque never moves them
};

}  // namespace torval::sim
