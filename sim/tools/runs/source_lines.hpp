// Where an address of the firmware image is in its sources: function, file and line, read
// from the image's DWARF debug information with elfutils' libdw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct Dwarf;  // libdw's handle

namespace torval::tools {

struct SourceLocation {
  std::string function;  // the innermost function (an inlined one where the code was inlined)
  std::string file;
  int line = 0;
  // "main at /src/main.cpp:118"
  std::string text() const;
};

class SourceLines {
 public:
  // Nothing when the file cannot be read or has no debug information.
  static std::unique_ptr<SourceLines> open(const std::string& elf_path);
  ~SourceLines();
  SourceLines(const SourceLines&) = delete;
  SourceLines& operator=(const SourceLines&) = delete;

  std::optional<SourceLocation> at(std::uint32_t address) const;

 private:
  SourceLines() = default;
  int fd_ = -1;
  ::Dwarf* dwarf_ = nullptr;
};

// "Error_Handler at /src/main.cpp:212, called from main at /src/main.cpp:118", or "" when the
// image has no line information for the halt.
std::string halt_source(const SourceLines* lines, std::uint32_t pc, std::optional<std::uint32_t> caller_pc);

}  // namespace torval::tools
