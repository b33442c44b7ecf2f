// Log functions: slots, the main-thread rule, the queue for other threads (order, overflow,
// flush points) and the managed side's log store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/log/csharp_log_store.h"
#include "core/log/log.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;
using corvanetest::LogCapture;
using corvanetest::LogLine;

namespace {

// The first member of each expected line is the slot number, one above the digit in the function's
// name: ManagedLog0 arrives at slot 1, ManagedLog2 at slot 3. Null text arrives as an empty
// string.
TEST(Log, EachFunctionReachesItsOwnSlot) {
  LogCapture log;
  ManagedLog0("zero");
  ManagedLog1("one");
  ManagedLog2("two");
  ManagedLog1(nullptr);
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{1, "zero"}, {2, "one"}, {3, "two"}, {2, ""}}));
}

// There is no LogCapture here, so the test records the main thread itself. The two lambdas fail
// the test if any later call runs them.
TEST(Log, UnconnectedSlotsDoNothing) {
  SetMainThreadId(os::CurrentThreadId());
  ManagedLog0("nobody listens");
  ManagedLog1("nobody listens");
  ManagedLog2("nobody listens");
  SetLogSlot(0, [](const char*) { FAIL(); });  // no slot 0
  SetLogSlot(6, [](const char*) { FAIL(); });
  ManagedLog1("still nobody");
}

TEST(Log, IsMainThreadOnlyOnTheRecordedThread) {
  SetMainThreadId(os::CurrentThreadId());
  EXPECT_TRUE(IsMainThread());
  // Starts as true so that the check passes only if the thread really wrote false.
  bool worker = true;
  std::thread([&] { worker = IsMainThread(); }).join();
  EXPECT_FALSE(worker);
}

// The three calls use three different slots, so the order seen afterwards shows that they share
// one queue instead of having one per slot.
TEST(Log, WorkerTextWaitsForTheMainThreadAndKeepsItsOrder) {
  LogCapture log;
  std::thread([] {
    ManagedLog2("cloth first");
    ManagedLog1("general second");
    ManagedLog0("manager third");
    FlushQueuedLogs();  // off the main thread: nothing happens
  }).join();
  EXPECT_TRUE(log.Lines().empty());  // a worker never reaches a slot itself
  EXPECT_EQ(QueuedLogCount(), 3u);
  // A log call on the main thread first delivers what is queued and then its own text, so "main"
  // comes last.
  ManagedLog1("main");
  EXPECT_EQ(log.Lines(),
            (std::vector<LogLine>{{3, "cloth first"}, {2, "general second"}, {1, "manager third"}, {2, "main"}}));
  EXPECT_EQ(QueuedLogCount(), 0u);
  EXPECT_EQ(DroppedLogCount(), 0u);
}

TEST(Log, FlushQueuedLogsHandsTheQueueOver) {
  LogCapture log;
  std::thread([] { ManagedLog1("from a worker"); }).join();
  FlushQueuedLogs();
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"from a worker"});
}

TEST(Log, OverflowDropsTheOldestAndCountsThem) {
  LogCapture log;
  std::thread([] {
    // Writes the texts 0 to capacity + 9. The ten oldest, 0 to 9, are dropped, which leaves "10"
    // at the front and capacity + 9 at the back.
    for (int i = 0; i < static_cast<int>(kLogQueueCapacity) + 10; ++i) ManagedLog1(std::to_string(i).c_str());
  }).join();
  EXPECT_EQ(QueuedLogCount(), kLogQueueCapacity);
  EXPECT_EQ(DroppedLogCount(), 10u);
  FlushQueuedLogs();
  const auto texts = log.Texts();
  ASSERT_EQ(texts.size(), kLogQueueCapacity);
  EXPECT_EQ(texts.front(), "10");
  EXPECT_EQ(texts.back(), std::to_string(kLogQueueCapacity + 9));
}

TEST(Log, ACallbackMayLogAgainWhileTheQueueIsFlushed) {
  SetMainThreadId(os::CurrentThreadId());
  // Static because the slot takes a plain function pointer, so the lambda cannot capture a local.
  static std::vector<std::string> seen;
  SetLogSlot(2, [](const char* t) {
    seen.emplace_back(t);
    // Only the first text logs again; without this condition every delivery would trigger another.
    // Trace: "a" arrives, the nested call delivers "b", then "nested" follows.
    if (seen.size() == 1) ManagedLog1("nested");
  });
  std::thread([] {
    ManagedLog1("a");
    ManagedLog1("b");
  }).join();
  FlushQueuedLogs();
  // The nested call flushes what is still queued before its own text.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "nested"}));
  // Disconnects the callback so that later log calls do not append to the static list.
  SetLogSlot(2, nullptr);
}

TEST(Log, ManyWritersLoseNothingBelowTheCapacity) {
  LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      char text[32];
      for (int i = 0; i < 50; ++i) {
        std::snprintf(text, sizeof text, "w%d-%d", t, i);
        ManagedLog1(text);
      }
    });
  // The main thread logs and flushes while the writers run.
  for (int i = 0; i < 20; ++i) ManagedLog0("main");
  // All writers must have finished before the last flush, or text queued after it would be missing
  // from the 4 x 50 = 200 lines expected in slot 2.
  for (auto& th : threads) th.join();
  FlushQueuedLogs();
  EXPECT_EQ(log.Texts(2).size(), 200u);
  EXPECT_EQ(log.Texts(1).size(), 20u);
}

// ---- managed log store ----

TEST(CSharpLogStore, SameNameGroupsEntriesInCallOrder) {
  // Add works only on the recorded main thread. The store is one shared object, so the group
  // counts below hold only if it starts without entries.
  SetMainThreadId(os::CurrentThreadId());
  CSharpLogStore& store = CSharpLogStore::Get();
  EXPECT_EQ(&store, &CSharpLogStore::Get());
  EXPECT_EQ(store.Add("net", "first", "a", 1, 2), 0u);
  EXPECT_EQ(store.Add("net", "second", "b", 3, 4), 0u);
  EXPECT_EQ(store.Add("cloth", "third", nullptr, 5, 6), 0u);

  const auto ch = store.Snapshot(CSharpLogStore::kManagedChannel);
  ASSERT_EQ(ch.groups.size(), 2u);
  EXPECT_EQ(ch.groups[0].name, "net");
  EXPECT_EQ(ch.groups[1].name, "cloth");
  ASSERT_EQ(ch.groups[0].entries.size(), 2u);
  EXPECT_EQ(ch.groups[0].entries[0].first, "first");
  EXPECT_EQ(ch.groups[0].entries[1].second, "b");
  EXPECT_EQ(ch.groups[0].entries[1].firstNumber, 3u);
  EXPECT_EQ(ch.groups[0].entries[1].secondNumber, 4u);
  EXPECT_EQ(ch.groups[1].entries[0].second, "");
  // The index maps a group's name to its position in groups, which follows the first use of each
  // name.
  EXPECT_EQ(ch.index.at(LibString("cloth")), 1u);
  for (u32 c = 0; c < 3; ++c) EXPECT_TRUE(store.Snapshot(c).groups.empty());
}

TEST(CSharpLogStore, ClearStartsOverAtPositionZero) {
  SetMainThreadId(os::CurrentThreadId());
  CSharpLogStore& store = CSharpLogStore::Get();
  store.Add("a", "x", "y", 0, 0);
  store.Add("b", "x", "y", 0, 0);
  EXPECT_EQ(store.Clear(), 0u);
  EXPECT_TRUE(store.Snapshot(CSharpLogStore::kManagedChannel).groups.empty());
  store.Add("b", "x", "y", 0, 0);
  const auto ch = store.Snapshot(CSharpLogStore::kManagedChannel);
  ASSERT_EQ(ch.groups.size(), 1u);
  // "b" was at position 1 before the clear, so a stale index would show here.
  EXPECT_EQ(ch.index.at(LibString("b")), 0u);
}

TEST(CSharpLogStore, OffThreadAddFailsAndAddsNothing) {
  SetMainThreadId(os::CurrentThreadId());
  CSharpLogStore& store = CSharpLogStore::Get();
  // Starts at 0, the value for success, so the check proves that the failure code was returned.
  u32 result = 0;
  std::thread([&] { result = store.Add("w", "x", "y", 0, 0); }).join();
  EXPECT_EQ(result, 0xFFFFFFFFu);
  EXPECT_TRUE(store.Snapshot(CSharpLogStore::kManagedChannel).groups.empty());
  // Clearing has no thread check, and does not race with the main thread's adds.
  std::thread clearer([&] {
    for (int i = 0; i < 200; ++i) store.Clear();
  });
  for (int i = 0; i < 200; ++i) store.Add("m", "x", "y", static_cast<u32>(i), 0);
  clearer.join();
}

TEST(CSharpLogStore, CountsAsMisc) {
  SetMainThreadId(os::CurrentThreadId());
  CSharpLogStore& store = CSharpLogStore::Get();
  ASSERT_TRUE(IsMainThread());  // whatever the first call creates is not counted below
  const u64 before = CategoryBytes(kCategoryMisc);
  // The long name needs a heap block, which makes the category's total grow.
  store.Add("a group name longer than the small-string buffer", "x", "y", 0, 0);
  EXPECT_GT(CategoryBytes(kCategoryMisc), before);
  store.Clear();
  EXPECT_EQ(CategoryBytes(kCategoryMisc), before);
}

}  // namespace
