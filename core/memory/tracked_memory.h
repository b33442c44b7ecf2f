#pragma once
// Memory categories, the category allocator containers carry, and the free-standing tracked
// allocation functions. Every counted allocation adds its requested size to the total of one
// of eight categories; GetMemoryUsed reports those totals.
#include <cstddef>

#include "common/base/types.h"

namespace corvane {

enum MemoryCategory : i32 {
  kCategoryAvatarAnimationData = 0,
  kCategoryAvatarAnimator = 1,
  kCategorySkeleton = 2,
  kCategorySkinMesh = 3,
  kCategoryCloth = 4,
  kCategoryBoneTexCpuBuffer = 5,
  kCategoryTaggedFrame = 6,
  kCategoryMisc = 7,
  kCategoryCount = 8,
};

// "AvatarAnimationData" .. "Misc"; null outside 0 .. 7.
const char* CategoryName(i32 category);
// Index of the first category name equal to the text (exact, case-sensitive); 7 otherwise.
i32 CategoryFromName(const char* name);

// Bytes currently counted against a category (0 .. 8; 8 is the entry nothing counts into).
u64 CategoryBytes(i32 category);

// Adds to or takes from a category's total (below 0 or above 7: Misc). For allocators that
// take their memory elsewhere.
void CountAllocation(i32 category, u64 bytes);
void CountRelease(i32 category, u64 bytes);

// Largest alignment the aligned block layout can carry: its distance byte holds at most 2 x A.
inline constexpr i32 kMaxTrackedAlignment = 127;

// The allocator a container carries; its category is fixed by the name it was given.
// Aligned block layout (also TrackedAlignedAlloc): the block is 2 x A + size bytes, A the
// alignment raised to at least 4 (5 .. 7 to 8, so the header fits); the returned address is
// the multiple of A more than A and at most 2 x A bytes after the block start; the i32 size
// sits 8 bytes below it, the category at address - 2 and the distance to the block start at
// address - 1.
class CategoryAllocator {
 public:
  explicit CategoryAllocator(const char* name);

  void* allocate(size_t size);
  void* allocateAligned(size_t size);
  void deallocate(void* pointer, size_t size);
  void deallocateAligned(void* pointer);

  i32 category() const { return category_; }
  u64 bytesHeld() const { return bytes_; }
  i32 alignment() const { return alignment_; }
  void setAlignment(i32 alignment) { alignment_ = alignment; }

 private:
  i32 category_;
  u64 bytes_ = 0;
  i32 alignment_ = 16;
};

// Plain allocation counted against a category (below 0: Misc). The block remembers its
// category, so the free is charged to it.
void* TrackedAlloc(size_t size, i32 category);
void TrackedFree(void* pointer, size_t size);

// Aligned allocation with the block layout above (alignment above 127: null and a log line);
// the free is charged to the category the block was allocated from.
void* TrackedAlignedAlloc(size_t size, i32 alignment, i32 category);
void TrackedAlignedFree(void* pointer);

// Bytes held through the shared records of the free-standing functions.
u64 TrackedPlainBytes();
u64 TrackedAlignedBytes();

// GetMemoryUsed: a category's total in whole KB (0 .. 8), 0xFFFFFFFF for any other index.
u64 MemoryUsedKb(i32 index);

// DumpAllNativeMemories: one "Type: %s,Size: %f KB\n" line per category, general error log.
void DumpNativeMemories();

// MemCopy: count = total / (skip + size) records of size bytes, taken every skip + size bytes
// from source + skip and packed at destination. 0, or 0xFFFFFFFF (nothing copied) when
// skip or size is negative, skip + size is not positive, or a pointer is null with records to copy.
u32 CopyRecords(const void* source, void* destination, i32 skip, i32 size, i32 total);

}  // namespace corvane
