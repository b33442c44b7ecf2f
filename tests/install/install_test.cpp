// `cmake --install` of the build into a fresh prefix: every deliverable lands in the engine's
// plug-in directory, nothing else does, and each one loads there with the dynamic loader,
// resolving what it links from the installed layout alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/dynamic_library.h"
#include "tests/support/library_under_test.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> ExpectedFiles() {
  std::set<std::string> files;
  std::stringstream names(INSTALL_DELIVERABLES);
  std::string name;
  while (std::getline(names, name, ',')) files.insert(os::SharedLibraryFileName(name));
  return files;
}

// The loaded libraries stay loaded until the process ends, as the engine keeps its plug-ins for
// a session; closing them is what the libraries' own load/unload tests cover.
std::vector<os::DynamicLibrary>& Loaded() {
  static auto* loaded = new std::vector<os::DynamicLibrary>();
  return *loaded;
}

TEST(Install, EveryDeliverableLandsInThePluginDirectoryAndLoads) {
  testsupport::TempDir prefix;
  const std::string command = std::string("\"") + INSTALL_CMAKE + "\" --install \"" + INSTALL_BUILD_DIR +
                              "\" --prefix \"" + prefix.path() + "\" >\"" + prefix.File("install.log") + "\" 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const fs::path plugins = fs::path(prefix.path()) / "Plugins" / "x86_64";
  ASSERT_TRUE(fs::is_directory(plugins));
  std::set<std::string> installed;
  for (const auto& entry : fs::directory_iterator(plugins)) installed.insert(entry.path().filename().string());
  EXPECT_EQ(installed, ExpectedFiles());

  for (const std::string& file : installed) {
    SCOPED_TRACE(file);
    os::DynamicLibrary& lib = Loaded().emplace_back();
    EXPECT_TRUE(lib.Open((plugins / file).string())) << lib.Error();
  }
}

}  // namespace
