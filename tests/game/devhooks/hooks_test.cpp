// Developer hooks: the table of patterns, the runner with small blocks, the real hooks in a child
// process that ends with _exit (so its kept blocks are never reported as leaks), the crash hook,
// and the platform queries.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "game/devhooks/memory_hooks.h"
#include "game/game_export.h"

GAME_EXPORT void test_Mem1();
GAME_EXPORT void test_Mem2();
GAME_EXPORT void test_Mem3();
GAME_EXPORT void test_Mem4();
GAME_EXPORT void test_Mem5();
GAME_EXPORT void test_Mem6();
GAME_EXPORT void test_Mem7();
GAME_EXPORT void test_Mem8();
GAME_EXPORT void test_KzForceCrash();
GAME_EXPORT bool IsAndroid64();
GAME_EXPORT i32 PerformanceSet();
GAME_EXPORT void SetDebugLogFunc(game::DebugLogFunc f);
GAME_EXPORT void GameInit();
GAME_EXPORT void GameShutdown();

#if defined(__SANITIZE_ADDRESS__)
#define HOOKS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOOKS_UNDER_ASAN 1
#endif
#endif

namespace {

using game::kKiB;
using game::kMiB;
using game::kMemoryHooks;
using game::Touch;

TEST(DevHooks, TableOfPatterns) {
  struct Row {
    size_t size;
    u32 count;
    Touch touch;
    bool freeEach;
  };
  const Row expected[8] = {
      {100 * kMiB, 1, Touch::None, false},  {100 * kMiB, 1, Touch::All, false}, {100 * kMiB, 1, Touch::Tenth, false},
      {kMiB, 100, Touch::All, false},       {100 * kMiB, 1, Touch::All, true},  {kMiB, 100, Touch::All, true},
      {kKiB, 102400, Touch::All, true},     {kKiB, 102400, Touch::All, false},
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("test_Mem" + std::to_string(i + 1));
    EXPECT_EQ(kMemoryHooks[i].blockSize, expected[i].size);
    EXPECT_EQ(kMemoryHooks[i].count, expected[i].count);
    EXPECT_EQ(kMemoryHooks[i].touch, expected[i].touch);
    EXPECT_EQ(kMemoryHooks[i].freeEach, expected[i].freeEach);
  }
  EXPECT_EQ(kMemoryHooks[2].blockSize / 10, 10485760u);
}

TEST(DevHooks, RunnerWithSmallBlocks) {
  // Kept: the shared pointer names the last block; free it so nothing leaks here.
  game::MemoryHookResult r = game::RunMemoryHook(kMemoryHooks[2], 1000);
  EXPECT_EQ(r.allocated, 1u);
  EXPECT_EQ(r.freed, 0u);
  EXPECT_EQ(r.bytesTouched, 100u);
  void* kept = game::LastHookBlock();
  ASSERT_NE(kept, nullptr);
  r = game::RunMemoryHook(kMemoryHooks[0], 64);
  EXPECT_EQ(r.bytesTouched, 0u);
  EXPECT_NE(game::LastHookBlock(), kept);  // one pointer for every hook: the newest block
  std::free(kept);
  std::free(game::LastHookBlock());
  // Freed as they go: as many frees as blocks, every byte touched.
  r = game::RunMemoryHook(kMemoryHooks[6], 16);
  EXPECT_EQ(r.allocated, 102400u);
  EXPECT_EQ(r.freed, 102400u);
  EXPECT_EQ(r.bytesTouched, 102400u * 16);
  r = game::RunMemoryHook(kMemoryHooks[5], 256);
  EXPECT_EQ(r.allocated, 100u);
  EXPECT_EQ(r.freed, 100u);
  EXPECT_FALSE(r.failed);
}

#if !defined(HOOKS_UNDER_ASAN)
TEST(DevHooks, AFailedAllocationTouchesNothing) {
  void* before = game::LastHookBlock();
  const game::MemoryHookResult r = game::RunMemoryHook(kMemoryHooks[3], size_t(1) << 62);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.allocated, 0u);
  EXPECT_EQ(r.bytesTouched, 0u);
  EXPECT_EQ(game::LastHookBlock(), before);
}
#endif

// Bytes the C heap holds in use (small blocks and mapped ones).
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(DevHooksDeathTest, RealHooksKeepOrFreeTheirBlocksInAChild) {
  EXPECT_EXIT(
      {
        const size_t start = HeapInUse();
        test_Mem5();
        test_Mem6();
        test_Mem7();
        const size_t afterFreeing = HeapInUse();
        test_Mem1();
        void* first = game::LastHookBlock();
        test_Mem1();
        const bool second = game::LastHookBlock() != first;
        const size_t afterKeeping = HeapInUse();
        bool ok = second;
#if !defined(HOOKS_UNDER_ASAN)
        ok = ok && afterFreeing < start + kMiB && afterKeeping >= afterFreeing + 200 * kMiB;
#endif
        (void)start;
        (void)afterFreeing;
        (void)afterKeeping;
        test_Mem2();
        test_Mem3();
        test_Mem4();
        test_Mem8();
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DevHooksDeathTest, ForceCrashEndsTheProcessAbnormally) {
  EXPECT_DEATH(test_KzForceCrash(), "");
}

void SomeLog(const char*) {}

TEST(DevHooks, PlatformQueriesAndTheDebugLogCallback) {
  EXPECT_FALSE(IsAndroid64());
  EXPECT_EQ(PerformanceSet(), -1);
  SetDebugLogFunc(&SomeLog);
  EXPECT_EQ(game::DebugLog(), &SomeLog);
  GameInit();
  GameShutdown();
  EXPECT_EQ(game::DebugLog(), nullptr);
  SetDebugLogFunc(&SomeLog);
  GameShutdown();  // also without a world
  EXPECT_EQ(game::DebugLog(), nullptr);
}

}  // namespace
