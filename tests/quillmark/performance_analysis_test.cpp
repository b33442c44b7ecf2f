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

}  // namespace
}  // namespace quillmark
