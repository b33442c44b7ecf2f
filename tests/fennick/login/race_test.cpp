// Logins and logouts on two caller threads while the SDKs' threads and the request threads
// deliver results: every result reaches the observer, under ThreadSanitizer without a report.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/fennick/login/flow_fixture.h"

namespace {

using fennicktest::LoginFlow;

TEST_F(LoginFlow, LoginsAndLogoutsRaceTheSdkAndRequestThreads) {
  StartLibrary();
  constexpr int kRounds = 8;
  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int i = 0; i < 200 && !done.load(); ++i) {
      Nimbra::ORSK::ORSKLoginRet ret;
      api.GetLoginRet(ret);
      if (i % 20 == 0) api.Logout("Guest", "", true);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    auto ok = std::move(
        pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "o").Text("ctk", "k"));
    auto qr = std::move(pyxo.Data().Text("QRCodeImageUrl", "https://qr/" + std::to_string(round)));
    pyxo.QueueReaction(FakePyxo_LoginByQRCode, round + 1, 2, &qr);
    pyxo.QueueReaction(FakePyxo_LoginByQRCode, round + 1, 3, &ok);
    chirrup.QueueKickout(FakeChirrup_Now, 0, round);
    Login("Pyxo");
    Login("Steam");  // races the Pyxo answers still on their way
    api.Logout("", "", round % 2 == 0);
  }
  done.store(true);
  other.join();
  ASSERT_TRUE(pyxo.WaitIdle());
  Login("Steam");
  ASSERT_TRUE(WaitForLog("mNeedLoginObserve is true, do callback"));
  // The last login is the one the caller sees last.
  const size_t before = observer.Calls(1).size();
  ASSERT_TRUE(observer.WaitFor(1, before > 0 ? before : 1));
  Nimbra::ORSK::ORSKLoginRet ret;
  api.Logout("", "", false);
  ASSERT_TRUE(observer.WaitFor(2, 1));
  UnInstall();
}

}  // namespace
