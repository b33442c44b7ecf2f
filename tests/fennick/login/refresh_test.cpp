// The refresh after a login: the timer runs the refresh task, which asks the channel for its
// login record, and the answer renews the stored channel token.
#include <gtest/gtest.h>

#include "fennick/foundation/task/manager/task.h"
#include "fennick/foundation/task/manager/taskmanager.h"
#include "fennick/login/orskloginmanager.h"
#include "platform/os/clock.h"
#include "tests/fennick/login/login_fixture.h"
#include "tools/loginserver/login_server.h"

namespace {

using namespace Nimbra::ORSK;

class Refresh : public fennicktest::LoginTest {
 protected:
  void TearDown() override { SetTaskClockForTesting(nullptr); }
};

i64 FourMinutesLater() { return os::WallClockSeconds() + 241; }

TEST_F(Refresh, TheTimerRenewsThePyxoTokenShortlyBeforeItExpires) {
  loginserver::LoginServer server;
  ASSERT_TRUE(server.Start());
  loginserver::Route pre;
  pre.body = "{\"ret\":0,\"precode\":\"P\"}";
  server.SetRoute("/v2/auth/pcprecode", pre);
  loginserver::Route login;
  // Expires within the Pyxo threshold, so the first run of the task refreshes.
  login.body = "{\"ret\":0,\"openid\":\"o\",\"uid\":\"u\",\"token\":\"t\",\"channel_info\":{\"ctk\":\"ctk-1\"},"
               "\"token_expire_time\":" +
               std::to_string(os::WallClockSeconds() + 100) + "}";
  server.SetRoute("/v2/auth/login", login);
  WriteConfig({{"ORSK_URL", server.BaseUrl()}, {"PYXO_APP_ID", "a"}});
  fennicktest::RecordEveryObserver();
  ORSKTaskManager::GetInstance()->SetTimerPeriodForTesting(0.002);
  ORSKLoginManager* manager = ORSKLoginManager::GetInstance();  // takes 108, 109 and 111 over

  auto ok = std::move(pyxo.Data().Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "o").Text("ctk", "ctk-1"));
  pyxo.QueueReaction(FakePyxo_LoginByQRCode, 1, 3, &ok);
  auto renewed = std::move(pyxo.Data().Int("ResultCode", 0).Text("openid", "o").Text("ctk", "ctk-2"));
  pyxo.QueueReaction(FakePyxo_RefreshClientTempKey, 1, 10, &renewed);
  manager->Login(InnerMethodParams("seq-r", "Pyxo", "", ""), "");
  ASSERT_TRUE(fennicktest::Recorder::Get().WaitFor(101, 1));
  EXPECT_EQ(fennicktest::Recorder::Get().For(101)[0].retCode, 0);
  EXPECT_TRUE(ORSKTaskManager::GetInstance()->HasTask("refreshTokenTask"));
  SetTaskClockForTesting(&FourMinutesLater);  // the task's period has passed

  bool renewedStored = false;
  for (int i = 0; i < 1000 && !renewedStored; ++i) {
    InnerLoginRet stored;
    manager->GetLoginRet(stored);
    renewedStored = stored.channelInfo.str().find("\"ctk\":\"ctk-2\"") != std::string::npos;
    if (!renewedStored) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(renewedStored);
  EXPECT_TRUE(fennicktest::AnyContains(pyxo.Calls(), "RefreshClientTempKey {ctk=\"ctk-1\"} null"));
  InnerLoginRet stored;
  manager->GetLoginRet(stored);
  EXPECT_GT(stored.channelTime, os::WallClockSeconds() + 3000);
  EXPECT_EQ(stored.token.str(), "t");

  // A logout ends the refresh and stops the timer.
  manager->Logout(InnerMethodParams(117, "seq-out", "", ""), false);
  EXPECT_FALSE(ORSKTaskManager::GetInstance()->HasTask("refreshTokenTask"));
  EXPECT_FALSE(ORSKTaskManager::GetInstance()->HasTimer());
  server.Stop();
}

}  // namespace
