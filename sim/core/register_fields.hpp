// Register fields, declared as a reference manual's register tables list them.
//
// A field has a position, a width and an access mode; it may be locked while a condition
// holds (a setting the silicon only takes with the peripheral disabled), have an action run
// when its value changes, or be marked as not modelled. A register's fields are compiled
// into masks once, so a write costs a few mask operations plus the locks and actions the
// register really has.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace torval::sim {

enum class Access : std::uint8_t {
  ReadWrite,
  ReadOnly,          // writes leave it as it is (the model sets it)
  WriteOneToClear,   // a 1 written clears it, a 0 leaves it
  WriteZeroToClear,  // a 0 written clears it, a 1 leaves it
  ReadToClear,       // a read returns it and clears it; writes leave it
  SetOnly,           // a 1 written sets it, a 0 leaves it (only the model clears it)
};

// What makes a group of fields refuse changes, and what the silicon's punishment is recorded
// as when a write tries (one record per write, whatever the number of fields refused).
struct Lock {
  std::function<bool()> held;
  std::string what;
  // Where the record names the bits refused (given the bits); `what` is then unused.
  std::function<std::string(std::uint32_t refused)> describe = {};
  // Where it holds only some of its fields' bits (the pins locked of a port): those bits.
  std::function<std::uint32_t()> bits = {};
};

struct Field {
  std::string name = {};
  unsigned position = 0;
  unsigned width = 1;
  Access access = Access::ReadWrite;
  // Refuses changes while its condition holds (checked against the state before the write).
  const Lock* locked_while = nullptr;
  // Called after the register is stored, with the field's old and new values (shifted down).
  std::function<void(std::uint32_t before, std::uint32_t after)> on_change = {};
  // A write that sets it is logged as unimplemented behaviour; the bits are still stored.
  bool not_modelled = false;

  constexpr std::uint32_t mask() const {
    return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << position;
  }
};

// A field named by its mask, as the register headers give them; the rest from `options`.
Field field(std::string name, std::uint32_t mask, Field options = {});

// A register's fields compiled into masks.
struct FieldRules {
  std::uint32_t read_write = 0;
  std::uint32_t one_to_clear = 0;
  std::uint32_t zero_to_clear = 0;
  std::uint32_t set_only = 0;
  std::uint32_t read_to_clear = 0;
  std::uint32_t not_modelled = 0;
  struct Locked {
    std::uint32_t mask;
    const Lock* lock;
  };
  std::vector<Locked> locks;
  struct Change {
    std::uint32_t mask;
    unsigned position;
    std::function<void(std::uint32_t, std::uint32_t)> action;
  };
  std::vector<Change> changes;
  struct Name {
    std::uint32_t mask;
    std::string name;
  };
  std::vector<Name> unmodelled_names;

  explicit FieldRules(std::span<const Field> fields);
  FieldRules(std::initializer_list<Field> fields) : FieldRules(std::span<const Field>(fields.begin(), fields.size())) {}

  // The value a write of `data` on `lanes` leaves, before locks: what each mode does.
  std::uint32_t store(std::uint32_t value, std::uint32_t data, std::uint32_t lanes) const {
    const std::uint32_t rw = read_write & lanes;
    value = (value & ~rw) | (data & rw);
    value &= ~(data & one_to_clear & lanes);
    value &= ~(~data & zero_to_clear & lanes);
    value |= data & set_only & lanes;
    return value;
  }
};

}  // namespace torval::sim
