// Developer hooks and platform queries.
#include <cstdlib>

#include "game/devhooks/memory_hooks.h"
#include "game/game_export.h"

using namespace game;

GAME_EXPORT void test_Mem1() { RunMemoryHook(kMemoryHooks[0]); }
GAME_EXPORT void test_Mem2() { RunMemoryHook(kMemoryHooks[1]); }
GAME_EXPORT void test_Mem3() { RunMemoryHook(kMemoryHooks[2]); }
GAME_EXPORT void test_Mem4() { RunMemoryHook(kMemoryHooks[3]); }
GAME_EXPORT void test_Mem5() { RunMemoryHook(kMemoryHooks[4]); }
GAME_EXPORT void test_Mem6() { RunMemoryHook(kMemoryHooks[5]); }
GAME_EXPORT void test_Mem7() { RunMemoryHook(kMemoryHooks[6]); }
GAME_EXPORT void test_Mem8() { RunMemoryHook(kMemoryHooks[7]); }

// Ends the process at once, as a crash would, so that crash reporting can be tried.
GAME_EXPORT void test_KzForceCrash() { std::abort(); }

GAME_EXPORT bool IsAndroid64() { return false; }

GAME_EXPORT i32 PerformanceSet() { return -1; }

GAME_EXPORT void SetDebugLogFunc(DebugLogFunc f) { SetDebugLog(f); }
