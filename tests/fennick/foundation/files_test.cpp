#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "platform/os/file.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

class FennickFiles : public FennickTest {};

TEST_F(FennickFiles, ModuleDirectoryIsTheTestsOwn) {
  EXPECT_EQ(ORSKFileUtils::GetInstance()->GetModuleDir(), dir());
  EXPECT_EQ(ORSKLogger::GetInstance()->path(), dir() + "/orskrecord.log");
}

TEST_F(FennickFiles, ReadsFilesLongerThanOneKibibyte) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  WriteFile("long.txt", text);
  EXPECT_EQ(ORSKFileUtils::GetInstance()->ReadFile("long.txt"), text);
  EXPECT_EQ(ORSKFileUtils::GetInstance()->ReadConfigFile("long.txt"), text);
  EXPECT_TRUE(LogContains("Read file:" + dir() + "long.txt"));
  EXPECT_TRUE(LogContains("Read config file:" + dir() + "long.txt"));
  EXPECT_FALSE(LogContains("abcdefghij"));  // contents are never logged
}

TEST_F(FennickFiles, MissingFilesReadAsEmptyWithTheirErrorLines) {
  EXPECT_EQ(ORSKFileUtils::GetInstance()->ReadFile("absent"), "");
  EXPECT_EQ(ORSKFileUtils::GetInstance()->ReadConfigFile("absent.ini"), "");
  EXPECT_TRUE(LogContains("Read file error! file path:" + dir() + "absent"));
  EXPECT_TRUE(LogContains("Read config file error! file path:" + dir() + "absent.ini"));
}

TEST_F(FennickFiles, AFileThatCannotBeReadIsAnErrorNotAnEmptySuccess) {
  // A directory opens for reading on Linux, but every read of it fails.
  std::string sub = dir() + "subdir";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  EXPECT_EQ(ORSKFileUtils::GetInstance()->ReadFile("subdir"), "");
  EXPECT_EQ(ORSKFileUtils::GetInstance()->ReadConfigFile("subdir"), "");
  EXPECT_TRUE(LogContains("Read file error! file path:" + sub));
  EXPECT_TRUE(LogContains("Read config file error! file path:" + sub));
  EXPECT_FALSE(LogContains("success! file path:" + sub));
}

TEST_F(FennickFiles, WritesReplaceAndEmptyWritesCreateEmptyFiles) {
  ORSKFileUtils* files = ORSKFileUtils::GetInstance();
  EXPECT_TRUE(files->WriteFile("out.txt", "first text"));
  EXPECT_TRUE(files->WriteFile("out.txt", "2nd"));
  EXPECT_EQ(files->ReadFile("out.txt"), "2nd");
  EXPECT_TRUE(files->WriteFile("empty.txt", ""));
  EXPECT_EQ(os::FileSize(dir() + "empty.txt"), 0);
  EXPECT_TRUE(LogContains("Write file success!"));
  EXPECT_FALSE(LogContains("first text"));
  EXPECT_FALSE(files->WriteFile("no/such/dir.txt", "x"));
  EXPECT_TRUE(LogContains("Write file error! file path:" + dir() + "no/such/dir.txt"));
}

TEST_F(FennickFiles, StorageKeepsNothing) {
  ORSKStorage::Set("parlo_uuid", "u");
  EXPECT_EQ(ORSKStorage::Get("parlo_uuid", "dflt"), "dflt");
}

}  // namespace
