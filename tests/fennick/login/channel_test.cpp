// Each channel against its fake SDK: the records it commits, their observer ids, method ids and
// seqIDs, and what the SDK was asked.
#include <gtest/gtest.h>

#include "fennick/login/orskloginret.h"
#include "fennick/platformimpl/login/orskchirrup/orskloginchirrup.h"
#include "fennick/platformimpl/login/orskchirrup/orskquibwrapper.h"
#include "fennick/platformimpl/login/orskpyxo/orskloginpyxo.h"
#include "fennick/platformimpl/login/orskpyxo/orskpyxowrapper.h"
#include "fennick/platformimpl/login/orsksteam/orskloginsteam.h"
#include "fennick/platformimpl/login/orsksteam/orsksteamwrapper.h"
#include "platform/com/allocation.h"
#include "tests/fennick/login/login_fixture.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::AnyContains;
using fennicktest::CountContaining;
using fennicktest::Recorder;

class PyxoChannel : public fennicktest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    WriteConfig({{"PYXO_APP_ID", "pyxo-app"}, {"PYXO_APP_KEY", "pyxo-key"}});
    fennicktest::RecordEveryObserver();
  }
  ORSKLoginPyxo* channel() { return ORSKLoginPyxo::GetInstance(); }
  loginsdk::PyxoData QrInfo(const std::string& url) { return std::move(pyxo.Data().Text("QRCodeImageUrl", url).Int("QRCodeState", 1)); }
  loginsdk::PyxoData LoginSuccess(const std::string& openid, const std::string& ctk) {
    return std::move(pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", openid).Text("ctk", ctk));
  }
};

TEST_F(PyxoChannel, QrCodeLoginShowsEachNewUrlOnceAndHandsTheTokensToTheLoginManager) {
  auto first = QrInfo("https://qr/1");
  auto again = QrInfo("https://qr/1");
  auto empty = QrInfo("");
  auto second = QrInfo("https://qr/2");
  auto success = LoginSuccess("open-1", "ctk-1");
  for (auto* data : {&first, &again, &empty, &second, &success}) {
    pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, data == &success ? 3 : 2, data);
  }
  channel()->QrCodeLogin("seq-1", "pre-1");
  ASSERT_TRUE(pyxo.WaitIdle());
  ASSERT_TRUE(Recorder::Get().WaitFor(109, 1));

  const auto calls = pyxo.Calls();
  EXPECT_TRUE(AnyContains(calls, "Initialize {AppId=\"pyxo-app\" AppKey=\"pyxo-key\"} 0"));
  EXPECT_TRUE(AnyContains(calls, "LoginByQRCode {PreCode=\"pre-1\" Size=300 bSaved=flag:1} out"));
  const auto qr = Recorder::Get().For(110);
  ASSERT_EQ(qr.size(), 2u);
  EXPECT_EQ(qr[0].text, "https://qr/1");
  EXPECT_EQ(qr[1].text, "https://qr/2");
  EXPECT_EQ(qr[0].methodNameID, 122);
  EXPECT_EQ(qr[0].channelID, 2);
  EXPECT_EQ(qr[0].seqID, "seq-1");
  const auto login = Recorder::Get().For(109);
  EXPECT_EQ(login[0].methodNameID, 112);
  EXPECT_EQ(login[0].channelID, 2);
  EXPECT_EQ(login[0].channel, "Pyxo");
  EXPECT_EQ(login[0].channelInfo, "{\"openid\":\"open-1\",\"ctk\":\"ctk-1\"}");
  EXPECT_EQ(login[0].seqID, "seq-1");
  EXPECT_NE(login[0].thread, std::this_thread::get_id());  // on the SDK's thread
  EXPECT_FALSE(RawLogContains("ctk-1"));
  EXPECT_FALSE(RawLogContains("pyxo-key"));
}

TEST_F(PyxoChannel, SdkFailuresBecome9999UnderTheLatestLoginsSeqID) {
  auto failed = std::move(pyxo.Data().Int("ResultCode", 1).Int("ErrorCode", 1).Text("ResultMessage", "nope").Int("QRCodeState", 6));
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 2, 3, &failed);
  channel()->QrCodeLogin("seq-a", "");
  channel()->QrCodeLogin("seq-b", "");
  ASSERT_TRUE(Recorder::Get().WaitFor(101, 1));
  const auto ret = Recorder::Get().For(101)[0];
  EXPECT_EQ(ret.retCode, 9999);
  EXPECT_EQ(ret.methodNameID, 112);
  EXPECT_EQ(ret.seqID, "seq-b");
  EXPECT_TRUE(LogContains("Glimmer QrScanResult had logined"));
  EXPECT_TRUE(AnyContains(pyxo.Calls(), "LoginByQRCode {Size=300 bSaved=flag:1} out"));  // no empty pre-code
}

TEST_F(PyxoChannel, AutoLoginRetriesOnceAfterAlreadyLoggedIn) {
  auto item = std::move(pyxo.Data().Text("openid", "listed"));
  auto list = pyxo.Data();
  list.Item(item);
  auto listed = std::move(pyxo.Data().Int("ResultCode", 0));
  listed.Object("LocalLoginList", list);
  auto already = std::move(pyxo.Data().Int("ResultCode", 1).Int("ErrorCode", 1));
  auto success = std::move(pyxo.Data().Int("ResultCode", 0).Text("openid", "auto-open").Text("ctk", "auto-ctk"));
  pyxo.QueueReaction(FakePyxo_GetLocalLoginList, 1, 8, &listed);
  pyxo.QueueReaction(FakePyxo_LoginByLocalLoginUser, 1, 9, &already);
  pyxo.QueueReaction(FakePyxo_LoginByLocalLoginUser, 2, 9, &success);
  channel()->AutoLogin("seq-auto", "stored-uid");
  ASSERT_TRUE(Recorder::Get().WaitFor(109, 1));
  ASSERT_TRUE(pyxo.WaitIdle());
  const auto calls = pyxo.Calls();
  EXPECT_EQ(CountContaining(calls, "LoginByLocalLoginUser {openid=\"stored-uid\"}"), 2u);
  EXPECT_EQ(CountContaining(calls, "Logout"), 1u);
  EXPECT_EQ(Recorder::Get().For(109)[0].channelInfo, "{\"openid\":\"auto-open\",\"ctk\":\"auto-ctk\"}");
  EXPECT_EQ(Recorder::Get().For(109)[0].seqID, "seq-auto");
}

TEST_F(PyxoChannel, LocalLoginListFailuresReport9999) {
  struct Case {
    const char* name;
    int resultCode;
    bool withList;
    bool withItem;
    const char* logLine;
  };
  const Case cases[] = {
      {"list failed", 2, false, false, "PyxoGlimmer get local login list failed!"},
      {"no list", 0, false, false, "PyxoGlimmer local login list NULL!"},
      {"empty list", 0, true, false, "PyxoGlimmer local login list size zero!"},
  };
  channel()->InitGlimmer();
  int expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = pyxo.Data();
    auto data = std::move(pyxo.Data().Int("ResultCode", c.resultCode));
    if (c.withList) data.Object("LocalLoginList", list);
    pyxo.PostNotify(8, &data);
    ASSERT_TRUE(pyxo.WaitIdle());
    ++expected;
    ASSERT_TRUE(Recorder::Get().WaitFor(101, expected));
    EXPECT_EQ(Recorder::Get().For(101).back().retCode, 9999);
    EXPECT_TRUE(LogContains(c.logLine));
  }
}

TEST_F(PyxoChannel, RefusedAutoLoginAndUninitialisedLogout) {
  channel()->Logout("seq-out");  // never initialised: still a success for the logout
  ASSERT_EQ(Recorder::Get().For(108).size(), 1u);
  EXPECT_EQ(Recorder::Get().For(108)[0].retCode, 0);
  EXPECT_EQ(Recorder::Get().For(108)[0].methodNameID, 117);
  EXPECT_EQ(Recorder::Get().For(108)[0].seqID, "seq-out");
  EXPECT_FALSE(AnyContains(pyxo.Calls(), "Logout"));

  pyxo.SetMethodResult(FakePyxo_GetLocalLoginList, 0, static_cast<HRESULT>(0x8007139F));
  channel()->AutoLogin("seq-refused", "uid");
  ASSERT_EQ(Recorder::Get().For(101).size(), 1u);
  EXPECT_EQ(Recorder::Get().For(101)[0].retCode, 9999);
  EXPECT_EQ(Recorder::Get().For(101)[0].seqID, "seq-refused");
}

TEST_F(PyxoChannel, LoginRecordGoesTo111UnderAnEmptySeqIDAlsoWhenItFailed) {
  auto success = LoginSuccess("open-r", "ctk-old");
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &success);
  channel()->QrCodeLogin("seq-r", "pc");
  ASSERT_TRUE(Recorder::Get().WaitFor(109, 1));
  auto refreshed = std::move(pyxo.Data().Int("ResultCode", 0).Text("openid", "open-r").Text("ctk", "ctk-new"));
  pyxo.QueueReaction(FakePyxo_RefreshClientTempKey, 1, 10, &refreshed);
  auto failed = std::move(pyxo.Data().Int("ResultCode", 1).Int("ErrorCode", 2).Text("ResultMessage", "no login"));
  pyxo.QueueReaction(FakePyxo_RefreshClientTempKey, 2, 10, &failed);
  channel()->GetLoginRecord();
  ASSERT_TRUE(Recorder::Get().WaitFor(111, 1));
  channel()->GetLoginRecord();
  ASSERT_TRUE(Recorder::Get().WaitFor(111, 2));
  const auto calls = pyxo.Calls();
  EXPECT_TRUE(AnyContains(calls, "RefreshClientTempKey {ctk=\"ctk-old\"} null"));
  EXPECT_TRUE(AnyContains(calls, "RefreshClientTempKey {ctk=\"ctk-new\"} null"));
  const auto records = Recorder::Get().For(111);
  EXPECT_EQ(records[0].methodNameID, 123);
  EXPECT_EQ(records[0].seqID, "");
  EXPECT_EQ(records[0].channelInfo, "{\"openid\":\"open-r\",\"ctk\":\"ctk-new\"}");
  EXPECT_EQ(records[1].channelInfo, "{\"openid\":\"\",\"ctk\":\"\"}");
  EXPECT_TRUE(LogContains("Glimmer did not login, please do login first"));
}

TEST_F(PyxoChannel, UnusedCodesOnlyLogAndAFailingNotificationAnswersOutOfMemory) {
  channel()->InitGlimmer();
  pyxo.PostNotify(4, nullptr);
  pyxo.PostNotify(5, nullptr);
  pyxo.PostNotify(0, nullptr);
  ASSERT_TRUE(pyxo.WaitIdle());
  EXPECT_EQ(CountMessages("Unknown type:4"), 1u);
  EXPECT_EQ(CountMessages("Unknown type:5"), 1u);
  EXPECT_TRUE(LogContains("Glimmer notify unknown. pResult is nullptr"));
  EXPECT_TRUE(Recorder::Get().Records().empty());

  // The reading of a text runs out of memory on the SDK's thread: nothing escapes the sink.
  auto qr = QrInfo("https://qr/oom");
  com::InjectAllocationFailures(0, 1000);
  pyxo.PostNotify(2, &qr);
  ASSERT_TRUE(pyxo.WaitIdle());
  com::ClearAllocationFailures();
  EXPECT_TRUE(AnyContains(pyxo.Notifications(), "2 0x8007000E"));
  EXPECT_TRUE(Recorder::Get().For(110).empty());
}

TEST_F(PyxoChannel, SerialNumberNeedsAnInitialisedSdk) {
  std::string serial = "untouched";
  EXPECT_FALSE(ORSKPyxoWrapper::GetInstance()->GetGenerateSerialNumber(serial));
  EXPECT_EQ(serial, "untouched");
  pyxo.SetSerialNumber("SN-42");
  channel()->InitGlimmer();
  EXPECT_TRUE(ORSKPyxoWrapper::GetInstance()->GetGenerateSerialNumber(serial));
  EXPECT_EQ(serial, "SN-42");
  EXPECT_TRUE(ORSKPyxoWrapper::GetInstance()->UnInitGlimmer());
  EXPECT_EQ(pyxo.SinkCount(), 0);
  EXPECT_FALSE(ORSKPyxoWrapper::GetInstance()->UnInitGlimmer());
}

class ChirrupChannel : public fennicktest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    WriteConfig({{"CHIRRUP_APP_ID", "chirrup-app"}});
    fennicktest::RecordEveryObserver();
  }
  ORSKLoginChirrup* channel() { return ORSKLoginChirrup::GetInstance(); }
};

TEST_F(ChirrupChannel, QrCodeLoginReportsEveryCodeAndTheLoginButNotTheScan) {
  chirrup.QueueQrCode(FakeChirrup_ReqQrcode, 1, 0, 0, "https://chirrup/qr");
  chirrup.QueueQrCode(FakeChirrup_ReqQrcode, 1, 0, 0, "https://chirrup/qr");
  loginsdk::ChirrupLogin scanned;
  scanned.errType = 10008;
  chirrup.QueueLogin(FakeChirrup_ReqQrcode, 1, FakeChirrup_LoginResp, scanned);
  loginsdk::ChirrupLogin ok;
  ok.ctt = "ctt-1";
  ok.openid = "chirrup-open";
  ok.sessionKey = "session-secret";
  chirrup.QueueLogin(FakeChirrup_ReqQrcode, 1, FakeChirrup_LoginResp, ok);
  chirrup.QueueKickout(FakeChirrup_ReqQrcode, 1, 42);
  chirrup.QueueStateException(FakeChirrup_ReqQrcode, 1);
  channel()->QrCodeLogin("seq-c", "pre-c");
  ASSERT_TRUE(chirrup.WaitIdle());
  ASSERT_TRUE(Recorder::Get().WaitFor(101, 2));

  const auto calls = chirrup.Calls();
  EXPECT_TRUE(AnyContains(calls, "init log=\"" + dir() + "Chirrup\" slots=1,2,4,7,9"));
  EXPECT_TRUE(AnyContains(calls,
                          "req_qrcode appId=\"chirrup-app\" preCode=\"pre-c\" scope=\"group_sns_userinfo,"
                          "group_sns_login,group_sns_base,group_sns_delegate_login\""));
  const auto qr = Recorder::Get().For(110);
  ASSERT_EQ(qr.size(), 2u);  // no suppression of a repeated URL here
  EXPECT_EQ(qr[0].text, "https://chirrup/qr");  // read by its length only
  EXPECT_EQ(qr[0].channelID, 1);
  const auto login = Recorder::Get().For(109);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].channelInfo, "{\"openid\":\"chirrup-open\",\"ctt\":\"ctt-1\"}");
  EXPECT_EQ(login[0].channelID, 1);
  const auto failures = Recorder::Get().For(101);
  ASSERT_EQ(failures.size(), 2u);  // kick-out and state exception
  for (const auto& f : failures) {
    EXPECT_EQ(f.retCode, 9999);
    EXPECT_EQ(f.methodNameID, 112);
    EXPECT_EQ(f.seqID, "seq-c");
  }
  EXPECT_TRUE(LogContains("Qrcode was scaned, waiting for confirm"));
  EXPECT_TRUE(LogContains("Account had been kicked out! Error code:42"));
  EXPECT_FALSE(RawLogContains("ctt-1"));
  EXPECT_FALSE(RawLogContains("session-secret"));
  EXPECT_FALSE(RawLogContains(kFakeChirrupTail));
}

TEST_F(ChirrupChannel, RefusedRequestsAndFailedCallbacks) {
  struct Case {
    const char* name;
    int request;
    int result;
    int observer;
    const char* logLine;
  };
  const Case cases[] = {
      {"qr code refused", FakeChirrup_ReqQrcode, 7, 101,
       "Get Chirrup qrcode failed! Call \"quiblogin_req_qrcode\" result:7"},
      {"login record refused", FakeChirrup_ReqClientTmpToken, 8, 111,
       "Get Chirrup login record failed! Call \"quiblogin_req_client_tmp_token\" result:8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chirrup.SetRequestResult(c.request, 0, c.result);
    const size_t before = Recorder::Get().For(c.observer).size();
    if (c.request == FakeChirrup_ReqQrcode) {
      channel()->QrCodeLogin("seq-f", "");
    } else {
      channel()->GetLoginRecord();
    }
    ASSERT_EQ(Recorder::Get().For(c.observer).size(), before + 1);
    EXPECT_TRUE(LogContains(c.logLine));
  }
  EXPECT_EQ(Recorder::Get().For(101).back().retCode, 9999);
  EXPECT_EQ(Recorder::Get().For(111).back().channelInfo, "{\"openid\":\"\",\"ctt\":\"\"}");

  chirrup.SetRequestResult(FakeChirrup_ReqLogout, 0, 3);
  channel()->Logout("seq-l");  // the failure is only logged; the local logout completes
  EXPECT_TRUE(LogContains("Chirrup logout failed! Call \"quiblogin_req_logout\" result:3"));
  ASSERT_EQ(Recorder::Get().For(108).size(), 1u);
  EXPECT_EQ(Recorder::Get().For(108)[0].retCode, 0);
}

TEST_F(ChirrupChannel, LoginRecordAndUninitialise) {
  loginsdk::ChirrupLogin record;
  record.ctt = "ctt-new";
  record.openid = "o";
  chirrup.QueueLogin(FakeChirrup_ReqClientTmpToken, 1, FakeChirrup_ClientTmpTokenResp, record);
  channel()->GetLoginRecord();
  ASSERT_TRUE(Recorder::Get().WaitFor(111, 1));
  EXPECT_EQ(Recorder::Get().For(111)[0].channelInfo, "{\"openid\":\"o\",\"ctt\":\"ctt-new\"}");
  EXPECT_EQ(Recorder::Get().For(111)[0].seqID, "");
  EXPECT_TRUE(chirrup.Initialised());
  EXPECT_TRUE(ORSKQuibWrapper::GetInstance()->UnInitGlimmer());
  EXPECT_FALSE(chirrup.Initialised());
  EXPECT_FALSE(ORSKQuibWrapper::GetInstance()->UnInitGlimmer());
}

class SteamChannel : public fennicktest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    fennicktest::RecordEveryObserver();
  }
  ORSKLoginSteam* channel() { return ORSKLoginSteam::GetInstance(); }
};

TEST_F(SteamChannel, LoginHandsIdAndHexTicketOverAndReusesThemUntilLogout) {
  WriteConfig({{"STEAM_APP_ID", "480"}});
  channel()->Login("seq-s1");
  ASSERT_EQ(Recorder::Get().For(109).size(), 1u);
  const auto login = Recorder::Get().For(109)[0];
  EXPECT_EQ(login.channelInfo, "{\"steamid\":\"76561197960287930\",\"ticket\":\"0123ABEF\"}");
  EXPECT_EQ(login.channelID, 21);
  EXPECT_EQ(login.methodNameID, 112);
  EXPECT_EQ(login.seqID, "seq-s1");
  auto calls = steam.Calls();
  EXPECT_TRUE(AnyContains(calls, "RestartAppIfNecessary 480"));
  EXPECT_TRUE(AnyContains(calls, "GetAuthSessionTicket max=1024 size=0 zeroed=1"));

  channel()->Login("seq-s2");  // cached: Steam is not asked again
  EXPECT_EQ(CountContaining(steam.Calls(), "GetAuthSessionTicket"), 1u);
  EXPECT_EQ(CountContaining(steam.Calls(), "GetSteamID"), 1u);
  channel()->Logout("seq-s3");
  EXPECT_TRUE(AnyContains(steam.Calls(), "CancelAuthTicket 1"));
  ASSERT_EQ(Recorder::Get().For(108).size(), 1u);
  steam.SetTicket({0xFF, 0x00}, 2, 7);
  channel()->Login("seq-s4");
  EXPECT_EQ(Recorder::Get().For(109).back().channelInfo, "{\"steamid\":\"76561197960287930\",\"ticket\":\"FF00\"}");
  EXPECT_FALSE(RawLogContains("0123ABEF"));
}

TEST_F(SteamChannel, FailuresOfTheSteamLibrary) {
  struct Case {
    const char* name;
    bool running;
    bool restart;
    bool init;
    u32 handle;
    int retCode;  // on observer 101; 0: the login reaches 109
  };
  const Case cases[] = {
      {"restart needed", true, true, true, 1, 17},
      {"init fails", true, false, false, 1, 17},
      {"invalid ticket", true, false, true, 0, 9999},
      {"not running is only logged", false, false, true, 1, 0},
  };
  WriteConfig({{"STEAM_APP_ID", "480"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steam.Reset();
    steam.SetRunning(c.running);
    steam.SetRestartNeeded(c.restart);
    steam.SetInitResult(c.init);
    steam.SetTicket({1, 2, 3}, 3, c.handle);
    channel()->MarkUninitialised();
    ORSKSteamWrapper::GetInstance()->Logout();
    const size_t before101 = Recorder::Get().For(101).size();
    const size_t before109 = Recorder::Get().For(109).size();
    channel()->Login("seq-x");
    if (c.retCode == 0) {
      EXPECT_EQ(Recorder::Get().For(109).size(), before109 + 1);
    } else {
      ASSERT_EQ(Recorder::Get().For(101).size(), before101 + 1);
      EXPECT_EQ(Recorder::Get().For(101).back().retCode, c.retCode);
      EXPECT_EQ(Recorder::Get().For(101).back().methodNameID, 112);
      EXPECT_EQ(Recorder::Get().For(109).size(), before109);
    }
  }
}

TEST_F(SteamChannel, MissingAppIdSkipsTheRestartAndAnOversizedTicketIsCut) {
  std::vector<u8> bytes(1100, 0xAB);
  steam.SetTicket(bytes, 5000, 9);
  channel()->Login("seq-big");
  EXPECT_TRUE(LogContains("No STEAM_APP_ID in ORSKConfig.ini, don't call SteamAPI_RestartAppIfNecessary"));
  EXPECT_FALSE(AnyContains(steam.Calls(), "RestartAppIfNecessary"));
  ASSERT_EQ(Recorder::Get().For(109).size(), 1u);
  const std::string info = Recorder::Get().For(109)[0].channelInfo;
  EXPECT_EQ(info.size(), std::string("{\"steamid\":\"76561197960287930\",\"ticket\":\"\"}").size() + 2048);
  EXPECT_TRUE(LogContains("size:1024 ticket length:2048"));
}

TEST(SteamHex, BytesBecomeUpperCaseHexHighNibbleFirst) {
  const u8 bytes[] = {0x00, 0x0F, 0xF0, 0x9A, 0xFF};
  EXPECT_EQ(HexTicket(bytes, 5), "000FF09AFF");
  EXPECT_EQ(HexTicket(bytes, 0), "");
}

}  // namespace
