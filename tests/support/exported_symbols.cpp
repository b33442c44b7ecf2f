/*
 * Reads a library's file whole and follows its ELF structure by hand: the file header leads to the
 * section headers, these to the dynamic symbol table, and that to its linked string table. Offsets
 * and sizes come from the file itself, so they are checked against the bytes read before they are
 * followed. The resulting list can then be searched by demangled name, and a hit points into that
 * list.
 */
#include "tests/support/exported_symbols.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testsupport {
namespace {

// Only names starting with _Z go to the demangler, because it also accepts bare type encodings: a
// C function called i would come back as int. The returned text is allocated with malloc, so it is
// copied and freed here.
std::string Demangle(const std::string& name) {
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !text) return name;
  std::string out(text);
  std::free(text);
  return out;
}

// Returns false so that it can stand on the left of a comma: the caller records the reason and
// returns its list in one statement.
bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

template <typename T>
bool ReadAt(const std::string& file, size_t offset, T& out) {
  // The first test keeps the subtraction from wrapping, and no sum with a huge offset is ever
  // formed. In a 100-byte file, a 64-byte section header at offset 60 is refused, since only 40
  // bytes remain.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  // Copied rather than cast, because an offset taken from the file need not be aligned for T.
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

}  // namespace

std::vector<ExportedSymbol> ExportedSymbols(const std::string& libraryPath, std::string* error) {
  std::vector<ExportedSymbol> out;
  std::ifstream in(libraryPath, std::ios::binary);
  if (!in) return Fail(error, "cannot open the file"), out;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header{};
  if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return Fail(error, "not a 64-bit ELF file"), out;
  // The loop below steps by sizeof(Elf64_Shdr), which is right only if the file uses the same
  // entry size.
  if (header.e_shentsize != sizeof(Elf64_Shdr)) return Fail(error, "unexpected section header size"), out;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!ReadAt(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i]))
      return Fail(error, "section headers past the end"), out;
  }
  for (const Elf64_Shdr& symtab : sections) {
    if (symtab.sh_type != SHT_DYNSYM) continue;
    if (symtab.sh_link >= sections.size() || symtab.sh_entsize != sizeof(Elf64_Sym))
      return Fail(error, "bad dynamic symbol table"), out;
    // For a dynamic symbol table, sh_link is the index of the section holding its names.
    const Elf64_Shdr& strtab = sections[symtab.sh_link];
    if (strtab.sh_offset > file.size() || file.size() - strtab.sh_offset < strtab.sh_size)
      return Fail(error, "string table past the end"), out;
    const size_t count = symtab.sh_size / sizeof(Elf64_Sym);
    for (size_t i = 0; i < count; ++i) {
      Elf64_Sym sym{};
      if (!ReadAt(file, symtab.sh_offset + i * sizeof(Elf64_Sym), sym)) return Fail(error, "symbols past the end"), out;
      const unsigned bind = ELF64_ST_BIND(sym.st_info), type = ELF64_ST_TYPE(sym.st_info);
      // Undefined entries are the library's own imports, and local ones cannot be bound from
      // outside.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (type != STT_FUNC && type != STT_OBJECT) continue;
      if (sym.st_name >= strtab.sh_size) continue;
      const char* start = file.data() + strtab.sh_offset + sym.st_name;
      const size_t limit = strtab.sh_size - sym.st_name;
      // The length is bounded by the rest of the string table, so a name without a terminator
      // cannot run past it.
      const std::string name(start, strnlen(start, limit));
      out.push_back(ExportedSymbol{name, Demangle(name), type == STT_FUNC});
    }
    return out;
  }
  return Fail(error, "no dynamic symbol table"), out;
}

const ExportedSymbol* FindExportByDemangledName(const std::vector<ExportedSymbol>& symbols, const std::string& name) {
  for (const auto& s : symbols) {
    if (s.demangled == name) return &s;
  }
  // A name with a parameter list had its one chance in the exact comparison above.
  if (name.find('(') != std::string::npos) return nullptr;
  const ExportedSymbol* only = nullptr;
  for (const auto& s : symbols) {
    const size_t paren = s.demangled.find('(');
    // Compares the text before the parameter list with the whole name: A::B(int) has its
    // parenthesis at 4 and matches A::B, but not A::BC or B.
    if (paren == std::string::npos || s.demangled.compare(0, paren, name) != 0 || paren != name.size()) continue;
    if (only) return nullptr;  // overloaded: the caller has to give the parameters
    only = &s;
  }
  return only;
}

}  // namespace testsupport
