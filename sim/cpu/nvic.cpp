#include "cpu/nvic.hpp"

#include <string>

namespace torval::sim::cpu {

using namespace exception;

namespace {
constexpr unsigned kBitsPerWord = 32;
constexpr unsigned kPrioritiesPerWord = 4;
constexpr std::uint32_t kStirIdMask = 0x1FF;

// Writable priority bits of IPR word `w`: the implemented bits of the lanes that exist.
std::uint32_t priority_lanes(unsigned w, unsigned irq_count) {
  std::uint32_t mask = 0;
  for (unsigned lane = 0; lane < kPrioritiesPerWord; ++lane)
    if (w * kPrioritiesPerWord + lane < irq_count) mask |= std::uint32_t{kPriorityImplementedMask} << (8 * lane);
  return mask;
}
}  // namespace

Nvic::Nvic(ExceptionState& exceptions)
    : RegisterBlock("NVIC"), Unassigned<NvicLinks>({exceptions}), irq_count_(exceptions.irq_count()) {
  const unsigned bit_words = (irq_count_ + kBitsPerWord - 1) / kBitsPerWord;
  const unsigned priority_words = (irq_count_ + kPrioritiesPerWord - 1) / kPrioritiesPerWord;
  for (unsigned w = 0; w < bit_words; ++w) {
    const std::string n = std::to_string(w);
    const std::uint32_t at = 4 * w;
    auto set_clear = [&](std::uint32_t base, const char* name, BitView view, bool set) {
      auto& r = add(base + at, name + n);
      r.on_read = [this, w, view](Reg&) { return read_bits(w, view); };
      r.on_write = [this, w, view, set](Reg&, std::uint32_t data, std::uint32_t) { write_bits(w, data, view, set); };
    };
    set_clear(kIser, "ISER", BitView::Enabled, true);
    set_clear(kIcer, "ICER", BitView::Enabled, false);
    set_clear(kIspr, "ISPR", BitView::Pending, true);
    set_clear(kIcpr, "ICPR", BitView::Pending, false);
    auto& active = add(kIabr + at, "IABR" + n, 0, 0);
    active.on_read = [this, w](Reg&) { return read_bits(w, BitView::Active); };
  }
  for (unsigned w = 0; w < priority_words; ++w) {
    auto& r = add(kIpr + 4 * w, "IPR" + std::to_string(w));
    const std::uint32_t writable = priority_lanes(w, irq_count_);
    r.on_read = [this, w](Reg&) {
      std::uint32_t v = 0;
      for (unsigned lane = 0; lane < kPrioritiesPerWord; ++lane) {
        const unsigned irq = w * kPrioritiesPerWord + lane;
        if (irq < irq_count_) v |= std::uint32_t{exceptions_.priority_byte(kFirstIrq + irq)} << (8 * lane);
      }
      return v;
    };
    r.on_write = [this, w, writable](Reg&, std::uint32_t data, std::uint32_t lanes) {
      for (unsigned lane = 0; lane < kPrioritiesPerWord; ++lane) {
        const unsigned irq = w * kPrioritiesPerWord + lane;
        const std::uint32_t lane_mask = 0xFFu << (8 * lane);
        if ((lanes & lane_mask) && (writable & lane_mask))
          exceptions_.set_priority(kFirstIrq + irq, static_cast<std::uint8_t>(data >> (8 * lane)));
      }
    };
  }
}

std::uint32_t Nvic::read_bits(unsigned word, BitView view) const {
  std::uint32_t v = 0;
  for (unsigned bit = 0; bit < kBitsPerWord; ++bit) {
    const unsigned irq = word * kBitsPerWord + bit;
    if (irq >= irq_count_) break;
    const unsigned n = kFirstIrq + irq;
    const bool on = view == BitView::Enabled   ? exceptions_.enabled(n)
                    : view == BitView::Pending ? exceptions_.pending(n)
                                               : exceptions_.active(n);
    if (on) v |= 1u << bit;
  }
  return v;
}

void Nvic::write_bits(unsigned word, std::uint32_t bits, BitView view, bool set) {
  // Writing 1 acts; writing 0 has no effect.
  for (unsigned bit = 0; bit < kBitsPerWord; ++bit) {
    const unsigned irq = word * kBitsPerWord + bit;
    if (irq >= irq_count_) break;
    if (!(bits & (1u << bit))) continue;
    if (view == BitView::Enabled)
      exceptions_.set_enabled(kFirstIrq + irq, set);
    else
      exceptions_.set_pending(kFirstIrq + irq, set);
  }
}

NvicSoftwareTrigger::NvicSoftwareTrigger(ExceptionState& exceptions) : RegisterBlock("NVIC_STIR") {
  auto& stir = add(0, "STIR", 0, 0);
  stir.on_write = [&exceptions](Reg&, std::uint32_t data, std::uint32_t) {
    const unsigned irq = data & kStirIdMask;
    if (irq < exceptions.irq_count()) exceptions.set_pending(kFirstIrq + irq, true);
  };
}

}  // namespace torval::sim::cpu
