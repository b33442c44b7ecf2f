/*
 * Opens a library for tests and finds its exports by demangled name, going through the file's
 * symbol table to the mangled name the loader needs. It also provides the scratch directories such
 * tests copy files into.
 */
#include "tests/support/library_under_test.h"

#include "tests/support/exported_symbols.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

LibraryUnderTest::LibraryUnderTest(const std::string& path) : path_(path) { lib_.Open(path); }

void* LibraryUnderTest::FindDemangled(const std::string& name) const {
  const ExportedSymbol* symbol = nullptr;
  // The symbol found points into this list, so the list has to outlive the lookup.
  const auto symbols = ExportedSymbols(path_);
  symbol = FindExportByDemangledName(symbols, name);
  return symbol ? lib_.Symbol(symbol->mangled.c_str()) : nullptr;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/runtime-test-XXXXXX";
  if (mkdtemp(tmpl)) path_ = std::string(tmpl) + "/";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // With an error code remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string CopyFileInto(const TempDir& dir, const std::string& path) {
  std::error_code ec;
  const std::string target = dir.File(std::filesystem::path(path).filename().string());
  std::filesystem::copy_file(path, target, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? std::string() : target;
}

}  // namespace testsupport
