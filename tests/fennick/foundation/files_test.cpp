#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "platform/os/file.h"
#include "tests/fennick/fennick_fixture.h"
#include "tests/support/fifo_release.h"
#include "tests/support/write_faults.h"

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


// Only regular files of at most the stated size are read: a FIFO would hold the caller until
// someone wrote to it, /dev/zero would be read until memory ran out, and a larger file is not
// taken for a shorter one.
TEST_F(FennickFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  ORSKFileUtils* files = ORSKFileUtils::GetInstance();
  ASSERT_EQ(::mkfifo((dir() + "fifo.ini").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir() + "zero.json").c_str()), 0);
  const std::string atLimit(ORSKFileUtils::kMaxFileBytes, 'a');
  WriteFile("limit.txt", atLimit);
  WriteFile("over.txt", atLimit + "b");
  ASSERT_EQ(::symlink((dir() + "limit.txt").c_str(), (dir() + "link.txt").c_str()), 0);
  testsupport::FifoRelease release({dir() + "fifo.ini"});
  for (const char* name : {"fifo.ini", "zero.json", "over.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files->ReadFile(name), "");
    EXPECT_EQ(files->ReadConfigFile(name), "");
    EXPECT_EQ(files->ReadFileQuietly(name), "");
    EXPECT_TRUE(LogContains("Read file error! file path:" + dir() + name));
    EXPECT_TRUE(LogContains("Read config file error! file path:" + dir() + name));
  }
  EXPECT_FALSE(release.released()) << "a read waited for a writer of the FIFO";
  EXPECT_EQ(files->ReadFile("limit.txt"), atLimit);
  EXPECT_EQ(files->ReadConfigFile("link.txt"), atLimit);  // a link to a regular file is read
}

// The new text is written beside the old one and renamed over it only once it is on disk: a
// failed write, a full disk or a process killed while writing leaves the old text whole.
TEST_F(FennickFiles, AFailedOrKilledWriteLeavesTheOldFileWhole) {
  ORSKFileUtils* files = ORSKFileUtils::GetInstance();
  const std::string before = "Steam76561197960287930";
  ASSERT_TRUE(files->WriteFile("kept.txt", before));
  {
    testsupport::DiskFullAfter full(5);
    EXPECT_FALSE(files->WriteFile("kept.txt", "Pyxo-the-new-uid"));
  }
  EXPECT_EQ(files->ReadFile("kept.txt"), before);
  EXPECT_TRUE(LogContains("Write file error! file path:" + dir() + "kept.txt"));
  for (size_t cut : {size_t(0), size_t(3), size_t(9)}) {
    SCOPED_TRACE(cut);
    EXPECT_TRUE(testsupport::KillWhileWriting(cut, [&] { files->WriteFile("kept.txt", "Pyxo-the-new-uid"); }));
    EXPECT_EQ(files->ReadFile("kept.txt"), before);
  }
  EXPECT_TRUE(files->WriteFile("kept.txt", "Pyxo-the-new-uid"));
  EXPECT_EQ(files->ReadFile("kept.txt"), "Pyxo-the-new-uid");
  EXPECT_EQ(os::FileSize(dir() + "kept.txt.tmp"), -1);  // the write took the killed one's leftover
}

}  // namespace
