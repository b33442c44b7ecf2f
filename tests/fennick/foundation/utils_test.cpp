#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/tools/orskutils.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

class FennickUtils : public FennickTest {};

i64 FixedSeconds() { return 1700000000; }
bool FailingGuid(os::Guid&) { return false; }
bool KnownGuid(os::Guid& g) {
  g.data1 = 0x0123ABCD;
  g.data2 = 0xBEEF;
  g.data3 = 0x4ACE;
  const u8 tail[8] = {0x8F, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x20, 0x30};
  for (int i = 0; i < 8; ++i) g.data4[i] = tail[i];
  return true;
}

TEST(FennickGuid, SystemGuidsAreVersionFourAndDiffer) {
  os::Guid a, b;
  ASSERT_TRUE(os::NewGuid(a));
  ASSERT_TRUE(os::NewGuid(b));
  EXPECT_EQ(a.data3 >> 12, 4);
  EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
  EXPECT_NE(FormatUUID(a), FormatUUID(b));
  EXPECT_TRUE(std::regex_match(FormatUUID(a), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9a-f]{3}-[0-9A-F]{4}-[0-9A-F]{12}")));
}

TEST(FennickGuid, ThirdGroupIsLowerCase) {
  os::Guid g;
  KnownGuid(g);
  EXPECT_EQ(FormatUUID(g), "0123ABCD-BEEF-4ace-8F01-ABCDEF102030");
}

TEST_F(FennickUtils, SequenceIdsCarryGameUuidSecondsAndCounter) {
  WriteConfig({{"ORSK_GAME_ID", "42"}});
  ORSK::SetGuidSourceForTesting(&KnownGuid);
  ORSK::SetSecondsSourceForTesting(&FixedSeconds);
  std::string first = ORSK::CreateSequenceId();
  std::string second = ORSK::CreateSequenceId();
  EXPECT_EQ(first, "42-0123ABCD-BEEF-4ace-8F01-ABCDEF102030-1700000000-1");
  EXPECT_EQ(second, "42-0123ABCD-BEEF-4ace-8F01-ABCDEF102030-1700000000-2");  // same second, new counter
  EXPECT_EQ(ORSK::GetUUID(), "0123ABCD-BEEF-4ace-8F01-ABCDEF102030");
  EXPECT_TRUE(LogContains("not found UUID , create new 0123ABCD-BEEF-4ace-8F01-ABCDEF102030"));
}

TEST_F(FennickUtils, CounterWrapsAfter420000000) {
  ORSK::SetGuidSourceForTesting(&KnownGuid);
  ORSK::SetSecondsSourceForTesting(&FixedSeconds);
  ORSK::SetSequenceCounterForTesting(419999999);
  auto last = [](const std::string& id) { return id.substr(id.rfind('-') + 1); };
  EXPECT_EQ(last(ORSK::CreateSequenceId()), "420000000");
  EXPECT_EQ(last(ORSK::CreateSequenceId()), "1");
  // The game id defaults to "11" without a configuration.
  EXPECT_EQ(ORSK::CreateSequenceId().substr(0, 3), "11-");
}

TEST_F(FennickUtils, FailingGuidSourceLeavesTheUuidEmptyAndTriesAgain) {
  ORSK::SetGuidSourceForTesting(&FailingGuid);
  ORSK::SetSecondsSourceForTesting(&FixedSeconds);
  EXPECT_EQ(ORSK::CreateSequenceId(), "11--1700000000-1");
  EXPECT_EQ(ORSK::GetUUID(), "");
  ORSK::SetGuidSourceForTesting(&KnownGuid);
  EXPECT_EQ(ORSK::CreateSequenceId(), "11-0123ABCD-BEEF-4ace-8F01-ABCDEF102030-1700000000-2");
}

TEST_F(FennickUtils, RetMsgWithoutThenWithALateFile) {
  EXPECT_EQ(ORSKUtils::GetRetMsg(0), "");
  EXPECT_TRUE(LogContains("retMsgMap empty"));
  EXPECT_TRUE(LogContains("miss config file :ORSKRetMsg_.json"));
  ASSERT_TRUE(assetkit::login::WriteRetMsgFile(dir(), {{0, "ok"}, {9999, "channel failed"}, {-1, "minus"}}));
  EXPECT_EQ(ORSKUtils::GetRetMsg(0), "ok");
  EXPECT_EQ(ORSKUtils::GetRetMsg(9999), "channel failed");
  EXPECT_EQ(ORSKUtils::GetRetMsg(-1), "minus");
  EXPECT_EQ(ORSKUtils::GetRetMsg(5), "");  // absent code
}

TEST_F(FennickUtils, RetMsgPrefersTheLanguageFileName) {
  // The storage keeps no language, so the file read first is "ORSKRetMsg_.json".
  WriteFile("ORSKRetMsg_.json", "{\"1\":\"from language file\"}");
  ASSERT_TRUE(assetkit::login::WriteRetMsgFile(dir(), {{1, "plain"}}));
  EXPECT_EQ(ORSKUtils::GetRetMsg(1), "from language file");
}

TEST_F(FennickUtils, RetMsgOfAnArrayFileStaysUnbuilt) {
  WriteFile("ORSKRetMsg.json", "[1,2]");
  EXPECT_EQ(ORSKUtils::GetRetMsg(1), "");
  EXPECT_TRUE(LogContains("retMsgMap empty"));
}

TEST_F(FennickUtils, DeviceInfoMembersInOrder) {
  EXPECT_EQ(ORSKUtils::GetDeviceInfo(),
            "{\"uuid\":\"\",\"device_language\":\"\",\"app_version\":\"\",\"screen_dpi\":0.0,\"resolution\":\"\","
            "\"trade_mark\":\"WINDOWS\",\"manufacturer\":\"WINDOWS\",\"model\":\"\",\"apn\":\"\",\"ram_info\":\"0\","
            "\"rom_info\":\"0\",\"cpu_info\":\"\"}");
}

TEST_F(FennickUtils, DeviceInfoOffIsAnEmptyObject) {
  WriteConfig({{"ORSK_DEVICE_INFO", "0"}});
  EXPECT_EQ(ORSKUtils::GetDeviceInfo(), "{}");
}

TEST_F(FennickUtils, CachedParamsStayUntilReplaced) {
  EXPECT_EQ(ORSKUtils::GetCachedParams("s1"), "");
  ORSKUtils::CacheParams("s1", "{\"a\":1}");
  EXPECT_EQ(ORSKUtils::GetCachedParams("s1"), "{\"a\":1}");
  EXPECT_EQ(ORSKUtils::GetCachedParams("s1"), "{\"a\":1}");
  EXPECT_EQ(Int32ToString(-5), "-5");
  EXPECT_EQ(UInt32ToString(4000000000u), "4000000000");
}

}  // namespace
