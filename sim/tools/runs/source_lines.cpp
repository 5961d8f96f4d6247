/*
 * Maps firmware addresses to function, file and line through libdw. open() holds the image's file
 * descriptor and Dwarf handle, and the destructor releases both. at() finds the compilation unit
 * covering an address, its line-table row, and the innermost enclosing subprogram or inlined
 * subroutine that yields a name. halt_source joins a halt's location with its caller's.
 */
#include "tools/runs/source_lines.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace torval::tools {

namespace {

std::string demangled(const char* name) {
  int status = 0;
  // The demangled buffer is malloc'd by the ABI library, so it is released with std::free; when
  // demangling fails, the mangled name is kept as it is.
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// The name of a function's DIE: its plain name, or its linkage name demangled.
std::optional<std::string> function_name(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  Dwarf_Die origin;
  // An inlined instance or an out-of-line copy names its function through its origin.
  if (dwarf_attr_integrate(die, DW_AT_abstract_origin, &attr) && dwarf_formref_die(&attr, &origin))
    return function_name(&origin);
  if (const char* name = dwarf_diename(die)) return std::string(name);
  // With no plain name, the mangled linkage name is demangled instead.
  if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr))
    if (const char* linkage = dwarf_formstring(&attr)) return demangled(linkage);
  return std::nullopt;
}

}  // namespace

std::string SourceLocation::text() const {
  return (function.empty() ? std::string("?") : function) + " at " + file + ":" + std::to_string(line);
}

std::unique_ptr<SourceLines> SourceLines::open(const std::string& elf_path) {
  const int fd = ::open(elf_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  // Without debug information the descriptor is closed here, since no object takes ownership of
  // it.
  if (!dwarf) {
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot be used.
  std::unique_ptr<SourceLines> lines(new SourceLines);
  lines->fd_ = fd;
  lines->dwarf_ = dwarf;
  return lines;
}

SourceLines::~SourceLines() {
  if (dwarf_) dwarf_end(dwarf_);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<SourceLocation> SourceLines::at(std::uint32_t address) const {
  Dwarf_Die cu;
  if (!dwarf_addrdie(dwarf_, address, &cu)) return std::nullopt;
  Dwarf_Line* line = dwarf_getsrc_die(&cu, address);
  if (!line) return std::nullopt;
  SourceLocation where;
  if (const char* file = dwarf_linesrc(line, nullptr, nullptr)) where.file = file;
  dwarf_lineno(line, &where.line);
  Dwarf_Die* scopes = nullptr;
  // libdw lists the scopes innermost first; a negative count on error skips the loop.
  const int count = dwarf_getscopes(&cu, address, &scopes);
  for (int i = 0; i < count; ++i) {
    const int tag = dwarf_tag(&scopes[i]);
    if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
    // The first enclosing function that yields a name wins; scopes without a name are passed over.
    if (auto name = function_name(&scopes[i])) {
      where.function = *name;
      break;
    }
  }
  std::free(scopes);
  return where;
}

std::string halt_source(const SourceLines* lines, std::uint32_t pc, std::optional<std::uint32_t> caller_pc) {
  if (!lines) return {};
  const auto at = lines->at(pc);
  if (!at) return {};
  std::string text = at->text();
  // The caller's location is appended only when it too resolves.
  if (caller_pc)
    if (const auto from = lines->at(*caller_pc)) text += ", called from " + from->text();
  return text;
}

}  // namespace torval::tools
