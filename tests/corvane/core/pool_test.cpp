// Handle pools: handle layout, slot reuse order, every failure path of Release, the full
// pool, versions that never repeat, calls from several threads, and the instance dump.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/base/teardown.h"
#include "core/pool/native_object_pool.h"
#include "plugin/pools/native_pools.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;
using corvanetest::LogCapture;

namespace {

struct Counted {
  static inline std::atomic<int> live{0};
  Counted() { ++live; }
  ~Counted() { --live; }
};

// Keeps a lookup from being optimised away.
void KeepLookup(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

class PoolTest : public ::testing::Test {
 protected:
  LogCapture log;
  NativeObjectPool<Counted> pool;
};

TEST_F(PoolTest, HandlesCarryIndexAndVersion) {
  const NativeHandle a = pool.Create();
  const NativeHandle b = pool.Create();
  EXPECT_EQ(a, 0x00000000u);
  EXPECT_EQ(b, 0x00010000u);
  EXPECT_NE(pool.Find(a), nullptr);
  EXPECT_NE(pool.Find(a), pool.Find(b));
  EXPECT_TRUE(pool.Release(a));
  EXPECT_EQ(pool.Create(), 0x00000001u);  // slot 0 again, one version on
  EXPECT_EQ(pool.CountLive(), 2);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PoolTest, FreedSlotsAreReusedFirstInFirstOut) {
  NativeHandle h[4];
  for (auto& x : h) x = pool.Create();
  pool.Release(h[2]);
  pool.Release(h[0]);
  EXPECT_EQ(pool.Create() >> 16, 2u);
  EXPECT_EQ(pool.Create() >> 16, 0u);
  EXPECT_EQ(pool.Create() >> 16, 4u);  // queue empty: a new slot
}

TEST_F(PoolTest, ReleaseDestroysTheObject) {
  const NativeHandle h = pool.Create();
  EXPECT_EQ(Counted::live, 1);
  pool.Release(h);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(pool.Find(h), nullptr);
  EXPECT_EQ(pool.CountLive(), 0);
}

TEST_F(PoolTest, FindRejectsBadHandles) {
  const NativeHandle h = pool.Create();
  struct Row {
    NativeHandle handle;
    const char* what;
  } rows[] = {
      {0xFFFFFFFFu, "failure value"},
      {h | 0xFFFF, "version bits 0xFFFF"},
      {0x00010000u, "index past the slots"},
      {h + 1, "wrong version"},
      {0x7FFF0000u, "far out of range"},
  };
  for (const Row& r : rows) EXPECT_EQ(pool.Find(r.handle), nullptr) << r.what;
  EXPECT_NE(pool.Find(h), nullptr);
}

TEST_F(PoolTest, ReleaseFailuresLogExactTextAndChangeNothing) {
  // Seven slots, the fourth (index 3) released and then reused.
  NativeHandle h[7];
  for (auto& x : h) x = pool.Create();
  ASSERT_TRUE(pool.Release(h[3]));

  EXPECT_FALSE(pool.Release(h[3]));
  const NativeHandle reused = pool.Create();
  ASSERT_EQ(reused >> 16, 3u);
  EXPECT_FALSE(pool.Release(h[3]));
  EXPECT_FALSE(pool.Release(0xFFFFFFFFu));
  EXPECT_FALSE(pool.Release(0x00070000u));

  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "Error! id have been already released(id: 3size: 7",
                             "Error! version not match (id: 3size: 7",
                             "Error! release id outof bounds-id(id: 4294967295size: 7",
                             "Error! release id outof bounds-id(id: 458752size: 7",
                         }));
  EXPECT_EQ(pool.CountLive(), 7);
  EXPECT_NE(pool.Find(reused), nullptr);
}

TEST_F(PoolTest, FullPoolRefusesWithoutLogging) {
  NativeObjectPool<int> ints;
  for (u32 i = 0; i < kMaxPoolSlots; ++i) ASSERT_EQ(ints.Create(), i << 16);
  EXPECT_EQ(ints.Create(), kInvalidHandle);
  EXPECT_EQ(ints.CountLive(), 32767);
  EXPECT_TRUE(log.Lines().empty());
  // A freed slot makes room again.
  ints.Release(5u << 16);
  EXPECT_EQ(ints.Create(), (5u << 16) | 1u);
  EXPECT_EQ(ints.Create(), kInvalidHandle);
}

// One slot released and reused until every version was handed out.
NativeHandle CycleSlotToLastVersion(NativeObjectPool<int>& ints) {
  NativeHandle h = ints.Create();
  for (u32 v = 0; v < kLastSlotVersion; ++v) {
    EXPECT_TRUE(ints.Release(h));
    h = ints.Create();
  }
  return h;
}

TEST_F(PoolTest, VersionsNeverRepeatSoStaleHandlesStayDead) {
  NativeObjectPool<int> ints;
  const NativeHandle first = 0x00000000u;
  const NativeHandle last = CycleSlotToLastVersion(ints);
  EXPECT_EQ(last, 0x0000FFFEu);  // 0xFFFF is never a version
  EXPECT_EQ(ints.Find(first), nullptr);
  EXPECT_NE(ints.Find(last), nullptr);
  ASSERT_TRUE(ints.Release(last));
  // Every version of slot 0 was handed out once: the slot retires and a new one is made.
  EXPECT_EQ(ints.RetiredSlotCount(), 1u);
  const NativeHandle next = ints.Create();
  EXPECT_EQ(next, 0x00010000u);
  for (NativeHandle stale : {first, NativeHandle{1}, NativeHandle{0x7FFF}, last}) {
    EXPECT_EQ(ints.Find(stale), nullptr) << stale;
    EXPECT_FALSE(ints.Release(stale)) << stale;
  }
  EXPECT_NE(ints.Find(next), nullptr);
  EXPECT_EQ(ints.CountLive(), 1);
  EXPECT_EQ(ints.SlotCount(), 2u);
  // A second retirement leaves the older freed slots in their order.
  NativeHandle other = ints.Create();
  ASSERT_TRUE(ints.Release(other));
  EXPECT_EQ(ints.Create(), (2u << 16) | 1u);
}

// Four threads create, use and release their own objects at once, and look up each other's
// handles, live or stale: nothing is lost, doubled, destroyed twice or handed out twice.
TEST(PoolThreads, EveryOperationIsSafeFromAnyThread) {
  LogCapture log;
  NativeObjectPool<Counted> pool;
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  std::atomic<NativeHandle> published[kThreads];
  for (auto& p : published) p.store(kInvalidHandle);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      NativeHandle mine[4];
      for (int r = 0; r < kRounds; ++r) {
        for (NativeHandle& h : mine) {
          h = pool.Create();
          if (h == kInvalidHandle || !pool.Find(h)) failures.fetch_add(1);
        }
        published[t].store(mine[r % 4]);
        // Someone else's handle: live, released or reused; never a crash.
        KeepLookup(pool.Find(published[(t + 1) % kThreads].load()));
        for (NativeHandle h : mine)
          if (!pool.Release(h)) failures.fetch_add(1);
        for (NativeHandle h : mine)
          if (pool.Find(h)) failures.fetch_add(1);
        if (r % 64 == 0) (void)pool.CountLive();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pool.CountLive(), 0);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_LE(pool.SlotCount(), static_cast<size_t>(4 * kThreads));
  // The off-thread texts wait for the main thread: they reach this test's capture, not the next.
  FlushQueuedLogs();
}

TEST_F(PoolTest, OffThreadCreateAndReleaseAreLoggedAndCarriedOut) {
  NativeHandle h = kInvalidHandle;
  std::thread([&] { h = pool.Create(); }).join();
  EXPECT_NE(pool.Find(h), nullptr);
  std::thread([&] { pool.Release(h); }).join();
  EXPECT_EQ(pool.Find(h), nullptr);
  // The texts waited for the main thread.
  EXPECT_TRUE(log.Lines().empty());
  FlushQueuedLogs();
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Error! Create() can onlybe called in mainthread",
                                                   "Error! Release() can onlybe called in mainthread"}));
}

TEST(NativePools, DumpReportsSevenPoolsInOrder) {
  LogCapture log;
  GetTimerPool().Create();  // not reported
  EXPECT_EQ(GetNativeStringPool().CountLive(), 0);
  DumpNativeInstances();
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "Type: SkeletonInstance Count: 0",
                             "Type: AvatarAnimationActorInstance Count: 0",
                             "Type: AvatarAnimationDataInstance Count: 0",
                             "Type: SkinMeshInstance Count: 0",
                             "Type: ClothAssetInstance Count: 0",
                             "Type: ClothActorInstance Count: 0",
                             "Type: NativeStringInstance Count: 0",
                         }));
}

TEST(NativePools, EachPoolIsOneSingletonOnTrackedMiscMemory) {
  LogCapture log;
  base::RunTeardown();  // the library's unload: the pools are made again on their next use
  const u64 misc = CategoryBytes(kCategoryMisc);
  auto& timers = GetTimerPool();
  EXPECT_EQ(&timers, &GetTimerPool());
  EXPECT_GT(CategoryBytes(kCategoryMisc), misc);  // reserved slots count as "Misc"
}

}  // namespace
