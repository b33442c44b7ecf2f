#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/exported_symbols.h"
#include "tests/support/library_under_test.h"

namespace {

struct Text {
  const char* data;
  unsigned length;
};

TEST(ExportedSymbols, FindsCppExportsByTheirDemangledNames) {
  testsupport::LibraryUnderTest lib(SYMBOL_PROBE_PATH);
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto twiceInt = lib.GetDemangled<int (*)(int)>("probe::Api::Twice(int)");
  auto twiceText = lib.GetDemangled<int (*)(const Text&)>("probe::Api::Twice(probe::Text const&)");
  auto count = lib.GetDemangled<int (*)(const Text&, bool)>("probe::Api::Count");
  auto calls = lib.GetDemangled<int*>("probe::Api::calls");
  ASSERT_NE(twiceInt, nullptr);
  ASSERT_NE(twiceText, nullptr);
  ASSERT_NE(count, nullptr) << "a single member needs no parameter list";
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(twiceInt(21), 42);
  EXPECT_EQ(twiceText(Text{"abc", 3}), 6);
  EXPECT_EQ(count(Text{"abcd", 4}, true), 3);
  EXPECT_EQ(*calls, 3);

  EXPECT_EQ(lib.FindDemangled("probe::Api::Twice"), nullptr) << "overloads need their parameters";
  EXPECT_EQ(lib.FindDemangled("probe::Api::Tw"), nullptr);
  EXPECT_EQ(lib.FindDemangled("probe::Api::Twice(long)"), nullptr);
  EXPECT_NE(lib.FindDemangled("ProbePlain"), nullptr);
}

TEST(ExportedSymbols, RefusesWhatIsNotASharedLibrary) {
  std::string error;
  EXPECT_TRUE(testsupport::ExportedSymbols("/nonexistent/libx.so", &error).empty());
  EXPECT_FALSE(error.empty());
  testsupport::TempDir dir;
  const std::string path = dir.File("short.so");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("\x7f" "ELF", f);
  fclose(f);
  error.clear();
  EXPECT_TRUE(testsupport::ExportedSymbols(path, &error).empty());
  EXPECT_FALSE(error.empty());
}

// The fakes export their functions and controls and nothing of their C++ insides.
TEST(ExportedSymbols, FakesExportOnlyTheirCNames) {
  const struct {
    const char* path;
    std::vector<std::string> prefixes;
  } rows[] = {
      {PYXO_LIBRARY_PATH, {"DllGetClassObject", "FakePyxo_"}},
      {CHIRRUP_LIBRARY_PATH, {"quiblogin_", "FakeChirrup_"}},
      {STEAM_LIBRARY_PATH, {"SteamAPI_", "FakeSteam_"}},
  };
  for (const auto& row : rows) {
    std::string error;
    const auto symbols = testsupport::ExportedSymbols(row.path, &error);
    ASSERT_FALSE(symbols.empty()) << row.path << ": " << error;
    for (const auto& s : symbols) {
      if (!s.function) continue;  // the sanitizers' runtimes may add data symbols
      const bool ours = std::any_of(row.prefixes.begin(), row.prefixes.end(),
                                    [&](const std::string& p) { return s.mangled.rfind(p, 0) == 0; });
      const bool runtime = s.mangled.rfind("_Z", 0) != 0 && !ours &&
                           (s.mangled.find("san") != std::string::npos || s.mangled[0] == '_');
      EXPECT_TRUE(ours || runtime) << row.path << " exports " << s.demangled;
    }
  }
}

// The libraries of the same names that export nothing, for the handling of missing functions.
TEST(ExportedSymbols, BareFakesExportNone) {
  for (const std::string name : {"PyxoGlimmer", "quiblogin", "steam_api64"}) {
    const std::string path = std::string(BARE_LIBRARY_DIR) + "lib" + name + ".so";
    testsupport::LibraryUnderTest lib(path);
    ASSERT_TRUE(lib.loaded()) << path << ": " << lib.error();
    for (const auto& s : testsupport::ExportedSymbols(path)) {
      EXPECT_TRUE(s.mangled.rfind("Fake", 0) != 0 && s.mangled.rfind("SteamAPI_", 0) != 0 &&
                  s.mangled.rfind("quiblogin_", 0) != 0 && s.mangled != "DllGetClassObject")
          << path << " exports " << s.mangled;
    }
  }
}

}  // namespace
