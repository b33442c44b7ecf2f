// Login demo: the game module drives Fennick through its exports against a loopback login
// server over TLS and the fake client SDKs: a Steam login and logout, then a Pyxo QR-code login
// (pre-code, QR code, login) and logout. Each observer call is printed; at the end the server's
// record, the descrambled log and stdout are checked for the signed actions and for secrets.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/loginsdk/controls/fake_sdks.h"
#include "tests/support/fennick_exports.h"
#include "tools/assetkit/login/log_descrambler.h"
#include "tools/assetkit/login/login_files.h"
#include "tools/host/host.h"
#include "tools/loginserver/login_server.h"

namespace {

using namespace Nimbra::ORSK;

constexpr const char kKey[] = "demo-sdk-key-5KQ";
constexpr const char kPyxoKey[] = "demo-pyxo-appkey";
constexpr const char kToken[] = "demo-server-token-77";
constexpr const char kPassword[] = "demo-password-!";
constexpr const char kPyxoCtk[] = "demo-pyxo-ctk-31";

class PrintingObserver : public ORSKLoginObserver {
 public:
  void OnLoginNotify(const ORSKLoginRet& r) override {
    std::printf("  slot 1 login   : method %d retCode %d \"%s\" channel %s (%d) openid %s token %zu chars\n",
                r.methodNameID, r.retCode, r.retMsg.c_str(), r.channel.c_str(), r.channelNumber, r.openid.c_str(),
                r.token.size());
    Count(1);
  }
  void OnBaseNotify(const ORSKBaseRet& r) override {
    std::printf("  slot 2 base    : method %d retCode %d \"%s\"\n", r.methodNameID, r.retCode, r.retMsg.c_str());
    Count(2);
  }
  void OnQrCodeNotify(const ORSKQrCodeRet& r) override {
    std::printf("  slot 3 QR code : method %d channel id %d url %s\n", r.methodNameID, r.qrNumber, r.qrText.c_str());
    Count(3);
  }
  bool WaitFor(int slot, int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(15), [&] { return counts_[slot] >= n; });
  }

 private:
  void Count(int slot) {
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[slot];
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int counts_[4] = {};
};

void PrintLoginRet(const testsupport::FennickExports& api) {
  ORSKLoginRet ret;
  const bool ok = api.GetLoginRet(ret);
  std::printf("  GetLoginRet    : %s retCode %d channel %s openid %s token %zu chars\n", ok ? "true" : "false",
              ret.retCode, ret.channel.c_str(), ret.openid.c_str(), ret.token.size());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int RunLoginDemo(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  const std::string dir = ctx.tempDir + "login/";
  std::filesystem::create_directories(dir);
  for (const char* name : {"Fennick", "PyxoGlimmer", "quiblogin", "steam_api64"}) {
    std::error_code ec;
    std::filesystem::copy_file(ctx.LibraryPath(name), dir + os::SharedLibraryFileName(name),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return !Check(false, ("copy " + std::string(name) + " into the demo directory").c_str());
  }

  loginserver::LoginServer server;
  loginserver::LoginServer::Options options;
  options.tls = true;
  options.certificateDir = dir;  // cacert.pem beside the library, which trusts it
  if (!server.Start(options)) return !Check(false, "login server starts on loopback with TLS");
  server.EnableLoginMode(kKey);
  auto answer = [&](const char* path, const std::string& body) {
    loginserver::Route route;
    route.body = body;
    server.SetRoute(path, route);
  };
  answer("/v2/auth/pcprecode", "{\"ret\":0,\"precode\":\"DEMO-PRECODE\"}");
  answer("/v2/auth/login", std::string("{\"ret\":0,\"msg\":\"ok\",\"openid\":\"player-1\",\"uid\":\"4711\",\"token\":\"") +
                               kToken + "\",\"token_expire_time\":4102444800}");
  answer("/v2/auth/logout", "{\"ret\":0}");
  assetkit::login::WriteConfigIni(dir, {{"ORSK_URL", server.BaseUrl()},
                                        {"ORSK_GAME_ID", "demo-game"},
                                        {"ORSK_SDK_KEY", kKey},
                                        {"PYXO_APP_ID", "demo-pyxo"},
                                        {"PYXO_APP_KEY", kPyxoKey},
                                        {"CHIRRUP_APP_ID", "demo-chirrup"},
                                        {"STEAM_APP_ID", "480"}});
  assetkit::login::WriteRetMsgFile(dir, {{-1, "unknown"}, {0, "success"}, {1001, "no stored login"},
                                         {4, "network error"}, {5, "server error"}, {9999, "channel login failed"}});

  loginsdk::PyxoFake pyxo;
  loginsdk::SteamFake steam;
  loginsdk::ChirrupFake chirrup;
  if (!pyxo.Load(dir + loginsdk::PyxoLibraryFileName()) || !steam.Load(dir + loginsdk::SteamLibraryFileName()) ||
      !chirrup.Load(dir + loginsdk::ChirrupLibraryFileName())) {
    return !Check(false, "the fake SDKs load from the demo directory");
  }
  testsupport::LibraryUnderTest library(dir + os::SharedLibraryFileName("Fennick"));
  testsupport::FennickExports api;
  std::string missing;
  if (!library.loaded() || !api.Bind(library, &missing)) {
    return !Check(false, ("Fennick loads and exports ORSKLogin (" + missing + ")").c_str());
  }
  dlopen(library.path().c_str(), RTLD_NOW | RTLD_NOLOAD);  // kept loaded, as the engine keeps it

  // Everything the library and this demo print goes through a file, which is checked.
  const std::string stdoutPath = dir + "stdout.txt";
  std::fflush(stdout);
  const int savedStdout = dup(1);
  const int captured = open(stdoutPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  dup2(captured, 1);
  close(captured);

  // Lives until the process ends: request threads may still report after the demo returns.
  static PrintingObserver& observer = *new PrintingObserver();
  api.SetLoginObserver(&observer);
  const std::string extra = std::string("{\"password\":\"") + kPassword + "\"}";
  std::printf("Steam login\n");
  api.Login("Steam", "", "", extra.c_str());
  const bool steamLogin = observer.WaitFor(1, 1);
  PrintLoginRet(api);
  std::printf("Steam logout\n");
  api.Logout("", "", false);
  const bool steamLogout = observer.WaitFor(2, 1);
  server.WaitForRequests(2, 10000);
  PrintLoginRet(api);

  std::printf("Pyxo QR-code login\n");
  auto qr = std::move(pyxo.Data().Text("QRCodeImageUrl", "https://qr.example/demo").Int("QRCodeState", 1));
  auto ok = std::move(
      pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "pyxo-player").Text("ctk", kPyxoCtk));
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 2, &qr);
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &ok);
  api.Login("Pyxo", "", "", extra.c_str());
  const bool pyxoQr = observer.WaitFor(3, 1);
  const bool pyxoLogin = observer.WaitFor(1, 2);
  PrintLoginRet(api);
  std::printf("Pyxo logout\n");
  api.Logout("", "", false);
  const bool pyxoLogout = observer.WaitFor(2, 2);
  server.WaitForRequests(5, 10000);
  PrintLoginRet(api);
  std::printf("UnInstall\n");
  api.UnInstall();

  std::fflush(stdout);
  dup2(savedStdout, 1);
  close(savedStdout);
  const std::string printed = ReadAll(stdoutPath);
  std::fwrite(printed.data(), 1, printed.size(), stdout);

  failures += !Check(steamLogin && steamLogout, "Steam: login result on slot 1, logout result on slot 2");
  failures += !Check(pyxoQr && pyxoLogin && pyxoLogout, "Pyxo: QR code on slot 3, login on slot 1, logout on slot 2");
  std::vector<std::string> actions;
  bool allSigned = true;
  bool tokenInLogout = true;
  for (const auto& request : server.Requests()) {
    actions.push_back(request.path);
    allSigned = allSigned && request.tls && request.check.ok;
    if (request.path == "/v2/auth/logout") {
      tokenInLogout = tokenInLogout && request.body.find(kToken) != std::string::npos;
    }
  }
  const std::vector<std::string> expected = {"/v2/auth/login", "/v2/auth/logout", "/v2/auth/pcprecode",
                                             "/v2/auth/login", "/v2/auth/logout"};
  failures += !Check(actions == expected, "server saw login, logout, pre-code, login, logout in that order");
  failures += !Check(allSigned, "every action came over TLS with a valid signature");
  failures += !Check(tokenInLogout, "each logout carried the server's token");
  const auto log = assetkit::login::ReadLog(dir + "orskrecord.log");
  bool clean = !log.empty();
  for (const char* secret : {kPassword, kToken, kKey, kPyxoKey, kPyxoCtk, "0123ABEF", "DEMO-PRECODE"}) {
    for (const auto& line : log) clean = clean && line.find(secret) == std::string::npos;
    clean = clean && printed.find(secret) == std::string::npos;
  }
  std::printf("  log: %zu lines\n", log.size());
  failures += !Check(clean, "no password, token, ticket, pre-code or key in the descrambled log or on stdout");
  bool sdksStopped = false;
  for (const auto& call : pyxo.Calls()) sdksStopped = sdksStopped || call.find("Terminate") == 0;
  bool steamShut = false;
  for (const auto& call : steam.Calls()) steamShut = steamShut || call == "Shutdown";
  failures += !Check(sdksStopped && steamShut, "UnInstall stopped the Pyxo SDK and Steam");
  server.Stop();
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("login", 70, RunLoginDemo);
