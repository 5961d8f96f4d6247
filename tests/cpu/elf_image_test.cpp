// Loading firmware images: every unusable file gives one clear ImageError, never a crash,
// and symbols name the addresses of a halt report.
#include "cpu/elf_image.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_fixture.hpp"
#include "chip/stm32f303_core.hpp"

namespace torval::sim::cpu::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file in binary mode, so no byte is translated; a file that cannot be opened
// gives an empty vector, which the size check in GivesOneClearMessage turns into a failure instead
// of a damaged-image case.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Assembles a little-endian word: bytes 78 56 34 12 at `at` give 0x12345678. The top byte is
// widened to 32-bit unsigned before its shift, so a byte of 0x80 or more lands in bit 31 of an
// unsigned value; there is no bounds check, so at + 3 must lie inside b.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// Writes v lowest byte first, the inverse of get32: 0x08000008 becomes 08 00 00 08 at at..at+3.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ELF32 offsets used to damage a good image.
constexpr std::size_t kPhoff = 28;
// Offsets inside one ELF32 program header: the file offset where the segment's bytes start, then
// its physical (load) address at 12 and its size in the file at 16.
constexpr std::size_t kFirstSegmentOffset = 4;
constexpr std::size_t kFirstSegmentPaddr = 12;
// Size of each program header entry, so the second entry starts 32 bytes after the first.
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSegmentFileSize = 16;

// One way of damaging core.elf: name becomes the test's name, apply edits the bytes in place, and
// message is a fragment the ImageError text must contain.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  const char* message;
};

class ElfErrorTest : public ::testing::TestWithParam<Damage> {};

// Each case starts from a fresh read of core.elf, so damages never accumulate across cases.
TEST_P(ElfErrorTest, GivesOneClearMessage) {
  Bytes file = read_file(image_path("core.elf"));
  // The damage lambdas index the file by offsets read from it, so the bytes must be the real image
  // and not an empty read.
  ASSERT_GT(file.size(), 1000u);
  GetParam().apply(file);
  try {
    // parse works on the bytes in memory; "fw.elf" is only the name the error message quotes.
    ElfImage::parse(file, "fw.elf", chip::kStm32f303Core.memory);
    FAIL() << "accepted a damaged image";
  } catch (const ImageError& e) {
    const std::string what = e.what();
    // rfind with position 0 can only match at the start, so the message must begin with the quoted
    // name.
    EXPECT_EQ(what.rfind("'fw.elf' ", 0), 0u) << what;
    EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
  }
}

// e_phoff, the file offset of the program header table, which is where the first program header
// starts.
std::size_t first_segment(const Bytes& b) { return get32(b, kPhoff); }

// Header damages use standard ELF field positions: byte 4 is the class (2 = 64-bit), byte 5 the
// data encoding (2 = big-endian), bytes 16 and 18 the low bytes of the file type and machine (1 =
// relocatable, 62 = x86-64). The cuts stop 40 bytes into the 52-byte header, 8 bytes into the
// first program header, and 16 bytes into the first segment.
INSTANTIATE_TEST_SUITE_P(
    Files, ElfErrorTest,
    ::testing::Values(
        Damage{"text",
               [](Bytes& b) {
                 // Five bytes of text: too short for an ELF header and without its magic.
                 b.assign({'h', 'e', 'l', 'l', 'o'});
               },
               "is not an ELF file"},
        Damage{"empty", [](Bytes& b) { b.clear(); }, "is not an ELF file"},
        Damage{"elf64", [](Bytes& b) { b[4] = 2; }, "is a 64-bit ELF file"},
        Damage{"big_endian", [](Bytes& b) { b[5] = 2; }, "big-endian"},
        Damage{"x86_64", [](Bytes& b) { b[18] = 62; }, "is built for x86-64 (ELF machine 62), not for ARM"},
        Damage{"object_file", [](Bytes& b) { b[16] = 1; }, "is not a linked executable"},
        Damage{"cut_in_header", [](Bytes& b) { b.resize(40); }, "is truncated"},
        Damage{"cut_in_program_headers", [](Bytes& b) { b.resize(first_segment(b) + 8); },
               "is truncated: its program headers"},
        Damage{"cut_in_segment", [](Bytes& b) { b.resize(get32(b, first_segment(b) + kFirstSegmentOffset) + 16); },
               "is truncated: segment 0"},
        Damage{"segment_outside_memory",
               [](Bytes& b) { put32(b, first_segment(b) + kFirstSegmentPaddr, 0x6000'0000u); },
               "outside flash, SRAM and CCM SRAM"},
        Damage{"no_segment_at_flash_start",
               [](Bytes& b) { put32(b, first_segment(b) + kFirstSegmentPaddr, 0x0800'1000u); },
               "has no vector table at the start of flash (0x08000000)"},
        Damage{"stack_pointer_in_flash",
               [](Bytes& b) { put32(b, get32(b, first_segment(b) + kFirstSegmentOffset), 0x0800'0000u); },
               "initial stack pointer 0x08000000 is not in SRAM"},
        // The second segment (.data's empty image) given bytes that land on the vector table.
        Damage{"segment_over_vector_table",
               [](Bytes& b) {
                 // The second program header follows the first directly.
                 const std::size_t second = first_segment(b) + kProgramHeaderSize;
                 // Its file bytes are pointed at the first segment's, so it has real bytes to
                 // load.
                 put32(b, second + kFirstSegmentOffset, get32(b, first_segment(b) + kFirstSegmentOffset));
                 // 0x08000008 is 8 bytes into the first segment, which loads at the start of
                 // flash.
                 put32(b, second + kFirstSegmentPaddr, 0x0800'0008u);
                 // 16 bytes: the two segments overlap from 0x08000008 to 0x08000017, and the
                 // overlap is reported at its first address.
                 put32(b, second + kSegmentFileSize, 0x10);
               },
               "loads two segments over each other at 0x08000008"},
        Damage{"reset_vector_not_thumb",
               [](Bytes& b) {
                 // The first segment's bytes begin with the vector table: word 0 is the initial
                 // stack pointer, word 1 the reset vector.
                 const std::size_t vectors = get32(b, first_segment(b) + kFirstSegmentOffset);
                 // Clearing bit 0 leaves the reset vector without the Thumb bit.
                 put32(b, vectors + 4, get32(b, vectors + 4) & ~1u);
               },
               "reset vector"}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is compared whole: it quotes the path and ends with the system's text for the open
// error.
TEST(ElfImage, MissingFileIsNamed) {
  try {
    ElfImage::load("/no/such/dir/fw.elf", chip::kStm32f303Core.memory);
    FAIL();
  } catch (const ImageError& e) {
    EXPECT_STREQ(e.what(), "cannot open firmware image '/no/such/dir/fw.elf': No such file or directory");
  }
}

// A file far larger than any image for the board is refused before it is read (a sparse
// file: it takes no disk space, and reading it would take the memory of its size).
TEST(ElfImage, RefusesAbsurdSizesBeforeReading) {
  const std::string path = ::testing::TempDir() + "huge.elf";
  {
    // The file starts as a complete good image, so only its size can make it fail.
    std::ofstream out(path, std::ios::binary);
    const Bytes good = read_file(image_path("core.elf"));
    out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
  }
  // Extending the file leaves a hole of zeros after the image; on file systems that support holes
  // it takes no blocks.
  std::filesystem::resize_file(path, ElfImage::kMaxFileBytes + 1);
  try {
    ElfImage::load(path, chip::kStm32f303Core.memory);
    FAIL() << "loaded a file of " << ElfImage::kMaxFileBytes + 1 << " bytes";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("a firmware image for this board is at most 64 MiB"), std::string::npos)
        << e.what();
  }
  // At exactly kMaxFileBytes, the good image followed by zeros must load.
  std::filesystem::resize_file(path, ElfImage::kMaxFileBytes);
  EXPECT_NO_THROW(ElfImage::load(path, chip::kStm32f303Core.memory)) << "the limit itself is allowed";
  std::filesystem::remove(path);
}

// Whatever the cut or the damage, the parser answers with an image or an ImageError.
TEST(ElfImage, NeverCrashesOnCutOrCorruptedFiles) {
  const Bytes good = read_file(image_path("core.elf"));
  // Every prefix length in steps of 7, from 0 (the empty file) up to below the full size.
  for (std::size_t cut = 0; cut < good.size(); cut += 7) {
    const Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    // Only ImageError is caught: any other exception leaves the loop and fails the test.
    try {
      ElfImage::parse(part, "cut.elf", chip::kStm32f303Core.memory);
    } catch (const ImageError&) {
    }
  }
  std::uint32_t seed = 12345;
  for (int trial = 0; trial < 2000; ++trial) {
    Bytes bad = good;
    for (int n = 0; n < 4; ++n) {
      // A 32-bit linear congruential step that wraps modulo 2^32, so every run damages the same
      // bytes.
      seed = seed * 1664525u + 1013904223u;  // fixed sequence: the test is deterministic
      // Mostly the headers and tables, where damage is dangerous.
      const std::size_t at = (seed >> 8) % (trial % 2 ? bad.size() : 256);
      bad[at] = static_cast<std::uint8_t>(seed >> 24);
    }
    try {
      ElfImage::parse(bad, "bad.elf", chip::kStm32f303Core.memory);
    } catch (const ImageError&) {
    }
  }
}

TEST(ElfImage, LoadsSegmentsAtTheirLoadAddressAndNamesCode) {
  const ElfImage tick = ElfImage::load(image_path("tick.elf"), chip::kStm32f303Core.memory);
  // .data's initial value lives in flash at _sidata, where the reset path copies it from.
  const std::uint32_t sidata = *tick.address_of("_sidata");
  bool found = false;
  // found is reassigned on each segment at _sidata, so the last such segment decides; the four
  // bytes are read little-endian.
  for (const Segment& s : tick.segments())
    if (s.address == sidata) found = s.bytes.size() == 4 && get32(s.bytes, 0) == 0x12345678u;
  EXPECT_TRUE(found);
  // The initial stack pointer comes from word 0 of the vector table.
  EXPECT_EQ(tick.initial_sp(), 0x2001'0000u);

  const Symbol* main = tick.find("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->kind, SymbolKind::Function);
  EXPECT_EQ(main->address % 2, 0u) << "functions without the Thumb bit";
  // An address inside main, here 6 bytes in, maps back to main's symbol, and describe writes that
  // offset in hex.
  EXPECT_EQ(tick.function_at(main->address + 6), main);
  EXPECT_EQ(tick.describe(main->address + 6), "main+0x6");
  // An address no function covers is written as a bare eight-digit hex address.
  EXPECT_EQ(tick.describe(0x0807'0000u), "0x08070000");
}

TEST(ElfImage, NamesAnAddressByItsStrongSymbolRatherThanLabelsOrWeakAliases) {
  const ElfImage core = ElfImage::load(image_path("core.elf"), chip::kStm32f303Core.memory);
  // Unsized assembly labels: the function label wins over a label at the same place.
  EXPECT_EQ(core.describe(*core.address_of("hardfault_spin")), "hardfault_handler");
  // The offset is measured from the image, so the expectation follows the assembly if it changes.
  const std::uint32_t offset = *core.address_of("bad_read_insn") - *core.address_of("bad_read");
  char expected[32];
  // %X matches describe's upper-case hex: an offset of 4 gives bad_read+0x4.
  std::snprintf(expected, sizeof expected, "bad_read+0x%X", offset);
  EXPECT_EQ(core.describe(*core.address_of("bad_read_insn")), expected);
  // WWDG_IRQHandler is a weak alias of spin_handler.
  EXPECT_EQ(*core.address_of("WWDG_IRQHandler"), *core.address_of("spin_handler"));
  // Both names share one address, and describe picks the strong one.
  EXPECT_EQ(core.describe(*core.address_of("spin_handler")), "spin_handler");
}

}  // namespace
}  // namespace torval::sim::cpu::testing
