// A replacing file takes its target's place only when complete, and never replaces what is not
// a regular file.
#include "platform/os/replacing_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/library_under_test.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteWhole(const std::string& target, const std::string& text) {
  os::ReplacingFile file;
  return file.Open(target.c_str()) && file.Write(text.data(), text.size()) && file.Commit();
}

TEST(ReplacingFile, TargetChangesOnlyOnCommit) {
  testsupport::TempDir dir;
  const std::string target = dir.File("a.txt");
  ASSERT_TRUE(WriteWhole(target, "old"));
  {
    os::ReplacingFile file;
    ASSERT_TRUE(file.Open(target.c_str()));
    const std::string big(200000, 'x');  // more than one buffer
    ASSERT_TRUE(file.Write(big.data(), big.size()));
    EXPECT_EQ(ReadFile(target), "old");
    // Dropped without a commit: abandoned.
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  ASSERT_TRUE(WriteWhole(target, std::string(200000, 'y')));
  EXPECT_EQ(ReadFile(target), std::string(200000, 'y'));
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

TEST(ReplacingFile, RefusesWhatIsNotARegularFileAndKeepsLinks) {
  testsupport::TempDir dir;
  const struct {
    const char* what;
    std::string target;
  } refused[] = {
      {"null device", "/dev/null"},
      {"directory", dir.path()},
      {"missing directory", dir.File("missing/a.txt")},
      {"empty name", ""},
  };
  for (const auto& row : refused) {
    os::ReplacingFile file;
    EXPECT_FALSE(file.Open(row.target.c_str())) << row.what;
    EXPECT_NE(file.error(), 0) << row.what;
    EXPECT_FALSE(file.Commit()) << row.what;
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/null.tmp"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // Writing through a link replaces the file it names and leaves the link in place.
  const std::string real = dir.File("real.txt");
  const std::string link = dir.File("link.txt");
  ASSERT_TRUE(WriteWhole(real, "old"));
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteWhole(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "new");
}

}  // namespace
