#pragma once
// The dynamic symbols a shared library defines, read from its ELF file, with their demangled
// names: for reaching C++ exports (static members of an exported class) by the name a reader
// writes, and for checking that a library exports nothing else.
#include <string>
#include <vector>

namespace testsupport {

struct ExportedSymbol {
  std::string mangled;
  std::string demangled;  // the mangled name itself for C names
  bool function = false;
};

// Defined global and weak functions and objects of the library's dynamic symbol table, in
// table order; empty when the file is not a 64-bit ELF shared object (error says why).
std::vector<ExportedSymbol> ExportedSymbols(const std::string& libraryPath, std::string* error = nullptr);

// The symbol whose demangled name equals `name`. A name without a parameter list
// ("ns::Class::Member") also matches "ns::Class::Member(...)" when exactly one symbol has that
// qualified name; an overloaded name without parameters matches nothing.
const ExportedSymbol* FindExportByDemangledName(const std::vector<ExportedSymbol>& symbols,
                                                const std::string& name);

}  // namespace testsupport
