#include "chip/exti.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace torval::sim::chip {

namespace {
using namespace exti;

constexpr unsigned kBankLines = 32;
constexpr unsigned kBanks = 2;

// Lines with edge detectors: 0-22 and 29-31 in the first bank, 32-33 in the second; the
// others are direct lines.
constexpr std::array<std::uint32_t, kBanks> kConfigurable = {0xE07FFFFF, 0x00000003};
// Mask and event bits: every line of the first bank, lines 32-35 of the second (the reserved
// bits of IMR2 read as 1).
constexpr std::array<std::uint32_t, kBanks> kLinesPresent = {0xFFFFFFFF, 0x0000000F};
// Direct lines are unmasked out of reset: 23-28 and 34-35.
constexpr std::array<std::uint32_t, kBanks> kImrReset = {0x1F800000, 0xFFFFFFFC};

struct LineIrq {
  unsigned first, last, irq;
};
// Vector positions of the configurable lines.
constexpr std::array<LineIrq, 16> kIrqs = {{
    {0, 0, 6},     // EXTI0
    {1, 1, 7},     // EXTI1
    {2, 2, 8},     // EXTI2 (shared with the touch sensing controller)
    {3, 3, 9},     // EXTI3
    {4, 4, 10},    // EXTI4
    {5, 9, 23},    // EXTI9_5
    {10, 15, 40},  // EXTI15_10
    {16, 16, 1},   // PVD
    {17, 17, 41},  // RTC alarm
    {18, 18, 42},  // USB wake-up
    {19, 19, 2},   // tamper and time stamp
    {20, 20, 3},   // RTC wake-up timer
    {21, 22, 64},  // COMP1, COMP2
    {29, 29, 64},  // COMP3
    {30, 32, 65},  // COMP4 to COMP6
    {33, 33, 66},  // COMP7
}};

std::uint32_t bit_of(unsigned line) { return 1u << (line % kBankLines); }
unsigned bank_of(unsigned line) { return line / kBankLines; }

// One one-bit field per line of the bank in `lines`, named after its line: MR0, TR17, PIF33.
std::vector<Field> line_fields(const char* name, unsigned bank, std::uint32_t lines, Access access) {
  std::vector<Field> fields;
  for (unsigned i = 0; i < kBankLines; ++i)
    if (lines & (1u << i))
      fields.push_back({.name = name + std::to_string(bank * kBankLines + i), .position = i, .access = access});
  return fields;
}
}  // namespace

Exti::Exti() : RegisterBlock("EXTI") {
  for (unsigned irq : irq_numbers()) lines_[irq];
  for (unsigned bank = 0; bank < kBanks; ++bank) {
    const std::uint32_t at = bank * kBank2;
    const std::uint32_t lines = kLinesPresent[bank];
    const std::string n = std::to_string(bank + 1);
    add(at + IMR, "IMR" + n, kImrReset[bank], line_fields("MR", bank, lines, Access::ReadWrite)).after_write =
        [this, bank](Reg&, std::uint32_t previous) { mask_changed(bank, previous); };
    add(at + EMR, "EMR" + n, 0, line_fields("MR", bank, lines, Access::ReadWrite));
    add(at + RTSR, "RTSR" + n, 0, line_fields("TR", bank, kConfigurable[bank], Access::ReadWrite)).after_write =
        [this](Reg&, std::uint32_t) { triggers_changed_.emit(); };
    add(at + FTSR, "FTSR" + n, 0, line_fields("TR", bank, kConfigurable[bank], Access::ReadWrite)).after_write =
        [this](Reg&, std::uint32_t) { triggers_changed_.emit(); };
    add(at + SWIER, "SWIER" + n, 0, line_fields("SWIER", bank, kConfigurable[bank], Access::SetOnly)).after_write =
        [this, bank](Reg& r, std::uint32_t previous) { software_triggered(bank, r.value & ~previous); };
    // Written by hand: a 1 written clears the pending bit and the software trigger of its line,
    // pending or not.
    add(at + PR, "PR" + n).on_write = [this, bank](Reg& r, std::uint32_t w, std::uint32_t l) {
      write_pr(bank, r, w, l);
    };
  }
}

std::uint32_t Exti::bank_reg(unsigned bank, std::uint32_t offset) const { return peek(bank * kBank2 + offset); }

std::vector<unsigned> Exti::irq_numbers() {
  std::vector<unsigned> irqs;
  for (const auto& e : kIrqs)
    if (std::find(irqs.begin(), irqs.end(), e.irq) == irqs.end()) irqs.push_back(e.irq);
  return irqs;
}

void Exti::update_lines() {
  for (auto& [irq, line] : lines_) line.set(irq_active(irq));
}

std::optional<unsigned> Exti::irq_of(unsigned line) {
  if (line >= kLines || !(kConfigurable[bank_of(line)] & bit_of(line))) return std::nullopt;
  for (const auto& e : kIrqs)
    if (line >= e.first && line <= e.last) return e.irq;
  return std::nullopt;
}

bool Exti::detects_edges(unsigned line) const {
  if (line >= kLines) return false;
  const unsigned bank = bank_of(line);
  return ((bank_reg(bank, RTSR) | bank_reg(bank, FTSR)) & bit_of(line)) != 0;
}

bool Exti::pending(unsigned line) const {
  return line < kLines && (bank_reg(bank_of(line), PR) & bit_of(line)) != 0;
}

bool Exti::irq_active(unsigned irq) const {
  for (unsigned line = 0; line < kLines; ++line) {
    const unsigned bank = bank_of(line);
    if ((bank_reg(bank, PR) & bank_reg(bank, IMR) & bit_of(line)) && irq_of(line) == irq) return true;
  }
  return false;
}

void Exti::line_level_changed(unsigned line, bool rising) {
  if (!irq_of(line)) throw std::logic_error("EXTI line " + std::to_string(line) + " has no edge detector");
  const std::uint32_t triggers = bank_reg(bank_of(line), rising ? RTSR : FTSR);
  if (triggers & bit_of(line)) set_pending(line);
}

void Exti::set_pending(unsigned line) {
  const unsigned bank = bank_of(line);
  Reg& pr = reg(bank * kBank2 + PR);
  const std::uint32_t bit = bit_of(line);
  const bool newly = !(pr.value & bit);
  pr.value |= bit;
  if (newly) state_changed();
  update_lines();
}

void Exti::software_triggered(unsigned bank, std::uint32_t triggered) {
  // A 1 written over a 0 is a software trigger; it pends the line when its interrupt is unmasked.
  const std::uint32_t mask = bank_reg(bank, IMR);
  for (unsigned i = 0; i < kBankLines; ++i)
    if (triggered & mask & (1u << i)) set_pending(bank * kBankLines + i);
}

void Exti::write_pr(unsigned bank, Reg& r, std::uint32_t written, std::uint32_t lanes) {
  const std::uint32_t cleared = written & lanes & kConfigurable[bank];
  r.value &= ~cleared;
  reg(bank * kBank2 + SWIER).value &= ~cleared;  // clearing the pending bit re-arms the software trigger
  update_lines();
}

void Exti::mask_changed(unsigned, std::uint32_t) {
  update_lines();  // unmasking a pending line asserts its input, masking releases it
}

}  // namespace torval::sim::chip
