/*
 * Runs one allocation pattern: a round allocates a block, records it as the last one, zeroes the
 * chosen part and may free it, while the result counts the rounds that succeeded. The debug log
 * pointer is only stored and handed back.
 */
#include "game/devhooks/memory_hooks.h"

#include <cstdlib>
#include <cstring>

namespace game {

namespace {
void* g_lastBlock = nullptr;
DebugLogFunc g_debugLog = nullptr;
}  // namespace

MemoryHookResult RunMemoryHook(const MemoryHook& hook, size_t blockSize) {
  const size_t size = blockSize ? blockSize : hook.blockSize;
  // Tenth rounds down: 100 MiB gives 10485760 bytes, and a size under 10 touches nothing.
  const size_t touched = hook.touch == Touch::All ? size : hook.touch == Touch::Tenth ? size / 10 : 0;
  MemoryHookResult result;
  for (u32 i = 0; i < hook.count; ++i) {
    void* block = std::malloc(size);
    if (!block) {
      result.failed = true;
      break;
    }
    g_lastBlock = block;
    ++result.allocated;
    if (touched) {
      std::memset(block, 0, touched);
      // The writes must happen even for a block freed at once.
      asm volatile("" : : "r"(block) : "memory");
      result.bytesTouched += touched;
    }
    if (hook.freeEach) {
      std::free(block);
      ++result.freed;
    }
  }
  return result;
}

void* LastHookBlock() { return g_lastBlock; }

void SetDebugLog(DebugLogFunc f) { g_debugLog = f; }
DebugLogFunc DebugLog() { return g_debugLog; }

}  // namespace game
