// The profiler's time arithmetic: every completed sample adds its own duration in milliseconds.
#include "profiler/performance_analysis.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillmark {
namespace {

void SpinNanoseconds(int ns) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(PerformanceAnalysis, EachSampleAddsItsOwnDurationInMilliseconds) {
  ProfilerLog log;  // not opened: lines are dropped
  PerformanceAnalysis profiler(log);
  profiler.Init();
  profiler.Start(0);

  // The report prints AccTime with all its digits, so the running sum of per-sample
  // milliseconds is what must come out, not the total ticks divided once.
  double expected = 0.0;
  const CallRecord* record = nullptr;
  for (int i = 0; i < 1000; ++i) {
    profiler.BeginOnMainThread(7);
    SpinNanoseconds(100 + 37 * (i % 11));
    profiler.EndOnMainThread();
    record = profiler.tree().root()->children.Find(7);
    ASSERT_NE(record, nullptr);
    expected += static_cast<double>(record->end - record->start) / 10000.0;
  }
  EXPECT_EQ(record->ExeCount, 1000u);
  EXPECT_EQ(record->AccTime, expected);

  profiler.Stop(3);
  const CallRecord& root = *profiler.tree().root();
  EXPECT_EQ(root.AccTime, static_cast<double>(root.end - root.start) / 10000.0);
  EXPECT_EQ(root.ExeCount, 3u);
  profiler.Uninit();
}

// With one block of records the tree holds kRecordsPerBlock records. Once it is full a begin
// on a new path is not recorded, nor anything inside it, and its end closes only it: the
// parent stays open for what follows, and the begins and ends around it still pair up.
TEST(PerformanceAnalysis, ABeginWithoutRecordMemoryKeepsTheNestingOfTheRest) {
  ProfilerLog log;
  PerformanceAnalysis profiler(log);
  LimitRecordBlocks(1);
  profiler.Init();
  profiler.Start(0);
  profiler.BeginOnMainThread(1);
  profiler.BeginOnMainThread(2);
  profiler.EndOnMainThread();
  profiler.EndOnMainThread();
  // Root, 1 and 1/2 are there; fill the block with paths under the root.
  for (u32 id = 100; profiler.tree().recordCount() < kRecordsPerBlock; ++id) {
    profiler.BeginOnMainThread(id);
    profiler.EndOnMainThread();
  }
  const size_t full = profiler.tree().recordCount();
  profiler.BeginOnMainThread(1);
  profiler.BeginOnMainThread(99);  // a new path: no room
  profiler.BeginOnMainThread(2);   // inside the unrecorded sample: not recorded either
  profiler.EndOnMainThread();
  profiler.EndOnMainThread();
  profiler.BeginOnMainThread(2);  // 1 is still open: this is 1/2 again
  profiler.EndOnMainThread();
  profiler.EndOnMainThread();
  profiler.BeginOnMainThread(1);  // back at the root
  profiler.EndOnMainThread();
  EXPECT_EQ(profiler.tree().recordCount(), full);
  const CallRecord* root = profiler.tree().root();
  const CallRecord* one = root->children.Find(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->ExeCount, 3u);
  ASSERT_NE(one->children.Find(2), nullptr);
  EXPECT_EQ(one->children.Find(2)->ExeCount, 2u);
  EXPECT_EQ(one->children.Find(99), nullptr);
  EXPECT_EQ(root->children.Find(2), nullptr);
  profiler.Stop(1);
  profiler.Uninit();
  LimitRecordBlocks(kRecordBlockCount);
}

}  // namespace
}  // namespace quillmark
