/*
 * Turns the bytes of a 32-bit little-endian ARM executable into an ElfImage, and answers name and
 * address lookups on it afterwards. ElfParser::run works in a fixed order: it checks the header,
 * copies each loadable segment that fits inside flash, SRAM or CCM SRAM, rejects overlapping
 * segments, collects named function and object symbols and indexes them, then reads the initial
 * stack pointer and reset vector from the segment that covers the flash base. by_name_ and
 * code_labels_ hold indices into symbols_, so they are built only after symbols_ is sorted. load
 * reads a file into memory, capped in size, and hands it to parse.
 */
#include "cpu/elf_image.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/text.hpp"

namespace torval::sim::cpu {

std::string hex32(std::uint32_t value) { return hex(value, 8); }

namespace {

// ELF32 layout, from the System V ABI.
constexpr std::size_t kIdentSize = 16;
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;
constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kClassAt = 4;
constexpr std::size_t kDataAt = 5;
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint16_t kTypeExecutable = 2;
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kLoadSegment = 1;
constexpr std::uint32_t kSymbolTable = 2;
constexpr std::uint8_t kSymbolObject = 1;
constexpr std::uint8_t kSymbolFunction = 2;
constexpr std::uint8_t kBindLocal = 0;
constexpr std::uint8_t kBindWeak = 2;
constexpr std::uint16_t kUndefinedSection = 0;
constexpr std::uint32_t kVectorTableMinimum = 8;  // initial SP and reset vector
constexpr std::uint32_t kThumbBit = 1;

// Used only to word the wrong-machine error; any code not listed falls back to generic text.
const char* machine_name(std::uint16_t machine) {
  switch (machine) {
    case 3:
      return "x86";
    case 8:
      return "MIPS";
    case 20:
      return "PowerPC";
    case 62:
      return "x86-64";
    case 183:
      return "AArch64";
    case 243:
      return "RISC-V";
    default:
      return "another machine";
  }
}

// Names starting with '$', as ARM ELF mapping symbols do, are dropped so they never name an
// address.
bool is_mapping_symbol(const std::string& name) { return !name.empty() && name[0] == '$'; }

}  // namespace

// Holds a view of the file and references to the name and memory map, so it must not outlive them;
// parse uses it only as a temporary.
class ElfParser {
 public:
  ElfParser(std::span<const std::uint8_t> file, const std::string& name, const MemoryMap& map)
      : file_(file), name_(name), map_(map) {}

  // check_vectors reads the segments, so it has to run after load_segments.
  ElfImage run() {
    check_header();
    ElfImage image;
    image.name_ = name_;
    load_segments(image);
    check_overlaps(image);
    load_symbols(image);
    check_vectors(image);
    return image;
  }

 private:
  // Every rejection goes through here: one ImageError, prefixed with the quoted image name.
  [[noreturn]] void fail(const std::string& why) const { throw ImageError("'" + name_ + "' " + why); }

  // Little-endian reads with no bounds check: callers must call fits first. For example, bytes 28
  // 00 read as 40.
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(file_[at] | file_[at + 1] << 8); }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(file_[at]) | static_cast<std::uint32_t>(file_[at + 1]) << 8 |
           static_cast<std::uint32_t>(file_[at + 2]) << 16 | static_cast<std::uint32_t>(file_[at + 3]) << 24;
  }
  // Sums in 64 bits so two 32-bit fields cannot wrap: offset 0xFFFFFFF0 plus length 0x20 gives
  // 0x100000010, which is refused.
  bool fits(std::uint64_t offset, std::uint64_t length) const { return offset + length <= file_.size(); }

  // Each size check comes before the bytes it guards, so a short file fails with a message and is
  // never read past its end. e_type is at offset 16 and e_machine at offset 18.
  void check_header() {
    if (file_.size() < sizeof kMagic || !std::equal(std::begin(kMagic), std::end(kMagic), file_.begin()))
      fail("is not an ELF file");
    if (file_.size() < kIdentSize) fail("is truncated: its ELF header is cut short");
    if (file_[kClassAt] == kClass64) fail("is a 64-bit ELF file; the board runs 32-bit ARM images");
    if (file_[kClassAt] != kClass32) fail("has an unknown ELF class");
    if (file_[kDataAt] != kLittleEndian) fail("is a big-endian ELF file; the Cortex-M4 image must be little-endian");
    if (file_.size() < kHeaderSize) fail("is truncated: its ELF header is cut short");
    const std::uint16_t machine = u16(18);
    if (machine != kMachineArm)
      fail(std::string("is built for ") + machine_name(machine) + " (ELF machine " + std::to_string(machine) +
           "), not for ARM");
    if (u16(16) != kTypeExecutable) fail("is not a linked executable (an object file or library?)");
  }

  // Reads e_phoff (28), e_phentsize (42) and e_phnum (44). Entries are stepped by the file's own
  // phentsize, which may exceed 32.
  void load_segments(ElfImage& image) {
    const std::uint32_t phoff = u32(28);
    const std::uint16_t phentsize = u16(42);
    const std::uint16_t phnum = u16(44);
    if (phnum == 0) fail("has no program headers, so nothing to load");
    if (phentsize < kProgramHeaderSize) fail("has malformed program headers");
    if (!fits(phoff, std::uint64_t{phentsize} * phnum))
      fail("is truncated: its program headers run past the end of the file");
    for (unsigned i = 0; i < phnum; ++i) {
      const std::size_t at = phoff + std::size_t{i} * phentsize;
      if (u32(at) != kLoadSegment) continue;
      const std::uint32_t offset = u32(at + 4);
      // Uses the physical address, p_paddr, rather than the virtual one, so initialised data lands
      // where the reset path copies it from.
      const std::uint32_t paddr = u32(at + 12);
      const std::uint32_t filesz = u32(at + 16);
      if (filesz == 0) continue;  // zero-filled memory: the reset path clears it
      if (!fits(offset, filesz)) fail("is truncated: segment " + std::to_string(i) + " runs past the end of the file");
      // The whole segment must lie inside a single region; one that straddles two is refused.
      const bool placed =
          map_.flash.contains(paddr, filesz) || map_.sram.contains(paddr, filesz) || map_.ccm_sram.contains(paddr, filesz);
      if (!placed)
        fail("loads segment " + std::to_string(i) + " (" + std::to_string(filesz) + " bytes at " + hex32(paddr) +
             ") outside flash, SRAM and CCM SRAM");
      Segment s;
      s.address = paddr;
      // Copies the bytes, so the image owns them after the caller's buffer is gone.
      s.bytes.assign(file_.begin() + offset, file_.begin() + offset + filesz);
      image.segments_.push_back(std::move(s));
    }
  }

  // Two segments loading the same bytes leave the board running neither as linked (a
  // mutated image whose second segment lands on the vector table would run into a lockup).
  void check_overlaps(const ElfImage& image) const {
    // Sorts indices rather than segments, so segments_ keeps its file order.
    std::vector<std::size_t> order(image.segments_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto& segs = image.segments_;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return segs[a].address < segs[b].address; });
    for (std::size_t k = 1; k < order.size(); ++k) {
      const Segment& low = segs[order[k - 1]];
      const Segment& high = segs[order[k]];
      // After sorting, only neighbours need comparing. For example, 0x200 bytes at 0x08000000
      // against a segment at 0x08000100 fail, while one at 0x08000200 only touches and passes.
      if (std::uint64_t{low.address} + low.bytes.size() > high.address)
        fail("loads two segments over each other at " + hex32(high.address) + " (" + std::to_string(low.bytes.size()) +
             " bytes at " + hex32(low.address) + " and " + std::to_string(high.bytes.size()) + " bytes at " +
             hex32(high.address) + ")");
    }
  }

  // Reads e_shoff (32), e_shentsize (46) and e_shnum (48). Every SHT_SYMTAB section is read into
  // one list, which is indexed once at the end.
  void load_symbols(ElfImage& image) {
    const std::uint32_t shoff = u32(32);
    const std::uint16_t shentsize = u16(46);
    const std::uint16_t shnum = u16(48);
    if (shoff == 0 || shnum == 0) return;  // stripped: no names, still runnable
    if (shentsize < kSectionHeaderSize) fail("has malformed section headers");
    if (!fits(shoff, std::uint64_t{shentsize} * shnum))
      fail("is truncated: its section headers run past the end of the file");
    for (unsigned i = 0; i < shnum; ++i) {
      const std::size_t at = shoff + std::size_t{i} * shentsize;
      if (u32(at + 4) != kSymbolTable) continue;
      const std::uint32_t offset = u32(at + 16);
      const std::uint32_t size = u32(at + 20);
      const std::uint32_t link = u32(at + 24);
      // sh_link names the string table, and link < shnum keeps its header inside the table already
      // bounds-checked.
      if (link >= shnum) fail("has a symbol table without its string table");
      const std::size_t str_at = shoff + std::size_t{link} * shentsize;
      const std::uint32_t str_offset = u32(str_at + 16);
      const std::uint32_t str_size = u32(str_at + 20);
      if (!fits(offset, size) || !fits(str_offset, str_size))
        fail("is truncated: its symbol table runs past the end of the file");
      read_symbols(image, offset, size, str_offset, str_size, shoff, shentsize, shnum);
    }
    index_symbols(image);
  }

  void read_symbols(ElfImage& image, std::uint32_t offset, std::uint32_t size, std::uint32_t str_offset,
                    std::uint32_t str_size, std::uint32_t shoff, std::uint16_t shentsize, std::uint16_t shnum) {
    // A partial trailing entry is ignored: a size of 40 yields two 16-byte symbols.
    for (std::uint32_t at = offset; at + kSymbolSize <= offset + size; at += kSymbolSize) {
      const std::uint32_t name_at = u32(at);
      const std::uint8_t info = file_[at + 12];
      const std::uint16_t section = u16(at + 14);
      // Skips unnamed symbols, name offsets outside the string table and undefined symbols.
      if (name_at == 0 || name_at >= str_size || section == kUndefinedSection) continue;
      const char* text = reinterpret_cast<const char*>(file_.data() + str_offset + name_at);
      Symbol s;
      // strnlen stops at the string table's end, so an unterminated last name cannot run past it.
      s.name.assign(text, strnlen(text, str_size - name_at));
      if (s.name.empty() || is_mapping_symbol(s.name)) continue;
      const std::uint8_t type = info & 0xF;
      s.kind = type == kSymbolFunction ? SymbolKind::Function
               : type == kSymbolObject ? SymbolKind::Object
                                       : SymbolKind::Other;
      // Types 3 and up are dropped. Type 0 (no type) is kept as Other, which is how plain code
      // labels arrive.
      if (type > kSymbolFunction) continue;  // sections, files, TLS
      s.address = u32(at + 4);
      // Thumb functions carry bit 0: 0x08000125 is stored as 0x08000124.
      if (s.kind == SymbolKind::Function) s.address &= ~kThumbBit;
      s.size = u32(at + 8);
      // Binding is the high nibble; weak counts as global too.
      s.global = (info >> 4) != kBindLocal;
      s.weak = (info >> 4) == kBindWeak;
      // Special section indices such as ABS are at least shnum and leave section_end at 0.
      // Otherwise the end is sh_addr (+12) plus sh_size (+20).
      if (section < shnum) {
        const std::size_t sh = shoff + std::size_t{section} * shentsize;
        s.section_end = u32(sh + 12) + u32(sh + 20);
      }
      image.symbols_.push_back(std::move(s));
    }
  }

  void index_symbols(ElfImage& image) const {
    auto& syms = image.symbols_;
    // At one address, the name a report should use comes last: a function before a plain
    // label, a strong global before weak aliases (the interrupt handlers that all alias
    // Default_Handler) and before locals.
    const auto rank = [](const Symbol& s) {
      // Ranks are 1 to 3 for non-functions and 5 to 7 for functions. A weak function alias (5)
      // sorts before the global Default_Handler (7), so the global comes last.
      const int binding = s.weak ? 1 : s.global ? 3 : 2;
      return (s.kind == SymbolKind::Function ? 4 : 0) + binding;
    };
    std::stable_sort(syms.begin(), syms.end(), [&](const Symbol& a, const Symbol& b) {
      return a.address != b.address ? a.address < b.address : rank(a) < rank(b);
    });
    for (std::size_t i = 0; i < syms.size(); ++i) {
      // The first index for a name is kept unless a later global replaces a local.
      auto [it, fresh] = image.by_name_.emplace(syms[i].name, i);
      if (!fresh && syms[i].global && !syms[it->second].global) it->second = i;
      // Appended in sorted order, so code_labels_ stays sorted by address, which function_at's
      // binary search needs.
      const bool code = syms[i].kind == SymbolKind::Function ||
                        (syms[i].kind == SymbolKind::Other && map_.flash.contains(syms[i].address));
      if (code) image.code_labels_.push_back(i);
    }
  }

  void check_vectors(ElfImage& image) {
    const Segment* table = nullptr;
    const std::uint32_t flash = map_.flash.base;
    for (const auto& s : image.segments_)
      if (s.address <= flash && flash - s.address + kVectorTableMinimum <= s.bytes.size()) table = &s;
    if (!table) fail("has no vector table at the start of flash (" + hex32(flash) + ")");
    const std::size_t at = flash - table->address;
    auto word = [&](std::size_t i) {
      const auto* p = table->bytes.data() + at + 4 * i;
      return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
    };
    image.initial_sp_ = word(0);
    image.reset_vector_ = word(1);
    // The stack pointer may point one past the end of its RAM: the first push pre-decrements.
    const auto top_of = [&](const Region& r) { return image.initial_sp_ > r.base && image.initial_sp_ <= r.end(); };
    if (!top_of(map_.sram) && !top_of(map_.ccm_sram))
      fail("has no vector table at the start of flash: its initial stack pointer " + hex32(image.initial_sp_) +
           " is not in SRAM");
    // The reset vector needs bit 0 set, and with that bit cleared it must point into flash.
    if ((image.reset_vector_ & kThumbBit) == 0 || !map_.flash.contains(image.reset_vector_ & ~kThumbBit))
      fail("has no vector table at the start of flash: its reset vector " + hex32(image.reset_vector_) +
           " is not a Thumb address in flash");
  }

  // A non-owning view; the parsed image copies what it keeps.
  std::span<const std::uint8_t> file_;
  const std::string& name_;
  const MemoryMap& map_;
};

ElfImage ElfImage::parse(std::span<const std::uint8_t> file, const std::string& name, const MemoryMap& map) {
  return ElfParser(file, name, map).run();
}

// The path doubles as the name used in parse's messages.
ElfImage ElfImage::load(const std::string& path, const MemoryMap& map) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("cannot open firmware image '" + path + "': " + std::strerror(errno));
  // Measured before reading: the whole file is read into memory.
  std::error_code error;
  // file_size fails on things like a missing file; that is reported before anything is allocated.
  const auto size = std::filesystem::file_size(path, error);
  if (error) throw ImageError("cannot read firmware image '" + path + "': " + error.message());
  if (size > kMaxFileBytes)
    throw ImageError("'" + path + "' is " + std::to_string(size / (1024 * 1024)) +
                     " MiB; a firmware image for this board is at most " + std::to_string(kMaxFileBytes / (1024 * 1024)) +
                     " MiB (512 KB of flash plus debug information)");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank since it was measured is short; one that grew is read as it was.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw ImageError("cannot read firmware image '" + path + "'");
  return parse(bytes, path, map);
}

const Symbol* ElfImage::find(std::string_view name) const {
  // The map is keyed by std::string, so the view is copied to look it up.
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : &symbols_[it->second];
}

std::optional<std::uint32_t> ElfImage::address_of(std::string_view name) const {
  const Symbol* s = find(name);
  if (!s) return std::nullopt;
  return s->address;
}

const Symbol* ElfImage::function_at(std::uint32_t address) const {
  // Code labels by address; the last one at or below `address`.
  auto it = std::upper_bound(code_labels_.begin(), code_labels_.end(), address,
                             [&](std::uint32_t a, std::size_t i) { return a < symbols_[i].address; });
  const Symbol* nearest_unsized = nullptr;
  while (it != code_labels_.begin()) {
    --it;
    const Symbol& s = symbols_[*it];
    // A sized symbol that holds the address wins over labels inside it (a local loop label).
    if (s.size > 0 && address - s.address < s.size) return &s;
    if (s.size > 0) break;  // sized code ends before `address`: labels further down cannot hold it
    // An unsized function (assembly without .size) runs to the next one or to its section's end.
    if (s.kind == SymbolKind::Function && !nearest_unsized && address < s.section_end) nearest_unsized = &s;
    // The walk stops at the first function. Unsized labels passed on the way never win on their
    // own.
    if (s.kind == SymbolKind::Function) break;
  }
  // Null when no sized symbol holds the address and no unsized function reaches it.
  return nearest_unsized;
}

std::string ElfImage::describe(std::uint32_t address) const {
  // Bit 0 is cleared before the lookup. For example, 0x08000131 inside a function at 0x08000128
  // gives offset 8, written as the name, a plus sign and the hex offset.
  const Symbol* f = function_at(address & ~kThumbBit);
  if (!f) return hex32(address);
  const std::uint32_t offset = (address & ~kThumbBit) - f->address;
  if (offset == 0) return f->name;
  return f->name + "+" + hex(offset);
}

}  // namespace torval::sim::cpu
