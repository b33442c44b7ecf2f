// Threads, atomic counters, timers (64-bit intervals, bad handles) and the tick helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plugin/pools/native_pools.h"
#include "core/thread/platform_thread.h"
#include "core/timing/timer.h"
#include "core/timing/timing.h"
#include "platform/os/clock.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;
using corvanetest::LogCapture;

namespace {

// Shared between the test and the thread it starts. The atomic fields may be read while that
// thread runs, but name is a plain string, so it is read only after Join.
struct Probe {
  std::atomic<u32> id{0};
  std::atomic<i32> priority{99};
  std::string name;
  std::atomic<bool> go{false};
};

// Records everything first, then spins until go is set, so a caller can hold the thread in its
// running state. The 7 is what Join is expected to hand back.
u32 RecordSelf(void* arg) {
  auto* p = static_cast<Probe*>(arg);
  p->id = os::CurrentThreadId();
  p->priority = os::CurrentThreadRelativePriority();
  p->name = os::CurrentThreadName();
  while (!p->go.load()) os::YieldThread();
  return 7;
}

TEST(PlatformThread, StartsWithDefaultsAndRunsTheEntry) {
  PlatformThread t;
  EXPECT_EQ(t.Priority(), 2);
  EXPECT_EQ(t.Name(), nullptr);
  EXPECT_FALSE(t.IsRunning());
  t.SetName("KzAnimation");
  Probe probe;
  ASSERT_TRUE(t.Start(&RecordSelf, &probe, 0));
  EXPECT_TRUE(t.IsRunning());
  EXPECT_FALSE(t.StopRequested());
  // go is still false, so the first entry cannot have returned and the refusal does not depend on
  // timing.
  EXPECT_FALSE(t.Start(&RecordSelf, &probe, 0));  // running: refused
  probe.go = true;
  EXPECT_EQ(t.Join(), 7u);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(probe.name, "KzAnimation");
  EXPECT_NE(probe.id.load(), os::CurrentThreadId());
  EXPECT_EQ(probe.id.load(), t.Id());
}

TEST(PlatformThread, PriorityLevels) {
  const i32 inherited = os::CurrentThreadRelativePriority();
  struct Row {
    i32 level;
    i32 expected;  // relative priority, or 100 for the inherited one
  } rows[] = {{2, 100}, {3, 0}, {7, 0}, {1, -1}, {0, -2}, {4, 2}};
  for (const Row& r : rows) {
    // Raising a priority needs privileges; without them the thread keeps the inherited one.
    if (r.level == 4 && geteuid() != 0) continue;
    PlatformThread t;
    t.SetPriority(r.level);
    Probe probe;
    // Set before Start, so the entry returns without waiting.
    probe.go = true;
    ASSERT_TRUE(t.Start(&RecordSelf, &probe, 256 * 1024));
    t.Join();
    EXPECT_EQ(probe.priority.load(), r.expected == 100 ? inherited : r.expected) << r.level;
  }
}

TEST(PlatformThread, RestartsAfterItsEntryReturned) {
  PlatformThread t;
  Probe probe;
  probe.go = true;
  ASSERT_TRUE(t.Start(&RecordSelf, &probe, 0));
  while (t.IsRunning()) os::YieldThread();
  // The entry has already returned, so this only sets the flag that the next Start must clear. No
  // Join comes between the two runs.
  t.RequestStop();
  EXPECT_TRUE(t.StopRequested());
  ASSERT_TRUE(t.Start(&RecordSelf, &probe, 0));
  EXPECT_FALSE(t.StopRequested());  // cleared by start
  t.Join();
  EXPECT_FALSE(t.Start(nullptr, nullptr, 0));
}

TEST(Atomics, IncrementAndDecrementReturnTheNewValue) {
  // Runs through zero both ways: 1, 0, 0xFFFFFFFF, 0, 1.
  u32 c = 1;
  EXPECT_EQ(AtomicDecrement(&c), 0u);
  EXPECT_EQ(AtomicDecrement(&c), 0xFFFFFFFFu);
  EXPECT_EQ(AtomicIncrement(&c), 0u);
  EXPECT_EQ(AtomicIncrement(&c), 1u);
  alignas(4) u32 shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // A single lost update among the 4 x 10000 would leave the total below 40000.
      for (int i = 0; i < 10000; ++i) AtomicIncrement(&shared);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared, 40000u);
}

TEST(Timing, TickHelpers) {
  const u64 f = ProfileReadFrequency();
  EXPECT_EQ(f, os::CounterFrequency());
  EXPECT_EQ(TicksToNanoseconds(static_cast<u32>(f / 1000)), 1000000);
  EXPECT_EQ(TicksToNanoseconds(0xFFFFFFFFu), static_cast<i64>(0xFFFFFFFFull * 1000000000ull / f));
  EXPECT_EQ(TicksToNanoseconds64(f * 10), 10000000000ull);
  // With f at 1 GHz this is about 1e14 ticks; multiplying by 1e9 before dividing would overflow 64
  // bits, so whole seconds and the rest have to be converted apart.
  EXPECT_EQ(TicksToNanoseconds64(f * 100000 + f / 2), 100000500000000ull);
  EXPECT_FLOAT_EQ(ProfileTicksToMs(f), 1000.0f);
  SetProfileFrequency(2000);
  EXPECT_FLOAT_EQ(ProfileTicksToMs(1000), 500.0f);
  const u64 a = ProfileReadCounter();
  const u32 low = ReadPerformanceCounter();
  const u64 b = ProfileReadCounter();
  EXPECT_LE(a, b);
  // Unsigned subtraction keeps this true when the low 32 bits wrap between the reads: from
  // 0xFFFFFFF0 to 0x10 gives 0x20.
  EXPECT_EQ(static_cast<u32>(low - static_cast<u32>(a)) <= static_cast<u32>(b - a), true);
}

class TimerTest : public ::testing::Test {
 protected:
  LogCapture log;
};

TEST_F(TimerTest, MeasuresFromTheLastStart) {
  const u32 h = CreateTimerHandle();
  ASSERT_NE(h, 0xFFFFFFFFu);
  EXPECT_EQ(StartTimer(h), 0u);
  const f32 now = TimeElapsedMs(h);
  EXPECT_GE(now, 0.0f);
  EXPECT_LT(now, 1000.0f);
  os::SleepMilliseconds(20);
  // One millisecond of slack below the 20 ms sleep.
  EXPECT_GE(TimeElapsedMs(h), 19.0f);
  EXPECT_EQ(ReleaseTimerHandle(h), 0u);
}

TEST_F(TimerTest, LongIntervalsDoNotWrap) {
  const u32 h = CreateTimerHandle();
  StartTimer(h);
  // Move the start 5 s into the past: a 32-bit count would read about 705 ms.
  GetTimerPool().Find(h)->start -= 5 * ProfileReadFrequency();
  const f32 ms = TimeElapsedMs(h);
  EXPECT_GE(ms, 5000.0f);
  EXPECT_LT(ms, 6000.0f);
  // Adds to the 5 s shift above: 3600 s + 5 s = 3605000 ms, and the tolerance covers the test's
  // own running time.
  GetTimerPool().Find(h)->start -= 3600 * ProfileReadFrequency();
  EXPECT_NEAR(TimeElapsedMs(h), 3605000.0f, 1000.0f);
  EXPECT_EQ(ReleaseTimerHandle(h), 0u);
}

TEST_F(TimerTest, HandlesThatNameNoTimer) {
  const u32 h = CreateTimerHandle();
  StartTimer(h);
  ASSERT_EQ(ReleaseTimerHandle(h), 0u);
  // In order: a released handle, the failure value, index 5 in a pool of one slot, and version
  // bits 0xFFFF.
  for (u32 bad : {h, 0xFFFFFFFFu, 0x00050000u, h | 0xFFFFu}) {
    EXPECT_EQ(StartTimer(bad), 0xFFFFFFFFu);
    EXPECT_EQ(TimeElapsedMs(bad), -1.0f);
  }
  EXPECT_EQ(ReleaseTimerHandle(h), 0xFFFFFFFFu);
  // One text only: starting or reading a bad handle logs nothing, while the second release does.
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Error! id have been already released(id: 0size: 1"});
  const u32 again = CreateTimerHandle();  // the slot comes back with a fresh timer
  // Slot 0 at version 1, which holds only if the pool was new when this test began; earlier
  // releases of the slot would have raised the version.
  EXPECT_EQ(again, 0x00000001u);
  EXPECT_EQ(GetTimerPool().Find(again)->start, 0u);
}

}  // namespace
