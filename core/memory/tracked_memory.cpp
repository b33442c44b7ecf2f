/*
 * Counts allocated bytes in one atomic total per category and reads the totals back for queries
 * and the log. An aligned block carries its size, category and distance to the malloc start just
 * below the returned address, so its free needs only the pointer; a plain block's free relies on
 * the caller for the size. Each kind finds its malloc start differently, so a block must go back
 * through the counterpart of the function that made it.
 */
#include "core/memory/tracked_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/log/log.h"
#include "core/text/format.h"

namespace corvane {

namespace {
// Indexed by MemoryCategory value, so the order must follow the enum; CategoryFromName returns a
// name's position here.
constexpr const char* kCategoryNames[kCategoryCount] = {
    "AvatarAnimationData", "AvatarAnimator", "Skeleton", "SkinMesh", "Cloth", "BoneTexCpuBuffer", "TaggedFrame", "Misc",
};

// Relaxed throughout: the totals are statistics, read without ordering against other data.
std::atomic<u64> gCategoryBytes[kCategoryCount + 1];

// The shared records of the free-standing functions: the last category asked for, and the
// bytes held through them.
struct SharedRecord {
  std::atomic<i32> category{kCategoryMisc};
  std::atomic<u64> bytes{0};
};
SharedRecord gPlainRecord;
SharedRecord gAlignedRecord;

i32 Normalize(i32 category) { return (category < 0 || category >= kCategoryCount) ? kCategoryMisc : category; }

// A plain block keeps its category in a header of one maximal alignment unit.
constexpr size_t kPlainHeader = alignof(std::max_align_t);
static_assert(kPlainHeader >= sizeof(i32));

// Keeps the eight header bytes inside the block. With 5 left as it is and a block at 48, the
// result would be 55, only 7 bytes in, and the size would be written from byte 47; raised to 8,
// the result is 64.
i32 LayoutAlignment(i32 alignment) {
  if (alignment < 4) return 4;
  if (alignment < 8 && alignment != 4) return 8;
  return alignment;
}

void* AlignedBlockAlloc(size_t size, i32 requested, i32 category) {
  // At 128 the distance could reach 256, which the one-byte field would store as 0.
  if (requested > kMaxTrackedAlignment) {
    ManagedLog1(FormatString("Error! aligned allocation refused, alignment %d above 127", requested).c_str());
    return nullptr;
  }
  // The header keeps the size as an i32, so a larger one could not be read back by the free.
  if (size > static_cast<size_t>(std::numeric_limits<i32>::max())) return nullptr;
  const size_t a = static_cast<size_t>(LayoutAlignment(requested));
  u8* block = static_cast<u8*>(std::malloc(2 * a + size));
  if (!block) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  // The smallest multiple of A strictly above start + A; it is at most start + 2A.
  const uintptr_t aligned = (start + a) / a * a + a;
  // With start 4096 and A 16, aligned is 4112 + 16 = 4128 and the distance 32, exactly the extra 2
  // x A bytes.
  const size_t distance = aligned - start;
  u8* result = block + distance;
  const i32 storedSize = static_cast<i32>(size);
  std::memcpy(result - 8, &storedSize, sizeof storedSize);
  result[-2] = static_cast<u8>(category);  // the free charges this category
  result[-1] = static_cast<u8>(distance);
  CountAllocation(category, size);
  return result;
}

// Frees an aligned block; gives its size, and its category through *category.
u64 AlignedBlockFree(void* pointer, i32* category) {
  u8* p = static_cast<u8*>(pointer);
  i32 storedSize;
  std::memcpy(&storedSize, p - 8, sizeof storedSize);
  *category = Normalize(p[-2]);
  const u8 distance = p[-1];
  // The header lies inside the block, so its fields are read before this.
  std::free(p - distance);
  const u64 size = static_cast<u64>(static_cast<u32>(storedSize));
  CountRelease(*category, size);
  return size;
}
}  // namespace

const char* CategoryName(i32 category) {
  return (category < 0 || category >= kCategoryCount) ? nullptr : kCategoryNames[category];
}

i32 CategoryFromName(const char* name) {
  if (!name) return kCategoryMisc;
  for (i32 i = 0; i < kCategoryCount; ++i)
    if (std::strcmp(name, kCategoryNames[i]) == 0) return i;
  return kCategoryMisc;
}

u64 CategoryBytes(i32 category) {
  if (category < 0 || category > kCategoryCount) return 0;
  return gCategoryBytes[category].load(std::memory_order_relaxed);
}

void CountAllocation(i32 category, u64 bytes) {
  gCategoryBytes[Normalize(category)].fetch_add(bytes, std::memory_order_relaxed);
}

void CountRelease(i32 category, u64 bytes) {
  gCategoryBytes[Normalize(category)].fetch_sub(bytes, std::memory_order_relaxed);
}

CategoryAllocator::CategoryAllocator(const char* name) : category_(CategoryFromName(name)) {}

void* CategoryAllocator::allocate(size_t size) {
  // malloc may answer null for 0 bytes; asking for one keeps null as the sign of failure, while
  // the counted size stays 0.
  void* p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  bytes_ += size;
  CountAllocation(category_, size);
  return p;
}

void* CategoryAllocator::allocateAligned(size_t size) {
  void* p = AlignedBlockAlloc(size, alignment_, category_);
  if (p) bytes_ += size;
  return p;
}

void CategoryAllocator::deallocate(void* pointer, size_t size) {
  if (!pointer) return;
  bytes_ -= size;
  CountRelease(category_, size);
  std::free(pointer);
}

void CategoryAllocator::deallocateAligned(void* pointer) {
  if (!pointer) return;
  i32 category;
  // The distance comes from the block, so setAlignment may be called between allocation and free.
  // AlignedBlockFree has already lowered the category total.
  bytes_ -= AlignedBlockFree(pointer, &category);
}

void* TrackedAlloc(size_t size, i32 category) {
  category = Normalize(category);
  gPlainRecord.category.store(category, std::memory_order_relaxed);
  // Without this check the sum could wrap and malloc would return a block that is too small.
  if (size > std::numeric_limits<size_t>::max() - kPlainHeader) return nullptr;
  u8* block = static_cast<u8*>(std::malloc(kPlainHeader + size));
  if (!block) return nullptr;
  std::memcpy(block, &category, sizeof category);
  gPlainRecord.bytes.fetch_add(size, std::memory_order_relaxed);
  CountAllocation(category, size);
  return block + kPlainHeader;
}

// The size must be the one given to TrackedAlloc: the header holds only the category, and another
// size would leave both totals wrong.
void TrackedFree(void* pointer, size_t size) {
  if (!pointer) return;
  u8* block = static_cast<u8*>(pointer) - kPlainHeader;
  i32 category;
  std::memcpy(&category, block, sizeof category);
  std::free(block);
  gPlainRecord.bytes.fetch_sub(size, std::memory_order_relaxed);
  CountRelease(category, size);
}

void* TrackedAlignedAlloc(size_t size, i32 alignment, i32 category) {
  category = Normalize(category);
  gAlignedRecord.category.store(category, std::memory_order_relaxed);
  void* p = AlignedBlockAlloc(size, alignment, category);
  if (p) gAlignedRecord.bytes.fetch_add(size, std::memory_order_relaxed);
  return p;
}

void TrackedAlignedFree(void* pointer) {
  if (!pointer) return;
  i32 category;
  gAlignedRecord.bytes.fetch_sub(AlignedBlockFree(pointer, &category), std::memory_order_relaxed);
}

u64 TrackedPlainBytes() { return gPlainRecord.bytes.load(std::memory_order_relaxed); }
u64 TrackedAlignedBytes() { return gAlignedRecord.bytes.load(std::memory_order_relaxed); }

u64 MemoryUsedKb(i32 index) {
  if (index < 0 || index > kCategoryCount) return 0xFFFFFFFFull;
  return CategoryBytes(index) / 1024;
}

void DumpNativeMemories() {
  for (i32 i = 0; i < kCategoryCount; ++i) {
    // Multiplies by 1/1024 and keeps the fraction: 1536 bytes print as 1.500000, where
    // MemoryUsedKb gives 1.
    const float kb = static_cast<float>(CategoryBytes(i)) * 0.0009765625f;
    ManagedLog1(FormatString("Type: %s,Size: %f KB\n", kCategoryNames[i], static_cast<double>(kb)).c_str());
  }
}

u32 CopyRecords(const void* source, void* destination, i32 skip, i32 size, i32 total) {
  // A stride that is not positive would divide by zero: nothing is copied.
  const i64 stride = static_cast<i64>(skip) + size;
  if (skip < 0 || size < 0 || stride <= 0) return 0xFFFFFFFFu;
  // Skip 4, size 8 and total 40 give stride 12 and 3 records: source bytes 4-11, 16-23 and 28-35
  // land at 0-23, and the last 4 are ignored. A negative total gives no records.
  const i64 count = total / stride;
  if (count < 1) return 0;
  if (!source || !destination) return 0xFFFFFFFFu;
  const u8* from = static_cast<const u8*>(source) + skip;
  u8* to = static_cast<u8*>(destination);
  for (i64 k = 0; k < count; ++k) std::memcpy(to + k * size, from + k * stride, static_cast<size_t>(size));
  return 0;
}

}  // namespace corvane
