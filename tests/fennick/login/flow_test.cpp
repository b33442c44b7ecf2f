// Logins and logouts through the exported interface, against the loopback login server and the
// fake SDKs, as a game module drives them.
#include <gtest/gtest.h>

#include "tests/fennick/login/flow_fixture.h"
#include "tests/support/exported_symbols.h"

// The SDKs and the library copies these tests load are closed at run time, and LeakSanitizer's
// walk of the dynamic thread-local storage such a closed library leaves behind crashes at exit.
// Thread-local storage is left out of its roots here; heap blocks are still checked.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() { return "use_tls=0"; }

namespace {

using fennicktest::kServerToken;
using fennicktest::LoginFlow;

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(LoginFlow, SteamLoginAndLogoutReachTheServerSignedAndTheObserver) {
  StartLibrary();
  Login("Steam");
  ASSERT_TRUE(observer.WaitFor(1, 1));
  const auto login = observer.Calls(1)[0].login;
  EXPECT_EQ(login.retCode, 0);
  EXPECT_EQ(login.retMsg, "Success");
  EXPECT_EQ(login.methodNameID, 112);
  EXPECT_EQ(login.token, kServerToken);
  EXPECT_EQ(login.channel, "Steam");
  EXPECT_EQ(login.channelNumber, 21);
  const auto requests = RequestsTo("/v2/auth/login");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].check.ok) << requests[0].check.reason;
  EXPECT_NE(requests[0].query.find("channelid=21&gameid=g42"), std::string::npos);
  EXPECT_NE(requests[0].body.find("\"channel_info\":{\"steamid\":\"76561197960287930\",\"ticket\":\"0123ABEF\"}"),
            std::string::npos);
  EXPECT_NE(requests[0].body.find("\"channel_dis\":\"Windows\""), std::string::npos);
  EXPECT_TRUE(RequestsTo("/v2/auth/pcprecode").empty());

  Nimbra::ORSK::ORSKLoginRet stored;
  EXPECT_TRUE(api.GetLoginRet(stored));
  EXPECT_EQ(stored.token, kServerToken);
  EXPECT_EQ(stored.methodNameID, 114);

  Logout("");  // the stored channel
  ASSERT_TRUE(observer.WaitFor(2, 1));
  EXPECT_EQ(observer.Calls(2)[0].login.retCode, 0);
  EXPECT_EQ(observer.Calls(2)[0].login.methodNameID, 117);
  ASSERT_TRUE(server.WaitForRequests(2, 10000));
  const auto logout = RequestsTo("/v2/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_TRUE(logout[0].check.ok) << logout[0].check.reason;
  EXPECT_EQ(logout[0].body, std::string("{\"token\":\"") + kServerToken + "\",\"openid\":\"srv-open\"}");
  EXPECT_TRUE(Has(steam.Calls(), "CancelAuthTicket"));
  EXPECT_FALSE(api.GetLoginRet(stored));
  EXPECT_EQ(stored.retCode, 1001);
  EXPECT_FALSE(api.SwitchUser(true));
}

TEST_F(LoginFlow, PyxoQrCodeLoginRunsFromThePreCodeToTheResult) {
  StartLibrary();
  pyxo.SetSerialNumber("SERIAL-9");
  auto qr = std::move(pyxo.Data().Text("QRCodeImageUrl", "https://qr/p").Int("QRCodeState", 1));
  auto ok = std::move(
      pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "p-open").Text("ctk", "p-ctk-77"));
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 2, &qr);
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &ok);
  Login("Pyxo");
  ASSERT_TRUE(observer.WaitFor(1, 1));
  ASSERT_EQ(observer.Calls(3).size(), 1u);
  EXPECT_EQ(observer.Calls(3)[0].qrText, "https://qr/p");
  EXPECT_EQ(observer.Calls(3)[0].login.methodNameID, 122);
  EXPECT_EQ(observer.Calls(1)[0].login.retCode, 0);
  EXPECT_EQ(observer.Calls(1)[0].login.channelNumber, 2);
  const auto pre = RequestsTo("/v2/auth/pcprecode");
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_TRUE(pre[0].check.ok) << pre[0].check.reason;
  EXPECT_EQ(pre[0].body, "{\"channel_info\":{\"devinfo\":\"SERIAL-9\"}}");
  EXPECT_TRUE(Has(pyxo.Calls(), "LoginByQRCode {PreCode=\"PRE-1\" Size=300 bSaved=flag:1} out"));
  const auto login = RequestsTo("/v2/auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_NE(login[0].body.find("{\"openid\":\"p-open\",\"ctk\":\"p-ctk-77\"}"), std::string::npos);
  EXPECT_EQ(assetkit::login::ReadLog(dir.File("orskrecord.log")).empty(), false);
  EXPECT_EQ(std::string(), [&] {
    std::string file;
    FILE* f = std::fopen(dir.File("parlo_login.txt").c_str(), "rb");
    if (!f) return file;
    char buf[64];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    file.assign(buf, n);
    return file == "Pyxouid-1" ? std::string() : file;
  }());
}

TEST_F(LoginFlow, ChirrupLoginAndKickOut) {
  StartLibrary();
  SetAnswer("/v2/auth/pcprecode", "{\"ret\":0,\"precode\":\"PRE-C\"}");
  chirrup.QueueQrCode(FakeChirrup_ReqQrcode, 1, 0, 0, "https://qr/c");
  loginsdk::ChirrupLogin ok;
  ok.ctt = "c-ctt-55";
  ok.openid = "c-open";
  ok.sessionKey = "c-session-66";
  chirrup.QueueLogin(FakeChirrup_ReqQrcode, 1, FakeChirrup_LoginResp, ok);
  Login("Chirrup");
  ASSERT_TRUE(observer.WaitFor(1, 1));
  EXPECT_EQ(observer.Calls(1)[0].login.retCode, 0);
  EXPECT_EQ(RequestsTo("/v2/auth/pcprecode")[0].body, "{\"channel_info\":\"\"}");
  EXPECT_TRUE(Has(chirrup.Calls(), "preCode=\"PRE-C\""));
  EXPECT_NE(RequestsTo("/v2/auth/login")[0].body.find("{\"openid\":\"c-open\",\"ctt\":\"c-ctt-55\"}"),
            std::string::npos);
}

TEST_F(LoginFlow, FailuresOfThePreCodeAndTheLoginAnswer) {
  StartLibrary();
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    int status;
    int retCode;
    const char* retMsg;  // null: not checked
  };
  const Case cases[] = {
      {"no pre-code", "/v2/auth/pcprecode", "{\"ret\":0,\"msg\":\"none left\"}", 200, 5, "none left"},
      {"pre-code refused", "/v2/auth/pcprecode", "{\"ret\":3,\"msg\":\"refused\"}", 200, 5, "refused"},
      {"pre-code status 500", "/v2/auth/pcprecode", "{}", 500, 4, nullptr},
      {"login unreadable", "/v2/auth/login", "<html>", 200, 5, "Parse respBody error"},
      {"real name", "/v2/auth/login", "{\"ret\":0,\"token\":\"t\",\"openid\":\"o\",\"need_name_auth\":true}", 200, 20,
       "Need real name auth"},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetAnswer("/v2/auth/pcprecode", "{\"ret\":0,\"precode\":\"PRE-1\"}");
    SetAnswer("/v2/auth/login", fennicktest::LoginAnswer(4102444800LL));
    SetAnswer(c.path, c.body, c.status);
    pyxo.Reset();
    auto ok = std::move(pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "o").Text("ctk", "k"));
    pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &ok);
    Login("Pyxo");
    ++expected;
    ASSERT_TRUE(observer.WaitFor(1, expected));
    const auto ret = observer.Calls(1).back().login;
    EXPECT_EQ(ret.retCode, c.retCode);
    if (c.retMsg) {
      EXPECT_EQ(ret.retMsg, c.retMsg);
    }
  }
  Nimbra::ORSK::ORSKLoginRet stored;
  api.GetLoginRet(stored);
  EXPECT_EQ(stored.token, "t");  // retCode 20 is stored
}

TEST_F(LoginFlow, ASecondLoginDropsTheAnswerOfTheFirst) {
  StartLibrary();
  loginserver::Route slow;
  slow.body = fennicktest::LoginAnswer(4102444800LL);
  slow.delayMs = 300;
  server.SetRoute("/v2/auth/login", slow);
  Login("Steam");
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  Login("Steam");
  ASSERT_TRUE(observer.WaitFor(1, 1));
  ASSERT_TRUE(WaitForLog("seqID is not equal currentSeqID"));
  EXPECT_EQ(observer.Calls(1).size(), 1u);
  EXPECT_EQ(RequestsTo("/v2/auth/login").size(), 2u);
}

TEST_F(LoginFlow, GuestAndUnknownChannelsSendNothing) {
  StartLibrary();
  Login("Guest");
  Login("Nowhere");
  Logout("Guest");  // nothing stored: that is the answer
  Logout("Guest", true);
  ASSERT_TRUE(observer.WaitFor(2, 2));
  EXPECT_EQ(observer.Calls(2)[0].login.retCode, 1001);
  EXPECT_EQ(observer.Calls(2)[1].login.retCode, 0);
  EXPECT_EQ(observer.Calls(2)[1].login.methodNameID, 117);
  EXPECT_TRUE(observer.Calls(1).empty());
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(LoginFlow, LogoutCases) {
  StartLibrary();
  // Nothing stored: the stored result's code, no channel called.
  Logout("Steam");
  ASSERT_TRUE(observer.WaitFor(2, 1));
  EXPECT_EQ(observer.Calls(2)[0].login.retCode, 1001);
  EXPECT_EQ(observer.Calls(2)[0].login.methodNameID, 117);
  EXPECT_FALSE(Has(steam.Calls(), "CancelAuthTicket"));

  // Channel only: no server request, the stored result still goes.
  Login("Steam");
  ASSERT_TRUE(observer.WaitFor(1, 1));
  Logout("Steam", true);
  ASSERT_TRUE(observer.WaitFor(2, 2));
  EXPECT_EQ(observer.Calls(2)[1].login.retCode, 0);
  EXPECT_TRUE(RequestsTo("/v2/auth/logout").empty());
  Nimbra::ORSK::ORSKLoginRet stored;
  EXPECT_FALSE(api.GetLoginRet(stored));

  // An expired token still logs out of the channel and tells the server; status 500 only logs.
  SetAnswer("/v2/auth/login", fennicktest::LoginAnswer(1000));
  SetAnswer("/v2/auth/logout", "{}", 500);
  Login("Steam");
  ASSERT_TRUE(observer.WaitFor(1, 2));
  api.GetLoginRet(stored);
  EXPECT_EQ(stored.retCode, 1002);
  Logout("Steam");
  ASSERT_TRUE(observer.WaitFor(2, 3));
  EXPECT_EQ(observer.Calls(2)[2].login.retCode, 0);
  ASSERT_TRUE(WaitForLog("logout request failed, retCode:24 thirdCode:500"));
  EXPECT_EQ(observer.Calls(2).size(), 3u);
}

TEST_F(LoginFlow, AutoLoginRefusals) {
  StartLibrary();
  api.AutoLogin();  // nothing stored
  ASSERT_TRUE(observer.WaitFor(1, 1));
  EXPECT_EQ(observer.Calls(1)[0].login.retCode, 1001);
  EXPECT_EQ(observer.Calls(1)[0].login.methodNameID, 111);
  SetAnswer("/v2/auth/pcprecode", "{\"ret\":0,\"precode\":\"PRE-C\"}");
  loginsdk::ChirrupLogin ok;
  ok.ctt = "c";
  ok.openid = "o";
  chirrup.QueueLogin(FakeChirrup_ReqQrcode, 1, FakeChirrup_LoginResp, ok);
  Login("Chirrup");
  ASSERT_TRUE(observer.WaitFor(1, 2));
  api.AutoLogin();
  ASSERT_TRUE(observer.WaitFor(1, 3));
  EXPECT_EQ(observer.Calls(1)[2].login.retCode, 7);
  EXPECT_EQ(observer.Calls(1)[2].login.retMsg, "Auto login only support on Pyxo channel");
}

TEST_F(LoginFlow, AutoLoginNeedsATestEnvironment) {
  StartLibrary(false);
  api.AutoLogin();
  ASSERT_TRUE(observer.WaitFor(1, 1));
  EXPECT_EQ(observer.Calls(1)[0].login.retCode, 7);
  EXPECT_EQ(observer.Calls(1)[0].login.retMsg, "Auto login only support on ORSK test environment");
  EXPECT_EQ(observer.Calls(1)[0].login.methodNameID, 111);
}

// The production endpoints are settings; their defaults are refused like a set one.
TEST_F(LoginFlow, AutoLoginIsRefusedOnTheProductionServer) {
  StartLibrary(false, {{"ORSK_URL", "http://login.internal"}, {"ORSK_PRODUCTION_URL_HTTP", "http://login.internal"}});
  api.AutoLogin();
  ASSERT_TRUE(observer.WaitFor(1, 1));
  EXPECT_EQ(observer.Calls(1)[0].login.retCode, 7);
  EXPECT_EQ(observer.Calls(1)[0].login.retMsg, "Auto login only support on ORSK test environment");
}

TEST_F(LoginFlow, AutoLoginIsRefusedOnTheDefaultProductionServer) {
  StartLibrary(false, {{"ORSK_URL", "https://orsk.nimbra.com"}});
  api.AutoLogin();
  ASSERT_TRUE(observer.WaitFor(1, 1));
  EXPECT_EQ(observer.Calls(1)[0].login.retCode, 7);
}

TEST_F(LoginFlow, AutoLoginContinuesAStoredPyxoLogin) {
  StartLibrary();
  auto ok = std::move(pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "o").Text("ctk", "k"));
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &ok);
  Login("Pyxo");
  ASSERT_TRUE(observer.WaitFor(1, 1));
  auto item = std::move(pyxo.Data().Text("openid", "uid-1"));
  auto list = pyxo.Data();
  list.Item(item);
  auto listed = std::move(pyxo.Data().Int("ResultCode", 0));
  listed.Object("LocalLoginList", list);
  auto local = std::move(pyxo.Data().Int("ResultCode", 0).Text("openid", "o").Text("ctk", "k2"));
  pyxo.QueueReaction(FakePyxo_GetLocalLoginList, 1, 8, &listed);
  pyxo.QueueReaction(FakePyxo_LoginByLocalLoginUser, 1, 9, &local);
  api.AutoLogin();
  ASSERT_TRUE(observer.WaitFor(1, 2));
  EXPECT_EQ(observer.Calls(1)[1].login.retCode, 0);
  EXPECT_TRUE(Has(pyxo.Calls(), "LoginByLocalLoginUser {openid=\"uid-1\"}"));
  EXPECT_EQ(RequestsTo("/v2/auth/login").size(), 2u);
}

TEST_F(LoginFlow, UnInstallStopsTheSdksBeforeTheUnload) {
  StartLibrary();
  auto ok = std::move(pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "o").Text("ctk", "k"));
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &ok);
  Login("Pyxo");
  ASSERT_TRUE(observer.WaitFor(1, 1));
  Login("Steam");
  ASSERT_TRUE(observer.WaitFor(1, 2));
  loginsdk::ChirrupLogin c;
  c.ctt = "c";
  c.openid = "o";
  chirrup.QueueLogin(FakeChirrup_ReqQrcode, 1, FakeChirrup_LoginResp, c);
  Login("Chirrup");
  ASSERT_TRUE(observer.WaitFor(1, 3));
  UnInstall();
  // UnInstall stopped each SDK before it started the unload.
  EXPECT_TRUE(Has(pyxo.Calls(), "Uninitialize"));
  EXPECT_TRUE(Has(pyxo.Calls(), "Terminate 0 0"));
  EXPECT_EQ(pyxo.SinkCount(), 0);
  EXPECT_FALSE(chirrup.Initialised());
  EXPECT_TRUE(Has(steam.Calls(), "Shutdown"));
  ASSERT_TRUE(WaitForLog("UnInstall orsk dll"));
}

}  // namespace

namespace {

TEST(FennickExportSet, OnlyTheLoginClassAndStringLeaveTheLibrary) {
  std::string error;
  const auto symbols = testsupport::ExportedSymbols(FENNICK_PATH, &error);
  ASSERT_FALSE(symbols.empty()) << error;
  size_t loginMembers = 0;
  size_t stringMembers = 0;
  for (const auto& symbol : symbols) {
    if (symbol.demangled.rfind("Nimbra::ORSK::ORSKLogin::", 0) == 0) {
      ++loginMembers;
    } else if (symbol.demangled.rfind("Nimbra::ORSK::String::", 0) == 0) {
      ++stringMembers;
    } else {
      EXPECT_NE(symbol.mangled.rfind("_Z", 0), 0u) << symbol.demangled;  // no other C++ name
      EXPECT_EQ(symbol.demangled.find("ORSK"), std::string::npos) << symbol.demangled;
      EXPECT_EQ(symbol.demangled.rfind("curl_", 0), std::string::npos) << symbol.demangled;
    }
  }
  EXPECT_EQ(loginMembers, 14u);
  EXPECT_GE(stringMembers, 6u);
}

}  // namespace
