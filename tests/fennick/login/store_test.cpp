// The stored login result, the reading of server answers and the refresh's update of the
// channel token.
#include <gtest/gtest.h>

#include "fennick/foundation/tools/networkutils.h"
#include "fennick/login/orskdefine.h"
#include "fennick/login/orskloginmanager.h"
#include "fennick/login/orsknetworkresponse.h"
#include "platform/os/file.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;

constexpr i64 kNow = 5000000000;  // past 2038: the expiry test must use the full time
i64 FixedNow() { return kNow; }

class StoredResult : public fennicktest::FennickTest {
 protected:
  void SetUp() override {
    FennickTest::SetUp();
    SetLoginClockForTesting(&FixedNow);
  }
  void TearDown() override { SetLoginClockForTesting(nullptr); }
  ORSKLoginManager* manager() { return ORSKLoginManager::GetInstance(); }
  InnerLoginRet Stored(i32 retCode, i64 tokenExpire, const char* channel = "Pyxo", const char* uid = "u1") {
    InnerLoginRet ret;
    ret.retCode = retCode;
    ret.tokenExpire = tokenExpire;
    ret.openid = "open";
    ret.token = "tok";
    ret.channel = channel;
    ret.uid = uid;
    return ret;
  }
};

TEST_F(StoredResult, FileContentsAfterARestart) {
  struct Case {
    const char* file;  // null: no file
    int retCode;       // of the answer; -1: the record as it was
    const char* channel;
    const char* uid;
  };
  const Case cases[] = {
      {nullptr, 1001, "", ""},        {"", 1001, "", ""},
      {"P", -1, "", ""},              {"Pyxo1", -1, "", ""},
      {"Pyxo12", -1, "Pyxo", "12"},   {"Chirrup99", -1, "Chirrup", "99"},
      {"Steam7777", -1, "Steam", "7777"}, {"Elsewhere123", -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(none)");
    os::RemoveFile(dir() + "parlo_login.txt");
    if (c.file) WriteFile("parlo_login.txt", c.file);
    InnerLoginRet out;
    EXPECT_FALSE(manager()->GetLoginRet(out));
    EXPECT_EQ(out.retCode, c.retCode);
    EXPECT_EQ(out.channel.str(), c.channel);
    EXPECT_EQ(out.uid.str(), c.uid);
    if (c.retCode == 1001) {
      EXPECT_EQ(out.methodNameID, 114);
    }
  }
}

TEST_F(StoredResult, MemoryStates) {
  struct Case {
    const char* name;
    i32 retCode;
    i64 tokenExpire;
    bool answer;
    i32 answerCode;
  };
  const Case cases[] = {
      {"valid", 0, kNow + 10, true, 0},
      {"expires now", 0, kNow, true, 0},
      {"expired a second ago", 0, kNow - 1, true, 1002},
      {"expired before 2038", 0, 2000000000, true, 1002},
      {"no expiry", 0, 0, true, 0},
      {"no expiry but failed", 5, 0, false, 5},
      {"need real name", 20, kNow + 10, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(manager()->SaveLoginRet(Stored(c.retCode, c.tokenExpire)));
    InnerLoginRet out;
    EXPECT_EQ(manager()->GetLoginRet(out), c.answer);
    EXPECT_EQ(out.retCode, c.answerCode);
    EXPECT_EQ(out.methodNameID, 114);
    if (c.answerCode == 1002) {
      EXPECT_EQ(out.retMsg.str(), "token expire");
    }
  }
  EXPECT_EQ(ORSKFileUtils::GetInstance()->ReadFile("parlo_login.txt"), "Pyxou1");
  EXPECT_TRUE(manager()->DeleteLoginRet());
  InnerLoginRet out;
  EXPECT_FALSE(manager()->GetLoginRet(out));
  EXPECT_EQ(out.retCode, 1001);
}

TEST_F(StoredResult, AnswerWithoutTokenCountsAsEmpty) {
  InnerLoginRet ret = Stored(0, 0);
  ret.token = "";
  ASSERT_TRUE(manager()->SaveLoginRet(ret));
  InnerLoginRet out;
  EXPECT_FALSE(manager()->GetLoginRet(out));  // from the file only
  EXPECT_EQ(out.channel.str(), "Pyxo");
  EXPECT_EQ(out.token.length(), 0u);
}

TEST_F(StoredResult, BindAnswerMergesIntoTheStoredResult) {
  ASSERT_TRUE(manager()->SaveLoginRet(Stored(0, kNow + 100)));
  InnerLoginRet ret;
  manager()->UpdateLoginRet("{\"ret\":0,\"user_name\":\"renamed\",\"uid\":\"u2\"}", ret);
  EXPECT_EQ(ret.userName.str(), "renamed");
  EXPECT_EQ(ret.token.str(), "tok");
  EXPECT_EQ(ret.tokenExpire, kNow + 100);
  EXPECT_EQ(ORSKFileUtils::GetInstance()->ReadFile("parlo_login.txt"), "Pyxou2");

  for (const char* refused : {"not json", "[1]", "{\"ret\":3,\"user_name\":\"x\"}", "{\"user_name\":\"x\"}"}) {
    SCOPED_TRACE(refused);
    InnerLoginRet untouched;
    manager()->UpdateLoginRet(refused, untouched);
    EXPECT_EQ(untouched.userName.length(), 0u);
    InnerLoginRet now;
    manager()->GetLoginRet(now);
    EXPECT_EQ(now.userName.str(), "renamed");
  }
}

TEST(LoginAnswer, ConvertLoginRet) {
  struct Case {
    const char* name;
    int result;
    const char* body;
    int retCode;
    int thirdCode;
    const char* retMsg;
  };
  const Case cases[] = {
      {"network", 7, "", 4, 7, "CURLCode for more details"},
      {"empty", 0, "", 5, 0, "resp body empty"},
      {"unreadable", 0, "{nope", 5, 0, "Parse respBody error"},
      {"not an object", 0, "[]", 5, 0, "Parse respBody error"},
      {"server error", 0, "{\"ret\":3,\"msg\":\"bad\"}", 5, 3, "Server Error"},
      {"no ret", 0, "{\"msg\":\"?\"}", 5, -1, "Server Error"},
      {"success", 0, "{\"ret\":0}", 0, 0, "Success"},
      {"real name", 0, "{\"ret\":0,\"need_name_auth\":true}", 20, 0, "Need real name auth"},
      {"auth not a bool", 0, "{\"ret\":0,\"need_name_auth\":1}", 0, 0, "Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InnerLoginRet ret;
    ORSKLoginManager::ConvertLoginRet(ret, c.result, c.body, "s");
    EXPECT_EQ(ret.retCode, c.retCode);
    EXPECT_EQ(ret.thirdCode, c.thirdCode);
    EXPECT_EQ(ret.retMsg.str(), c.retMsg);
  }
  InnerLoginRet ret;
  ORSKLoginManager::ConvertLoginRet(
      ret, 0,
      "{\"ret\":0,\"msg\":\"m\",\"openid\":\"o\",\"uid\":\"u\",\"token\":\"t\",\"token_expire_time\":6000000000,"
      "\"first\":1,\"gender\":2,\"user_name\":\"n\",\"channel_info\":{\"a\":[1]},\"seq\":\"q\",\"pf\":3}",
      "s");
  EXPECT_EQ(ret.tokenExpire, 6000000000);
  EXPECT_EQ(ret.first, 1);
  EXPECT_EQ(ret.gender, 2);
  EXPECT_EQ(ret.channelInfo.str(), "{\"a\":[1]}");
  EXPECT_EQ(ret.thirdMsg.str(), "m");
  EXPECT_EQ(ret.uid.str(), "u");
  EXPECT_EQ(ret.seq.str(), "q");
  EXPECT_EQ(ret.pf.length(), 0u);  // not a text
}

TEST(LogoutAnswer, HandleNetworkResponse) {
  struct Case {
    int result;
    const char* body;
    int retCode;
    int thirdCode;
  };
  const Case cases[] = {
      {500, "{\"ret\":0}", 24, 500}, {4, "", 24, 4}, {0, "", 5, 0},
      {0, "{\"ret\":0}", 0, 0},     {0, "{\"ret\":2}", 5, 2}, {0, "garbage", 5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    InnerBaseRet ret;
    ORSKNetworkUtils::HandleNetworkResponse<ORSKLogoutRet>(c.result, c.body, ret, "s");
    EXPECT_EQ(ret.retCode, c.retCode);
    EXPECT_EQ(ret.thirdCode, c.thirdCode);
    if (c.retCode == 24) {
      EXPECT_EQ(ret.thirdMsg.str(), "network library error");
    }
  }
}

TEST(StoredFile, ChannelIsTheLongestKnownPrefix) {
  std::string channel, uid;
  EXPECT_TRUE(SplitStoredLogin("Chirrupabc", channel, uid));
  EXPECT_EQ(channel, "Chirrup");
  EXPECT_EQ(uid, "abc");
  EXPECT_TRUE(SplitStoredLogin("Steam", channel, uid));
  EXPECT_EQ(uid, "");
  EXPECT_FALSE(SplitStoredLogin("Pyx", channel, uid));
}

TEST_F(StoredResult, RefreshRenewsTheChannelTokenAndKeepsItWhenTheRefreshFailed) {
  ORSKLoginManager* m = manager();
  ASSERT_TRUE(m->SaveLoginRet(Stored(0, kNow + 100)));
  InnerLoginPluginRet failed;
  failed.methodNameID = 123;
  failed.channel = "Pyxo";
  failed.channelInfo = "{\"openid\":\"\",\"ctk\":\"\"}";
  ORSKInnerObserverHolder<InnerLoginPluginRet>::CommitToTaskQueue(failed, 111, "");
  InnerLoginRet out;
  m->GetLoginRet(out);
  EXPECT_EQ(out.channelInfo.length(), 0u);

  InnerLoginPluginRet renewed = failed;
  renewed.channelInfo = "{\"openid\":\"open\",\"ctk\":\"ctk-brandnew\"}";
  ORSKInnerObserverHolder<InnerLoginPluginRet>::CommitToTaskQueue(renewed, 111, "");
  m->GetLoginRet(out);
  EXPECT_EQ(out.channelInfo.str(),
            "{\"openid\":\"open\",\"ctk\":\"ctk-brandnew\",\"pay_token\":\"\",\"access_token\":\"\",\"refresh_token\":\"\","
            "\"scope\":\"\",\"funcs\":\"\",\"other_funcs\":\"\",\"extend\":\"\"}");
  EXPECT_EQ(out.channelTime, kNow + 3600);
  EXPECT_EQ(out.token.str(), "tok");
  EXPECT_FALSE(RawLogContains("ctk-brandnew"));
}

}  // namespace

namespace {

TEST(LoginPassword, ExtraJsonCarriesTheMd5OfThePassword) {
  struct Case {
    const char* extra;
    const char* sent;
  };
  const Case cases[] = {
      {"", "{\"password\":\"d41d8cd98f00b204e9800998ecf8427e\"}"},
      {"{}", "{\"password\":\"d41d8cd98f00b204e9800998ecf8427e\"}"},
      {"{\"password\":\"abc\",\"x\":1}", "{\"password\":\"900150983cd24fb0d6963f7d28e17f72\",\"x\":1}"},
      {"{\"x\":true}", "{\"x\":true,\"password\":\"d41d8cd98f00b204e9800998ecf8427e\"}"},
      {"{broken", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    EXPECT_EQ(Nimbra::ORSK::HashPasswordInExtraJson(c.extra), c.sent);
  }
}

}  // namespace
