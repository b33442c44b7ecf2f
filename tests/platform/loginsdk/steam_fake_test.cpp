#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/loginsdk/controls/fake_sdks.h"
#include "platform/os/dynamic_library.h"

namespace {

using ::testing::ElementsAre;

class SteamFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Load(STEAM_LIBRARY_PATH)) << fake.error();
    fake.Reset();
    ASSERT_TRUE(lib.Open(STEAM_LIBRARY_PATH));
    isRunning = lib.Function<bool (*)()>("SteamAPI_IsSteamRunning");
    restart = lib.Function<bool (*)(uint32_t)>("SteamAPI_RestartAppIfNecessary");
    init = lib.Function<bool (*)()>("SteamAPI_Init");
    steamUser = lib.Function<void* (*)()>("SteamAPI_SteamUser_v020");
    getSteamId = lib.Function<uint64_t (*)(void*)>("SteamAPI_ISteamUser_GetSteamID");
    getTicket = lib.Function<uint32_t (*)(void*, void*, int32_t, uint32_t*)>("SteamAPI_ISteamUser_GetAuthSessionTicket");
    cancelTicket = lib.Function<void (*)(void*, uint32_t)>("SteamAPI_ISteamUser_CancelAuthTicket");
    shutdown = lib.Function<void (*)()>("SteamAPI_Shutdown");
    ASSERT_TRUE(isRunning && restart && init && steamUser && getSteamId && getTicket && cancelTicket && shutdown);
  }
  loginsdk::SteamFake fake;
  os::DynamicLibrary lib;
  bool (*isRunning)() = nullptr;
  bool (*restart)(uint32_t) = nullptr;
  bool (*init)() = nullptr;
  void* (*steamUser)() = nullptr;
  uint64_t (*getSteamId)(void*) = nullptr;
  uint32_t (*getTicket)(void*, void*, int32_t, uint32_t*) = nullptr;
  void (*cancelTicket)(void*, uint32_t) = nullptr;
  void (*shutdown)() = nullptr;
};

TEST_F(SteamFakeTest, AnswersALoginInTheOrderTheChannelAsks) {
  EXPECT_TRUE(isRunning());
  EXPECT_FALSE(restart(480));
  EXPECT_TRUE(init());
  void* user = steamUser();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(getSteamId(user), 76561197960287930ull);
  std::vector<u8> buffer(1024, 0);
  uint32_t size = 0;
  EXPECT_EQ(getTicket(user, buffer.data(), 1024, &size), 1u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 4), (std::vector<u8>{0x01, 0x23, 0xAB, 0xEF}));
  cancelTicket(user, 1);
  shutdown();
  EXPECT_THAT(fake.Calls(), ElementsAre("IsSteamRunning", "RestartAppIfNecessary 480", "Init", "SteamUser_v020",
                                        "GetSteamID", "GetAuthSessionTicket max=1024 size=0 zeroed=1",
                                        "CancelAuthTicket 1", "Shutdown"));
}

TEST_F(SteamFakeTest, ScriptedStatesAndTickets) {
  fake.SetRunning(false);
  fake.SetRestartNeeded(true);
  fake.SetInitResult(false);
  fake.SetUserAvailable(false);
  EXPECT_FALSE(isRunning());
  EXPECT_TRUE(restart(1));
  EXPECT_FALSE(init());
  EXPECT_EQ(steamUser(), nullptr);

  fake.Reset();
  fake.SetSteamID(42);
  void* user = steamUser();
  EXPECT_EQ(getSteamId(user), 42u);
  // A ticket larger than the buffer: only the buffer is written, the size says more.
  std::vector<u8> ticket(1500, 0x5A);
  fake.SetTicket(ticket, 1500, 9);
  std::vector<u8> buffer(1030, 0);
  uint32_t size = 7;
  EXPECT_EQ(getTicket(user, buffer.data(), 1024, &size), 9u);
  EXPECT_EQ(size, 1500u);
  EXPECT_EQ(buffer[1023], 0x5A);
  EXPECT_EQ(buffer[1024], 0) << "nothing past the size given";
  // The invalid handle.
  fake.SetTicket({}, 0, 0);
  EXPECT_EQ(getTicket(user, buffer.data(), 1024, &size), 0u);
  EXPECT_EQ(size, 0u);
  int other = 0;
  getSteamId(&other);
  EXPECT_THAT(fake.Calls(), ElementsAre("SteamUser_v020", "GetSteamID", "GetAuthSessionTicket max=1024 size=7 zeroed=1",
                                        "GetAuthSessionTicket max=1024 size=1500 zeroed=0",
                                        "GetSteamID foreign-user"));
}

}  // namespace
