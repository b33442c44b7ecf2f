#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loginsdk/controls/fake_sdks.h"
#include "platform/os/clock.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/thread.h"

namespace {

using ::testing::ElementsAre;

// What the callbacks saw: the texts cut by their lengths, and what a zero-terminated read
// would have given instead.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> threads;
  i64 lastExpiry = 0;
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
    threads.push_back(os::CurrentThreadName());
  }
};
Seen* gSeen = nullptr;

void QrcodeResp(i32 errType, i32 errCode, const char* url, i64 urlLength, u64 timeout, i64 expiry) {
  gSeen->lastExpiry = expiry;
  gSeen->Add("qrcode " + std::to_string(errType) + " " + std::to_string(errCode) + " " +
             std::string(url, static_cast<size_t>(urlLength)) + " " + std::to_string(timeout) +
             (std::strlen(url) == static_cast<size_t>(urlLength) ? " terminated" : ""));
}
void LoginLine(const char* what, i32 errType, i32 errCode, const char* ctt, i64 cttLength, const char* openid,
               i64 openidLength, const char* key, i64 keyLength, u32 cttTimeout) {
  gSeen->Add(std::string(what) + " " + std::to_string(errType) + " " + std::to_string(errCode) + " " +
             std::string(ctt, cttLength) + " " + std::string(openid, openidLength) + " " +
             std::string(key, keyLength) + " " + std::to_string(cttTimeout));
}
void LoginResp(i32 a, i32 b, const char* c, i64 cl, const char* o, i64 ol, const char* k, i64 kl, u32 t, i64) {
  LoginLine("login", a, b, c, cl, o, ol, k, kl, t);
}
void RecordResp(i32 a, i32 b, const char* c, i64 cl, const char* o, i64 ol, const char* k, i64 kl, u32 t, i64) {
  LoginLine("record", a, b, c, cl, o, ol, k, kl, t);
}
void Kickout(i32 code) { gSeen->Add("kickout " + std::to_string(code)); }
void StateException() { gSeen->Add("state exception"); }

using InitFn = int32_t (*)(void* const*, const char*);
using VoidFn = int32_t (*)();
using QrcodeFn = int32_t (*)(const char*, uint64_t, const char*, uint64_t, const char*, uint64_t);

class ChirrupFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = &seen;
    ASSERT_TRUE(fake.Load(CHIRRUP_LIBRARY_PATH)) << fake.error();
    fake.Reset();
    ASSERT_TRUE(lib.Open(CHIRRUP_LIBRARY_PATH));
    init = lib.Function<InitFn>("quiblogin_init");
    uninit = lib.Function<VoidFn>("quiblogin_uninit");
    reqQrcode = lib.Function<QrcodeFn>("quiblogin_req_qrcode");
    reqToken = lib.Function<VoidFn>("quiblogin_req_client_tmp_token");
    reqLogout = lib.Function<VoidFn>("quiblogin_req_logout");
    ASSERT_TRUE(init && uninit && reqQrcode && reqToken && reqLogout);
    table[1] = reinterpret_cast<void*>(&QrcodeResp);
    table[2] = reinterpret_cast<void*>(&LoginResp);
    table[4] = reinterpret_cast<void*>(&RecordResp);
    table[7] = reinterpret_cast<void*>(&Kickout);
    table[9] = reinterpret_cast<void*>(&StateException);
  }
  void TearDown() override {
    if (uninit) uninit();
    gSeen = nullptr;
  }
  // Request texts handed over by pointer and length, with more text after each.
  int32_t RequestQrcode() {
    static const char text[] = "app-1XXXX|pre-2YYYY|scope-3ZZZZ";
    return reqQrcode(text, 5, text + 10, 5, text + 20, 7);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.lines;
  }

  Seen seen;
  loginsdk::ChirrupFake fake;
  os::DynamicLibrary lib;
  InitFn init = nullptr;
  VoidFn uninit = nullptr;
  QrcodeFn reqQrcode = nullptr;
  VoidFn reqToken = nullptr;
  VoidFn reqLogout = nullptr;
  void* table[10] = {};
};

TEST_F(ChirrupFakeTest, RecordsRequestsWithTheirTextsByLength) {
  ASSERT_EQ(init(table, "/tmp/game/Chirrup"), 0);
  EXPECT_TRUE(fake.Initialised());
  EXPECT_EQ(RequestQrcode(), 0);
  EXPECT_EQ(reqToken(), 0);
  EXPECT_EQ(reqLogout(), 0);
  EXPECT_EQ(uninit(), 0);
  EXPECT_FALSE(fake.Initialised());
  EXPECT_THAT(fake.Calls(), ElementsAre("init log=\"/tmp/game/Chirrup\" slots=1,2,4,7,9",
                                        "req_qrcode appId=\"app-1\" preCode=\"pre-2\" scope=\"scope-3\"",
                                        "req_client_tmp_token", "req_logout", "uninit"));
}

TEST_F(ChirrupFakeTest, CallsTheTableFromItsOwnThreadAsScripted) {
  ASSERT_EQ(init(table, "/tmp/game/Chirrup"), 0);
  fake.QueueQrCode(FakeChirrup_ReqQrcode, 1, 0, 0, "https://qr.example/c1", 120, 60000);
  fake.QueueLogin(FakeChirrup_ReqQrcode, 1, FakeChirrup_LoginResp, {10008, 0, "", "", "", 0, 0});
  fake.QueueLogin(FakeChirrup_ReqQrcode, 1, FakeChirrup_LoginResp, {0, 0, "ctt-1", "open-1", "sk-1", 7200, 7200000});
  fake.QueueLogin(FakeChirrup_ReqClientTmpToken, 1, FakeChirrup_ClientTmpTokenResp, {0, 0, "ctt-2", "open-1", "sk-2", 3600, 0});
  fake.QueueKickout(FakeChirrup_ReqClientTmpToken, 1, 77);
  fake.QueueStateException(FakeChirrup_ReqClientTmpToken, 1);

  const i64 before = static_cast<i64>(os::ReadCounter() / 1000000);
  ASSERT_EQ(RequestQrcode(), 0);
  ASSERT_TRUE(fake.WaitIdle());
  EXPECT_THAT(Lines(), ElementsAre("qrcode 0 0 https://qr.example/c1 120", "login 10008 0    0",
                                   "login 0 0 ctt-1 open-1 sk-1 7200"));
  EXPECT_GE(seen.lastExpiry, before + 60000) << "expiry ticks are now + the time given";
  ASSERT_EQ(reqToken(), 0);
  ASSERT_TRUE(fake.WaitIdle());
  EXPECT_THAT(Lines(), ElementsAre("qrcode 0 0 https://qr.example/c1 120", "login 10008 0    0",
                                   "login 0 0 ctt-1 open-1 sk-1 7200", "record 0 0 ctt-2 open-1 sk-2 3600",
                                   "kickout 77", "state exception"));
  for (const auto& thread : seen.threads) EXPECT_EQ(thread, "QuibCallback");
  EXPECT_THAT(fake.Deliveries(), ElementsAre("qrcode_resp", "login_resp", "login_resp", "client_tmp_token_resp",
                                             "on_kickout", "on_user_state_exception"));
}

TEST_F(ChirrupFakeTest, NullSlotsAndAMissingTableAreSkipped) {
  table[4] = nullptr;
  ASSERT_EQ(init(table, ""), 0);
  EXPECT_EQ(fake.Calls().front(), "init log=\"\" slots=1,2,7,9");
  fake.QueueLogin(FakeChirrup_Now, 0, FakeChirrup_ClientTmpTokenResp, {});
  ASSERT_TRUE(fake.WaitIdle());
  uninit();
  fake.QueueKickout(FakeChirrup_Now, 0, 1);
  ASSERT_TRUE(fake.WaitIdle());
  EXPECT_THAT(fake.Deliveries(), ElementsAre("slot 4 is null", "no table"));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ChirrupFakeTest, RequestResultsFollowTheScript) {
  ASSERT_EQ(init(table, "/x"), 0);
  fake.SetRequestResult(FakeChirrup_ReqQrcode, 2, 5);
  fake.SetRequestResult(FakeChirrup_ReqLogout, 0, -3);
  EXPECT_EQ(RequestQrcode(), 0);
  EXPECT_EQ(RequestQrcode(), 5);
  EXPECT_EQ(RequestQrcode(), 0);
  EXPECT_EQ(reqLogout(), -3);
  EXPECT_EQ(reqLogout(), -3);
  EXPECT_EQ(reqToken(), 0);
}

TEST_F(ChirrupFakeTest, UninitDropsPendingCallbacks) {
  ASSERT_EQ(init(table, "/x"), 0);
  // The first callback uninitialises the library from its own thread; the rest never arrive.
  static VoidFn sUninit = nullptr;
  sUninit = uninit;
  table[7] = reinterpret_cast<void*>(+[](i32 code) {
    gSeen->Add("kickout " + std::to_string(code));
    sUninit();
  });
  fake.QueueKickout(FakeChirrup_ReqLogout, 1, 1);
  fake.QueueKickout(FakeChirrup_ReqLogout, 1, 2);
  fake.QueueStateException(FakeChirrup_ReqLogout, 1);
  reqLogout();
  ASSERT_TRUE(fake.WaitIdle());
  EXPECT_THAT(Lines(), ElementsAre("kickout 1"));
  EXPECT_FALSE(fake.Initialised());
}

}  // namespace
