#pragma once
// Developer memory hooks: allocate blocks from the C heap, write zeros over part of each and
// free them or keep them for the life of the process, in the patterns of one table. All hooks
// share one pointer holding the last block allocated. A failed allocation touches nothing and
// ends the hook.
#include <cstddef>

#include "common/base/types.h"

namespace game {

enum class Touch { None, Tenth, All };

struct MemoryHook {
  size_t blockSize;
  u32 count;
  Touch touch;
  bool freeEach;  // each block is freed before the next is allocated
};

constexpr size_t kMiB = 1048576;
constexpr size_t kKiB = 1024;

// test_Mem1 .. test_Mem8.
inline constexpr MemoryHook kMemoryHooks[8] = {
    {100 * kMiB, 1, Touch::None, false},   {100 * kMiB, 1, Touch::All, false}, {100 * kMiB, 1, Touch::Tenth, false},
    {kMiB, 100, Touch::All, false},        {100 * kMiB, 1, Touch::All, true},  {kMiB, 100, Touch::All, true},
    {kKiB, 102400, Touch::All, true},      {kKiB, 102400, Touch::All, false},
};

struct MemoryHookResult {
  u32 allocated = 0;
  u32 freed = 0;
  u64 bytesTouched = 0;
  bool failed = false;
};

// Runs the hook's pattern; blockSize 0 takes the hook's own size.
MemoryHookResult RunMemoryHook(const MemoryHook& hook, size_t blockSize = 0);

// The last block any hook allocated (it may since have been freed).
void* LastHookBlock();

// The debug log callback the managed side hands over; stored only.
using DebugLogFunc = void (*)(const char*);
void SetDebugLog(DebugLogFunc f);
DebugLogFunc DebugLog();

}  // namespace game
