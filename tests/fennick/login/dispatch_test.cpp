// Results committed to inner observers: the callback of the id, at once, on the committing
// thread, with a seqID of its own; unknown ids drop the result with a log line.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fennick/login/orskdefine.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;

class Dispatch : public fennicktest::FennickTest {};

int gFirst = 0;
int gSecond = 0;
std::thread::id gThread;
std::string gSeqID;
const char* gSeqPointer = nullptr;

void First(const InnerBaseRet&, const char*) { ++gFirst; }
void Second(const InnerBaseRet& ret, const char* seqID) {
  ++gSecond;
  gThread = std::this_thread::get_id();
  gSeqID = seqID;
  gSeqPointer = seqID;
  EXPECT_EQ(ret.retCode, 42);
}

TEST_F(Dispatch, ReplacementUnknownIdsAndTheCommittingThread) {
  using Holder = ORSKInnerObserverHolder<InnerBaseRet>;
  Holder::CommitToTaskQueue(InnerBaseRet(42), 555, "s0");
  EXPECT_TRUE(LogContains("can not get inner callback for 555, make sure you have define"));

  Holder::RegisterObserver(7, &First);
  Holder::RegisterObserver(7, &Second);
  {
    String seqID("seq-worker");
    std::thread worker([&] { Holder::CommitToTaskQueue(InnerBaseRet(42), 7, seqID); });
    const std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(gThread, workerId);
    EXPECT_NE(gSeqPointer, seqID.data());  // a copy of its own
  }
  EXPECT_EQ(gFirst, 0);
  EXPECT_EQ(gSecond, 1);
  EXPECT_EQ(gSeqID, "seq-worker");

  // Each holder logs under its own record type, with the file name of the holder.
  bool found = false;
  for (const auto& line : ParsedLog()) {
    if (line.function == "Nimbra::ORSK::ORSKInnerObserverHolder<class Nimbra::ORSK::InnerBaseRet>::CommitToTaskQueue" &&
        line.message.find("observerID:7") != std::string::npos) {
      found = true;
      EXPECT_EQ(line.file, "orskdefine");
      EXPECT_EQ(line.level, "D");
      EXPECT_EQ(line.message, "CallbackOnMainThread observerID:7, seqID:seq-worker");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(CountMessages("mTaskParamsHolder size: 0, after commitCacheTask"), 2u);
}

void LoginCallback(const InnerLoginRet& ret, const char*) { EXPECT_EQ(ret.retCode, -1); }

TEST_F(Dispatch, EachRecordTypeHasItsOwnMap) {
  ORSKInnerObserverHolder<InnerLoginRet>::RegisterObserver(9, &LoginCallback);
  ORSKInnerObserverHolder<InnerQrCodeRet>::CommitToTaskQueue(InnerQrCodeRet(), 9, "");
  EXPECT_TRUE(LogContains("can not get inner callback for 9"));
  EXPECT_TRUE(ORSKInnerObserverHolder<InnerLoginRet>::CommitCacheToTaskQueue(InnerLoginRet(), 9, ""));
  EXPECT_FALSE(ORSKInnerObserverHolder<InnerQrCodeRet>::CommitCacheToTaskQueue(InnerQrCodeRet(), 9, ""));
  EXPECT_TRUE(LogContains("DispatchAsyncMainThread 9"));
}

TEST_F(Dispatch, RecordsStartAtTheirDefaultsAndResetAsTheStoreExpects) {
  WriteFile("ORSKRetMsg.json", "{\"-1\":\"unknown\",\"0\":\"ok\",\"1001\":\"empty\"}");
  InnerLoginRet ret;
  EXPECT_EQ(ret.retCode, -1);
  EXPECT_EQ(ret.thirdCode, -1);
  EXPECT_EQ(ret.retMsg.str(), "unknown");
  EXPECT_EQ(InnerBaseRet(1001).retMsg.str(), "empty");
  ret.token = "t";
  ret.tokenExpire = 99;
  ret.channelNumber = 2;
  ret.resetLoginRet();
  EXPECT_EQ(ret.token.length(), 0u);
  EXPECT_EQ(ret.retMsg.length(), 0u);
  EXPECT_EQ(ret.tokenExpire, -1);
  EXPECT_EQ(ret.first, -1);
  EXPECT_EQ(ret.channelNumber, 0);
  EXPECT_EQ(ret.retCode, 0);
}

}  // namespace
