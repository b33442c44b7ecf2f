// A login and logout through every channel: no password, token, ticket, session key or key in
// the descrambled log or on stdout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/fennick/login/flow_fixture.h"

namespace {

using fennicktest::LoginFlow;

TEST_F(LoginFlow, NoSecretInTheLogOrOnStdout) {
  const std::string stdoutPath = dir.File("stdout.txt");
  std::fflush(stdout);
  const int saved = dup(1);
  const int file = open(stdoutPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 1);
  close(file);

  StartLibrary();
  steam.SetTicket({0xDE, 0xAD, 0xBE, 0xEF, 0x42}, 5, 3);
  api.Login("Steam", "", "", "{\"password\":\"hunter2-pw\"}");
  observer.WaitFor(1, 1);
  api.Logout("", "", false);
  observer.WaitFor(2, 1);
  auto ok = std::move(
      pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "o").Text("ctk", "pyxo-ctk-secret"));
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &ok);
  api.Login("Pyxo", "", "", "{\"password\":\"hunter2-pw\"}");
  observer.WaitFor(1, 2);
  api.Logout("", "", false);
  observer.WaitFor(2, 2);
  loginsdk::ChirrupLogin c;
  c.ctt = "chirrup-ctt-secret";
  c.openid = "o";
  c.sessionKey = "chirrup-session-secret";
  chirrup.QueueLogin(FakeChirrup_ReqQrcode, 1, FakeChirrup_LoginResp, c);
  api.Login("Chirrup", "", "", "{\"password\":\"hunter2-pw\"}");
  observer.WaitFor(1, 3);
  api.Logout("", "", false);
  observer.WaitFor(2, 3);
  server.WaitForRequests(8, 10000);

  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  ASSERT_EQ(observer.Calls(1).size(), 3u);
  ASSERT_EQ(observer.Calls(2).size(), 3u);
  for (const auto& call : observer.Calls(1)) EXPECT_EQ(call.login.retCode, 0);

  std::ifstream in(stdoutPath);
  std::stringstream out;
  out << in.rdbuf();
  const auto log = Log();
  ASSERT_GT(log.size(), 50u);
  const char* secrets[] = {"hunter2-pw",           fennicktest::kServerToken, "DEADBEEF42",
                           "pyxo-ctk-secret",      "chirrup-ctt-secret",      "chirrup-session-secret",
                           fennicktest::kSdkKey,   fennicktest::kPyxoAppKey,  "PRE-1"};
  for (const char* secret : secrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(out.str().find(secret), std::string::npos);
    for (const auto& line : log) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
