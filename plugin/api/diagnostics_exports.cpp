// Diagnostics: instance and memory dumps, memory totals, the managed side's log store.
#include "plugin/api/corvane_api.h"
#include "core/log/csharp_log_store.h"
#include "core/memory/tracked_memory.h"
#include "plugin/pools/native_pools.h"

using namespace corvane;

CORVANE_API u32 DumpAllNativeInstances() { CORVANE_GUARDED(0, DumpNativeInstances(); return 0;) }

CORVANE_API u32 DumpAllNativeMemories() { CORVANE_GUARDED(0, DumpNativeMemories(); return 0;) }

// Whole KB held in category 0 .. 8; 0xFFFFFFFF for any other index.
CORVANE_API u64 GetMemoryUsed(i32 index) { CORVANE_GUARDED(0xFFFFFFFFull, return MemoryUsedKb(index);) }

CORVANE_API u32 MemCopy(const void* source, void* destination, i32 skip, i32 size, i32 total) {
  CORVANE_GUARDED(0xFFFFFFFFu, return CopyRecords(source, destination, skip, size, total);)
}

// 0, or 0xFFFFFFFF (nothing added) off the main thread.
CORVANE_API u32 AddCSharpLog(const char* group, const char* first, const char* second, u32 firstNumber,
                             u32 secondNumber) {
  CORVANE_GUARDED(0xFFFFFFFFu, return CSharpLogStore::Get().Add(group, first, second, firstNumber, secondNumber);)
}

CORVANE_API u32 ClearCSharpLog() { CORVANE_GUARDED(0xFFFFFFFFu, return CSharpLogStore::Get().Clear();) }
