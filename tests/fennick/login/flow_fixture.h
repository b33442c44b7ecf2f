#pragma once
// Export-level login tests: libFennick.so and the three fakes copied into a fresh directory
// (the library's module directory), its configuration pointing at a loopback login server in
// login mode, the interface bound by demangled names and an observer that records each call.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/loginsdk/controls/fake_sdks.h"
#include "tests/support/fennick_exports.h"
#include "tools/assetkit/login/log_descrambler.h"
#include "tools/assetkit/login/login_files.h"
#include "tools/loginserver/login_server.h"

namespace fennicktest {

inline constexpr const char kSdkKey[] = "sdk-key-Q7";
inline constexpr const char kServerToken[] = "srv-token-XYZ";
inline constexpr const char kPyxoAppKey[] = "pyxo-appkey-K1";

struct ObserverCall {
  int slot = 0;
  Nimbra::ORSK::ORSKLoginRet login;  // slot 1; the base fields for slots 2 and 3
  std::string qrText;
};

class RecordingObserver : public Nimbra::ORSK::ORSKLoginObserver {
 public:
  void OnLoginNotify(const Nimbra::ORSK::ORSKLoginRet& ret) override { Add(1, ret, ""); }
  void OnBaseNotify(const Nimbra::ORSK::ORSKBaseRet& ret) override {
    Nimbra::ORSK::ORSKLoginRet login;
    static_cast<Nimbra::ORSK::ORSKBaseRet&>(login) = ret;
    Add(2, login, "");
  }
  void OnQrCodeNotify(const Nimbra::ORSK::ORSKQrCodeRet& ret) override {
    Nimbra::ORSK::ORSKLoginRet login;
    static_cast<Nimbra::ORSK::ORSKBaseRet&>(login) = ret;
    Add(3, login, ret.qrText);
  }
  std::vector<ObserverCall> Calls(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ObserverCall> out;
    for (const auto& c : calls_) {
      if (c.slot == slot) out.push_back(c);
    }
    return out;
  }
  bool WaitFor(int slot, size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(15), [&] {
      size_t count = 0;
      for (const auto& c : calls_) count += c.slot == slot;
      return count >= n;
    });
  }

 private:
  void Add(int slot, const Nimbra::ORSK::ORSKLoginRet& ret, const std::string& qr) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({slot, ret, qr});
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ObserverCall> calls_;
};

// An observer that is never freed (and stays reachable), one per fixture.
inline RecordingObserver& NewProcessObserver() {
  static auto* kept = new std::vector<RecordingObserver*>();
  kept->push_back(new RecordingObserver());
  return *kept->back();
}

inline std::string LoginAnswer(long long expire) {
  return "{\"ret\":0,\"msg\":\"ok\",\"openid\":\"srv-open\",\"uid\":\"uid-1\",\"token\":\"" + std::string(kServerToken) +
         "\",\"token_expire_time\":" + std::to_string(expire) + ",\"need_name_auth\":false}";
}

class LoginFlow : public ::testing::Test {
 protected:
  // The game's way out: the SDKs stop before the library goes.
  void TearDown() override {
    if (api.UnInstall && !uninstalled) api.UnInstall();
  }
  void UnInstall() {
    uninstalled = true;
    api.UnInstall();
  }
  bool uninstalled = false;

  // extra settings go after the defaults; an empty url leaves ORSK_URL out.
  void StartLibrary(bool withUrl = true, std::vector<std::pair<std::string, std::string>> extra = {}) {
    ASSERT_TRUE(server.Start());
    server.EnableLoginMode(kSdkKey);
    SetAnswer("/v2/auth/pcprecode", "{\"ret\":0,\"precode\":\"PRE-1\"}");
    SetAnswer("/v2/auth/login", LoginAnswer(4102444800LL));
    SetAnswer("/v2/auth/logout", "{\"ret\":0}");
    for (const char* path : {FENNICK_PATH, PYXO_LIBRARY_PATH, CHIRRUP_LIBRARY_PATH, STEAM_LIBRARY_PATH}) {
      ASSERT_FALSE(testsupport::CopyFileInto(dir, path).empty()) << path;
    }
    std::vector<std::pair<std::string, std::string>> settings = {
        {"ORSK_GAME_ID", "g42"},         {"ORSK_SDK_KEY", kSdkKey},       {"PYXO_APP_ID", "pyxo-app"},
        {"PYXO_APP_KEY", kPyxoAppKey},   {"CHIRRUP_APP_ID", "chirrup-app"}, {"STEAM_APP_ID", "480"}};
    if (withUrl) settings.insert(settings.begin(), {"ORSK_URL", server.BaseUrl()});
    settings.insert(settings.end(), extra.begin(), extra.end());
    ASSERT_TRUE(assetkit::login::WriteConfigIni(dir.path(), settings));
    ASSERT_TRUE(pyxo.Load(dir.File(loginsdk::PyxoLibraryFileName()))) << pyxo.error();
    ASSERT_TRUE(chirrup.Load(dir.File(loginsdk::ChirrupLibraryFileName()))) << chirrup.error();
    ASSERT_TRUE(steam.Load(dir.File(loginsdk::SteamLibraryFileName()))) << steam.error();
    library = std::make_unique<testsupport::LibraryUnderTest>(dir.File("libFennick.so"));
    ASSERT_TRUE(library->loaded()) << library->error();
    // Kept loaded for the rest of the process, as the engine keeps its plug-ins: the SDKs'
    // threads may still hold the library's callbacks.
    ASSERT_NE(dlopen(library->path().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    std::string missing;
    ASSERT_TRUE(api.Bind(*library, &missing)) << missing;
    api.SetLoginObserver(&observer);
  }
  void SetAnswer(const std::string& path, const std::string& body, int status = 200) {
    loginserver::Route route;
    route.status = status;
    route.body = body;
    server.SetRoute(path, route);
  }
  void Login(const char* channel, const char* extra = "") { api.Login(channel, "", "", extra); }
  void Logout(const char* channel, bool channelOnly = false) { api.Logout(channel, "", channelOnly); }
  // Requests to path, in arrival order.
  std::vector<loginserver::RecordedRequest> RequestsTo(const std::string& path) {
    std::vector<loginserver::RecordedRequest> out;
    for (const auto& r : server.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> Log() { return assetkit::login::ReadLog(dir.File("orskrecord.log")); }
  bool LogHas(const std::string& text) {
    for (const auto& line : Log()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Waits (bounded) for a log line that contains text.
  bool WaitForLog(const std::string& text) {
    for (int i = 0; i < 1500; ++i) {
      if (LogHas(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testsupport::TempDir dir;
  loginserver::LoginServer server;
  loginsdk::PyxoFake pyxo;
  loginsdk::ChirrupFake chirrup;
  loginsdk::SteamFake steam;
  // Lives until the process ends, as a game's observer does: request threads may still report
  // while the fixture is taken down.
  RecordingObserver& observer = NewProcessObserver();
  std::unique_ptr<testsupport::LibraryUnderTest> library;
  testsupport::FennickExports api;
};

}  // namespace fennicktest
