// A firmware image read from an ELF file: the bytes to load and the symbols to name
// addresses with. Parsed by hand (ELF32, little-endian, ARM); every way the file can be
// unusable gives one ImageError with a sentence a user can act on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/core_config.hpp"

namespace torval::sim::cpu {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes placed at their load (physical) address: `.data`'s image lands in flash at
// `_sidata`, and the firmware's own reset path copies it to SRAM.
struct Segment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

enum class SymbolKind { Function, Object, Other };

struct Symbol {
  std::string name;
  std::uint32_t address = 0;  // for functions, without the Thumb bit
  std::uint32_t size = 0;
  SymbolKind kind = SymbolKind::Other;
  bool global = false;
  bool weak = false;
  std::uint32_t section_end = 0;  // end address of the section that holds it
};

class ElfImage {
 public:
  // Larger files are refused before they are read: the board's flash is 512 KB, and even
  // generous debug information stays far below this.
  static constexpr std::uintmax_t kMaxFileBytes = 64u * 1024 * 1024;

  // Throws ImageError. `map` is the chip's: the image must fit its memories.
  static ElfImage load(const std::string& path, const MemoryMap& map);
  // `name` is used in messages only.
  static ElfImage parse(std::span<const std::uint8_t> file, const std::string& name, const MemoryMap& map);

  const std::string& name() const { return name_; }
  const std::vector<Segment>& segments() const { return segments_; }
  std::uint32_t initial_sp() const { return initial_sp_; }
  std::uint32_t reset_vector() const { return reset_vector_; }

  // A symbol by name (a global one when a local of the same name exists too).
  const Symbol* find(std::string_view name) const;
  std::optional<std::uint32_t> address_of(std::string_view name) const;
  // The function whose code holds `address`, for halt reports.
  const Symbol* function_at(std::uint32_t address) const;
  // "Error_Handler+0x4", or the bare address when no function holds it.
  std::string describe(std::uint32_t address) const;

  const std::vector<Symbol>& symbols() const { return symbols_; }

 private:
  std::string name_;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;                           // sorted by address
  std::unordered_map<std::string, std::size_t> by_name_;  // index into symbols_
  std::vector<std::size_t> code_labels_;                  // functions and code labels, by address
  std::uint32_t initial_sp_ = 0;
  std::uint32_t reset_vector_ = 0;

  friend class ElfParser;
};

std::string hex32(std::uint32_t value);

}  // namespace torval::sim::cpu
