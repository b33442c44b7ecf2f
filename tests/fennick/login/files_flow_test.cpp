// The library's files as a game meets them through the exported interface: configuration and
// message files that are no regular files, and the stored login on a disk that takes no more.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/fennick/login/flow_fixture.h"
#include "tests/support/fifo_release.h"

namespace {

using fennicktest::LoginFlow;

std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  return text;
}

// The message tables and the configuration are read when the interface first needs them. A
// FIFO in their place would hold the game's thread until someone wrote to it, and a link to
// /dev/zero would be read until memory ran out; both read as missing files.
TEST_F(LoginFlow, ConfigurationAndMessageFilesThatAreNoRegularFilesReadAsMissing) {
  StartLibrary();
  const std::string config = dir.File("ORSKConfig.ini"), messages = dir.File("ORSKRetMsg.json");
  ASSERT_EQ(std::remove(config.c_str()), 0);
  ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(messages.c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.File("ORSKRetMsg_.json").c_str()), 0);
  testsupport::FifoRelease release({config, messages});
  Nimbra::ORSK::ORSKLoginRet stored;
  EXPECT_FALSE(api.GetLoginRet(stored));  // nothing stored: the message of 1001 is looked up
  EXPECT_EQ(stored.retCode, 1001);
  Login("Steam");  // the configuration (the server's address) is read now
  ASSERT_TRUE(observer.WaitFor(1, 1));
  EXPECT_NE(observer.Calls(1)[0].login.retCode, 0);  // no server address: no login
  EXPECT_FALSE(release.released()) << "a read waited for a writer of a FIFO";
  EXPECT_TRUE(LogHas("Read config file error! file path:" + config));
  EXPECT_TRUE(LogHas("Read config file error! file path:" + dir.File("ORSKRetMsg_.json")));
}

// Under a file-size limit of 7 bytes the record "Steam" + uid cannot be written whole. The
// caller must not hear success for a login that was not stored, and no cut record may be taken
// for the stored login afterwards.
TEST_F(LoginFlow, ALoginThatCannotBeStoredIsNoSuccessAndLeavesNoCutRecord) {
  StartLibrary();
  Login("Steam");
  ASSERT_TRUE(observer.WaitFor(1, 1));
  ASSERT_EQ(observer.Calls(1)[0].login.retCode, 0);
  ASSERT_EQ(FileText(dir.File("parlo_login.txt")), "Steamuid-1");

  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 7;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Login("Steam");
  const bool answered = observer.WaitFor(1, 2);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_TRUE(answered);

  const auto second = observer.Calls(1)[1].login;
  EXPECT_EQ(second.retCode, 1001) << "the caller heard " << second.retCode << " " << second.retMsg;
  EXPECT_NE(FileText(dir.File("parlo_login.txt")), "Steamui");
  Nimbra::ORSK::ORSKLoginRet stored;
  EXPECT_FALSE(api.GetLoginRet(stored));
  EXPECT_EQ(stored.retCode, 1001);
  EXPECT_EQ(stored.channel, "");
  // With room again the next login is stored whole.
  Login("Steam");
  ASSERT_TRUE(observer.WaitFor(1, 3));
  EXPECT_EQ(observer.Calls(1)[2].login.retCode, 0);
  EXPECT_EQ(FileText(dir.File("parlo_login.txt")), "Steamuid-1");
  EXPECT_TRUE(api.GetLoginRet(stored));
}

}  // namespace
