#pragma once
// Login-layer tests: the fake SDKs copied into the test's module directory (the library loads
// them from there, and the controls load the same paths, so both meet one instance), and a
// recorder of every result committed to the inner observers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fennick/login/orskdefine.h"
#include "platform/loginsdk/controls/fake_sdks.h"
#include "tests/fennick/fennick_fixture.h"

namespace fennicktest {

struct Committed {
  int observer = 0;
  std::string seqID;
  int methodNameID = 0;
  int retCode = 0;
  std::string retMsg;
  int channelID = 0;
  std::string channel;
  std::string channelInfo;
  std::string text;  // the plugin text, or the QR-code URL
  std::thread::id thread;
};

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }
  void Add(Committed c) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(c));
    changed_.notify_all();
  }
  std::vector<Committed> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<Committed> For(int observer) {
    std::vector<Committed> out;
    for (const Committed& c : Records()) {
      if (c.observer == observer) out.push_back(c);
    }
    return out;
  }
  // Waits until at least n results reached observer (10 s at most).
  bool WaitFor(int observer, size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t count = 0;
      for (const Committed& c : records_) count += c.observer == observer;
      return count >= n;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Committed> records_;
};

template <int Id>
void RecordBase(const Nimbra::ORSK::InnerBaseRet& r, const char* seqID) {
  Recorder::Get().Add({Id, seqID, r.methodNameID, r.retCode, r.retMsg.str(), 0, "", "", "", std::this_thread::get_id()});
}
template <int Id>
void RecordLogin(const Nimbra::ORSK::InnerLoginRet& r, const char* seqID) {
  Recorder::Get().Add({Id, seqID, r.methodNameID, r.retCode, r.retMsg.str(), r.channelNumber, r.channel.str(),
                       r.channelInfo.str(), r.token.str(), std::this_thread::get_id()});
}
template <int Id>
void RecordQrCode(const Nimbra::ORSK::InnerQrCodeRet& r, const char* seqID) {
  Recorder::Get().Add({Id, seqID, r.methodNameID, r.retCode, r.retMsg.str(), r.qrNumber, r.qrExtraText.str(), "",
                       r.qrText.str(), std::this_thread::get_id()});
}
template <int Id>
void RecordPlugin(const Nimbra::ORSK::InnerLoginPluginRet& r, const char* seqID) {
  Recorder::Get().Add({Id, seqID, r.methodNameID, 0, "", r.channelID, r.channel, r.channelInfo, r.pluginText,
                       std::this_thread::get_id()});
}

// Every observer id recorded, as the channels alone commit to them (no login manager).
inline void RecordEveryObserver() {
  using namespace Nimbra::ORSK;
  ORSKInnerObserverHolder<InnerLoginRet>::RegisterObserver(101, &RecordLogin<101>);
  ORSKInnerObserverHolder<InnerBaseRet>::RegisterObserver(102, &RecordBase<102>);
  ORSKInnerObserverHolder<InnerBaseRet>::RegisterObserver(108, &RecordBase<108>);
  ORSKInnerObserverHolder<InnerLoginPluginRet>::RegisterObserver(109, &RecordPlugin<109>);
  ORSKInnerObserverHolder<InnerQrCodeRet>::RegisterObserver(110, &RecordQrCode<110>);
  ORSKInnerObserverHolder<InnerLoginPluginRet>::RegisterObserver(111, &RecordPlugin<111>);
}

class LoginTest : public FennickTest {
 protected:
  void SetUp() override {
    FennickTest::SetUp();
    for (const char* path : {PYXO_LIBRARY_PATH, CHIRRUP_LIBRARY_PATH, STEAM_LIBRARY_PATH}) {
      ASSERT_FALSE(testsupport::CopyFileInto(tempDir(), path).empty()) << path;
    }
    ASSERT_TRUE(pyxo.Load(dir() + loginsdk::PyxoLibraryFileName())) << pyxo.error();
    ASSERT_TRUE(chirrup.Load(dir() + loginsdk::ChirrupLibraryFileName())) << chirrup.error();
    ASSERT_TRUE(steam.Load(dir() + loginsdk::SteamLibraryFileName())) << steam.error();
  }

  loginsdk::PyxoFake pyxo;
  loginsdk::ChirrupFake chirrup;
  loginsdk::SteamFake steam;
};

// True when some line of lines contains text.
inline bool AnyContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}
inline size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace fennicktest
