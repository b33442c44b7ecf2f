#include "core/memory/tracked_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace corvane {

namespace {
// Relaxed: the totals are statistics, read without ordering against other data.
std::atomic<u64> gCategoryBytes[kCategoryCount + 1];
std::atomic<i32> gPlainCategory{kCategoryMisc};

i32 Clamp(i32 category) { return (category < 0 || category >= kCategoryCount) ? kCategoryMisc : category; }
void Add(i32 category, u64 n) { gCategoryBytes[category].fetch_add(n, std::memory_order_relaxed); }
void Sub(i32 category, u64 n) { gCategoryBytes[category].fetch_sub(n, std::memory_order_relaxed); }
}  // namespace

u64 CategoryBytes(i32 category) {
  if (category < 0 || category > kCategoryCount) return 0;
  return gCategoryBytes[category].load(std::memory_order_relaxed);
}

void* TrackedAlloc(size_t size, i32 category) {
  category = Clamp(category);
  gPlainCategory.store(category, std::memory_order_relaxed);
  void* p = std::malloc(size ? size : 1);
  if (p) Add(category, size);
  return p;
}

void TrackedFree(void* pointer, size_t size) {
  if (!pointer) return;
  std::free(pointer);
  Sub(gPlainCategory.load(std::memory_order_relaxed), size);
}

// Block layout: [start .. returned) holds at least A bytes; the i32 size sits 8 bytes below
// the returned address, the category one byte at returned - 2 and the distance at returned - 1.
void* TrackedAlignedAlloc(size_t size, i32 alignment, i32 category) {
  category = Clamp(category);
  size_t a = alignment < 4 ? 4 : static_cast<size_t>(alignment);
  if (a > 127) a = 127;
  u8* block = static_cast<u8*>(std::malloc(2 * a + size));
  if (!block) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uintptr_t aligned = (start + a) / a * a;
  if (aligned - start <= a && aligned - start < 8) aligned += a;  // room for the header
  if (aligned - start <= a) aligned += a;
  u8* result = reinterpret_cast<u8*>(aligned);
  i32 storedSize = static_cast<i32>(size);
  std::memcpy(result - 8, &storedSize, sizeof storedSize);
  result[-2] = static_cast<u8>(category);
  result[-1] = static_cast<u8>(aligned - start);
  Add(category, size);
  return result;
}

void TrackedAlignedFree(void* pointer) {
  if (!pointer) return;
  u8* p = static_cast<u8*>(pointer);
  i32 storedSize;
  std::memcpy(&storedSize, p - 8, sizeof storedSize);
  i32 category = Clamp(p[-2]);
  u8 distance = p[-1];
  std::free(p - distance);
  Sub(category, static_cast<u32>(storedSize));
}

}  // namespace corvane
