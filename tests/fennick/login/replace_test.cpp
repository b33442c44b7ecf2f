// The stored login across a new login: the file keeps the previous record until the new one
// is renamed over it, so a process killed at any point of a login leaves one of the two whole;
// a login that ends without a stored result leaves nothing stored, as an explicit logout does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "fennick/login/orskloginmanager.h"
#include "fennick/platformimpl/login/orsksteam/orskloginsteam.h"
#include "platform/os/file.h"
#include "tests/fennick/login/login_fixture.h"
#include "tests/support/write_faults.h"
#include "tools/loginserver/login_server.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::Recorder;

constexpr char kOldRecord[] = "Chirrupold-uid-7";  // what an earlier run left
constexpr char kNewUid[] = "uid-new";
constexpr u32 kHeldMs = 30000;  // an answer that does not come while the test looks

std::string LoginAnswerBody() {
  return std::string("{\"ret\":0,\"msg\":\"ok\",\"openid\":\"o\",\"uid\":\"") + kNewUid +
         "\",\"token\":\"t\",\"token_expire_time\":4102444800,\"need_name_auth\":false}";
}

// Where a login is when the process dies.
enum class Point {
  kPreCodeRequest,  // the pre-code request is on its way (Pyxo)
  kQrCodeShown,     // the channel shows its QR code and waits for the scan (Pyxo)
  kLoginRequest,    // the channel's tokens are on their way to the login server
  kWritingRecord,   // the new record is being written (killed after `bytes` of it)
  kResultReported,  // the caller has heard of the login
};

class ReplacedLogin : public fennicktest::LoginTest {
 protected:
  std::string StorePath() const { return dir() + "parlo_login.txt"; }
  std::string StoredText() const {
    std::string text;
    if (FILE* f = std::fopen(StorePath().c_str(), "rb")) {
      char buffer[256];
      text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
      std::fclose(f);
    }
    return text;
  }
  bool StoreFileExists() const { return os::FileSize(StorePath()) >= 0; }

  // Starts the loopback server (login answers held for the points that wait on them), points
  // the library at it and starts a login of channel; true when the login reached `point`. The
  // process then ends by the caller's kill, so nothing here is taken down.
  bool LoginUntil(loginserver::LoginServer& server, const char* channel, Point point) {
    if (!server.Start()) return false;
    loginserver::Route pre;
    pre.body = "{\"ret\":0,\"precode\":\"P\"}";
    if (point == Point::kPreCodeRequest) pre.delayMs = kHeldMs;
    server.SetRoute("/v2/auth/pcprecode", pre);
    loginserver::Route login;
    login.body = LoginAnswerBody();
    if (point == Point::kLoginRequest) login.delayMs = kHeldMs;
    server.SetRoute("/v2/auth/login", login);
    if (!assetkit::login::WriteConfigIni(
            dir(), {{"ORSK_URL", server.BaseUrl()}, {"PYXO_APP_ID", "a"}, {"STEAM_APP_ID", "480"}})) {
      return false;
    }
    fennicktest::RecordEveryObserver();
    ORSKLoginManager* manager = ORSKLoginManager::GetInstance();  // takes 108, 109 and 111 over
    auto qr = std::move(pyxo.Data().Text("QRCodeImageUrl", "https://qr/p").Int("QRCodeState", 1));
    auto scanned = std::move(pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "o").Text("ctk", "k"));
    pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 2, &qr);
    if (point != Point::kQrCodeShown) pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &scanned);
    manager->Login(InnerMethodParams("seq-new", channel, "", ""), "");
    switch (point) {
      case Point::kPreCodeRequest:
      case Point::kLoginRequest:
        return server.WaitForRequests(point == Point::kPreCodeRequest ? 1 : (channel[0] == 'P' ? 2 : 1), 10000);
      case Point::kQrCodeShown:
        return Recorder::Get().WaitFor(110, 1);
      case Point::kWritingRecord:
      case Point::kResultReported:
        return Recorder::Get().WaitFor(101, 1);
    }
    return false;
  }
};

// The child's login server: it lives until the kill, holding its answers (stopping it would
// send them).
loginserver::LoginServer& ChildServer() { return *new loginserver::LoginServer(); }

// Runs untilPoint in a child process that is killed (SIGKILL) once it returns true. True when
// the child was killed there.
bool KillAtPoint(const std::function<bool()>& untilPoint) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (untilPoint()) ::kill(::getpid(), SIGKILL);
    ::_exit(2);  // the point was not reached
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A kill at each point of a login leaves the earlier record until the new one has replaced
// it, and never no record or a cut one. A run that finds the file after the kill reads the
// record it holds.
TEST_F(ReplacedLogin, AKillAtAnyPointOfALoginLeavesTheOldRecordOrTheNewOne) {
  const std::string newSteam = std::string("Steam") + kNewUid;
  struct Case {
    const char* name;
    const char* channel;
    Point point;
    const char* expected;  // null: the new record
  };
  const Case cases[] = {
      {"pre-code request", "Pyxo", Point::kPreCodeRequest, kOldRecord},
      {"QR code shown", "Pyxo", Point::kQrCodeShown, kOldRecord},
      {"Pyxo login request", "Pyxo", Point::kLoginRequest, kOldRecord},
      {"Steam login request", "Steam", Point::kLoginRequest, kOldRecord},
      {"Pyxo result reported", "Pyxo", Point::kResultReported, nullptr},
      {"Steam result reported", "Steam", Point::kResultReported, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("parlo_login.txt", kOldRecord);
    EXPECT_TRUE(KillAtPoint([&] { return LoginUntil(ChildServer(), c.channel, c.point); }));
    EXPECT_EQ(StoredText(), c.expected ? std::string(c.expected) : std::string(c.channel) + kNewUid);
  }

  // Killed while the new record is written: every cut of it leaves the old record whole.
  for (size_t bytes = 0; bytes < newSteam.size(); ++bytes) {
    SCOPED_TRACE(bytes);
    WriteFile("parlo_login.txt", kOldRecord);
    EXPECT_TRUE(testsupport::KillWhileWriting(bytes, [&] { LoginUntil(ChildServer(), "Steam", Point::kWritingRecord); }));
    EXPECT_EQ(StoredText(), kOldRecord);
  }

  // The run after a kill during a login finds the earlier login.
  WriteFile("parlo_login.txt", kOldRecord);
  ASSERT_TRUE(KillAtPoint([&] { return LoginUntil(ChildServer(), "Steam", Point::kLoginRequest); }));
  InnerLoginRet found;
  EXPECT_FALSE(ORSKLoginManager::GetInstance()->GetLoginRet(found));
  EXPECT_EQ(found.channel.str(), "Chirrup");
  EXPECT_EQ(found.uid.str(), "old-uid-7");
}

// While a login runs, the kept record is no stored login for this process: the caller, a
// logout and an auto-login see nothing stored, as before the login wrote anything. Its result
// then takes the record's place.
TEST_F(ReplacedLogin, DuringALoginTheKeptRecordReadsAsNotStored) {
  loginserver::LoginServer server;
  ASSERT_TRUE(server.Start());
  loginserver::Route login;
  login.body = LoginAnswerBody();
  login.delayMs = 300;
  server.SetRoute("/v2/auth/login", login);
  WriteConfig({{"ORSK_URL", server.BaseUrl()}, {"STEAM_APP_ID", "480"}});
  fennicktest::RecordEveryObserver();
  ORSKLoginManager* manager = ORSKLoginManager::GetInstance();
  WriteFile("parlo_login.txt", kOldRecord);
  manager->Login(InnerMethodParams("seq-new", "Steam", "", ""), "");
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  EXPECT_EQ(StoredText(), kOldRecord);
  InnerLoginRet during;
  EXPECT_FALSE(manager->GetLoginRet(during));
  EXPECT_EQ(during.retCode, 1001);
  EXPECT_EQ(during.channel.length(), 0u);
  ASSERT_TRUE(Recorder::Get().WaitFor(101, 1));
  EXPECT_EQ(Recorder::Get().For(101)[0].retCode, 0);
  EXPECT_EQ(StoredText(), std::string("Steam") + kNewUid);
  InnerLoginRet after;
  EXPECT_TRUE(manager->GetLoginRet(after));
  EXPECT_EQ(after.uid.str(), kNewUid);
  server.Stop();
}

// A login that ends without a stored result leaves nothing stored, whichever step it ended at:
// the earlier record goes then, in memory and on disk.
TEST_F(ReplacedLogin, ALoginThatFailsLeavesNothingStored) {
  loginserver::LoginServer server;
  ASSERT_TRUE(server.Start());
  WriteConfig({{"ORSK_URL", server.BaseUrl()}, {"PYXO_APP_ID", "a"}, {"STEAM_APP_ID", "480"}});
  fennicktest::RecordEveryObserver();
  ORSKLoginManager* manager = ORSKLoginManager::GetInstance();
  struct Case {
    const char* name;
    const char* channel;
    const char* preCode;   // the pre-code answer
    int preCodeStatus;
    const char* answer;    // the login answer
    int pyxoResult;        // the scan's ResultCode
    bool invalidTicket;    // Steam's ticket handle is 0
    bool steamInitFails;
    bool diskFull;
    int retCode;  // on observer 101; -1: no result at all
  };
  const std::string ok = LoginAnswerBody();
  const char* good = "{\"ret\":0,\"precode\":\"P\"}";
  const Case cases[] = {
      {"pre-code refused", "Pyxo", "{\"ret\":3,\"msg\":\"no\"}", 200, ok.c_str(), 0, false, false, false, 5},
      {"pre-code status 500", "Pyxo", good, 500, ok.c_str(), 0, false, false, false, 4},
      {"scan failed", "Pyxo", good, 200, ok.c_str(), 1, false, false, false, 9999},
      {"server refused", "Pyxo", good, 200, "{\"ret\":3,\"msg\":\"no\"}", 0, false, false, false, 5},
      {"Steam does not start", "Steam", good, 200, ok.c_str(), 0, false, true, false, 17},
      {"invalid Steam ticket", "Steam", good, 200, ok.c_str(), 0, true, false, false, 9999},
      {"record not written", "Steam", good, 200, ok.c_str(), 0, false, false, true, 1001},
      {"Guest", "Guest", good, 200, ok.c_str(), 0, false, false, false, -1},
      {"unknown channel", "Nowhere", good, 200, ok.c_str(), 0, false, false, false, -1},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InnerLoginRet earlier;
    earlier.retCode = 0;
    earlier.openid = "o";
    earlier.token = "t";
    earlier.channel = "Chirrup";
    earlier.uid = "old-uid-7";
    ASSERT_TRUE(manager->SaveLoginRet(earlier));
    loginserver::Route pre;
    pre.body = c.preCode;
    pre.status = c.preCodeStatus;
    server.SetRoute("/v2/auth/pcprecode", pre);
    loginserver::Route login;
    login.body = c.answer;
    server.SetRoute("/v2/auth/login", login);
    pyxo.Reset();
    auto scanned = std::move(pyxo.Data().Int("ResultCode", c.pyxoResult).Int("QRCodeState", c.pyxoResult ? 6 : 3)
                                 .Text("openid", "o").Text("ctk", "k"));
    if (std::string(c.channel) == "Pyxo") pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &scanned);
    steam.Reset();
    steam.SetInitResult(!c.steamInitFails);
    steam.SetTicket({1, 2, 3}, 3, c.invalidTicket ? 0 : 1);
    ORSKLoginSteam::GetInstance()->MarkUninitialised();
    const size_t before = Recorder::Get().For(101).size();
    {
      std::unique_ptr<testsupport::DiskFullAfter> full;
      if (c.diskFull) full = std::make_unique<testsupport::DiskFullAfter>(0);
      manager->Login(InnerMethodParams("seq-" + std::to_string(++run), c.channel, "", ""), "");
      if (c.retCode >= 0) {
        ASSERT_TRUE(Recorder::Get().WaitFor(101, before + 1));
        EXPECT_EQ(Recorder::Get().For(101).back().retCode, c.retCode);
      }
    }
    EXPECT_FALSE(StoreFileExists()) << StoredText();
    InnerLoginRet now;
    EXPECT_FALSE(manager->GetLoginRet(now));
    EXPECT_EQ(now.retCode, 1001);
  }
  pyxo.Reset();  // a scan the refused pre-codes never asked for
  server.Stop();
}

}  // namespace
