#include "tests/support/library_under_test.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

LibraryUnderTest::LibraryUnderTest(const std::string& path) { lib_.Open(path); }

TempDir::TempDir() {
  char tmpl[] = "/tmp/runtime-test-XXXXXX";
  if (mkdtemp(tmpl)) path_ = std::string(tmpl) + "/";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
