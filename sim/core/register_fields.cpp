/*
 * Builds the masks a register's write logic uses: field() makes one field from a header mask, and
 * the FieldRules constructor folds a list of fields into one mask per access mode, plus lists of
 * locks, change actions and unmodelled names.
 */
#include "core/register_fields.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

namespace torval::sim {

Field field(std::string name, std::uint32_t mask, Field options) {
  options.name = std::move(name);
  options.position = static_cast<unsigned>(std::countr_zero(mask));
  options.width = static_cast<unsigned>(std::popcount(mask));
  // The lowest set bit gives position and the count of set bits gives width, and mask() rebuilt
  // from them equals the input only when the bits are contiguous. 0x0F0 gives position 4, width 4.
  // 0x101 gives width 2, mask 0x3, so it throws.
  if (mask == 0 || options.mask() != mask) throw std::logic_error("field " + options.name + ": bits not contiguous");
  return options;
}

FieldRules::FieldRules(std::span<const Field> fields) {
  std::uint32_t seen = 0;
  for (const Field& f : fields) {
    const std::uint32_t m = f.mask();
    // seen holds every earlier field's bits, so any bit shared with one throws.
    if (f.width == 0 || f.position + f.width > 32 || (seen & m))
      throw std::logic_error("field " + f.name + ": bad position or overlaps another");
    seen |= m;
    switch (f.access) {
      case Access::ReadWrite: read_write |= m; break;
      case Access::ReadOnly: break;
      case Access::WriteOneToClear: one_to_clear |= m; break;
      case Access::WriteZeroToClear: zero_to_clear |= m; break;
      case Access::ReadToClear: read_to_clear |= m; break;
      case Access::SetOnly: set_only |= m; break;
    }
    if (f.locked_while) {
      // Fields naming the same Lock are merged into one entry that covers all their bits.
      const auto same = std::find_if(locks.begin(), locks.end(), [&](const Locked& l) { return l.lock == f.locked_while; });
      if (same != locks.end())
        same->mask |= m;
      else
        locks.push_back({m, f.locked_while});
    }
    if (f.on_change) changes.push_back({m, f.position, f.on_change});
    if (f.not_modelled) {
      not_modelled |= m;
      unmodelled_names.push_back({m, f.name});
    }
  }
}

}  // namespace torval::sim
