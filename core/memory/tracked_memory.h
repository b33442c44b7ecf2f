#pragma once
// Memory categories and the free-standing tracked allocation functions.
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

// Bytes currently counted against a category (0 .. 8; 8 is the entry nothing counts into).
u64 CategoryBytes(i32 category);

// Plain allocation counted against a category (below 0: Misc).
void* TrackedAlloc(size_t size, i32 category);
void TrackedFree(void* pointer, size_t size);

// Aligned allocation (alignment raised to at least 4, at most 127) counted against a category;
// the free charges the category the block was allocated from.
void* TrackedAlignedAlloc(size_t size, i32 alignment, i32 category);
void TrackedAlignedFree(void* pointer);

}  // namespace corvane
