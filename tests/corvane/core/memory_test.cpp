// Memory categories: names, the aligned block layout, frees charged to the allocating
// category, atomic totals, GetMemoryUsed, the memory dump and MemCopy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/memory/tracked_allocator.h"
#include "core/memory/tracked_memory.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;
using corvanetest::LogCapture;

namespace {

// The match is exact: another case, a trailing space, an unknown name, an empty name and null all
// fall back to Misc, 7.
TEST(MemoryCategory, ChosenByExactName) {
  struct Row {
    const char* name;
    i32 category;
  } rows[] = {
      {"AvatarAnimationData", 0}, {"AvatarAnimator", 1}, {"Skeleton", 2},    {"SkinMesh", 3},
      {"Cloth", 4},               {"BoneTexCpuBuffer", 5}, {"TaggedFrame", 6}, {"Misc", 7},
      {"skinmesh", 7},            {"EASTL vector", 7},   {"SkinMesh ", 7},   {"", 7},
      {nullptr, 7},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CategoryFromName(r.name), r.category) << (r.name ? r.name : "(null)");
    EXPECT_EQ(CategoryAllocator(r.name).category(), r.category);
  }
  EXPECT_EQ(CategoryAllocator("Misc").alignment(), 16);
}

TEST(CategoryAllocator, CountsRequestedBytes) {
  CategoryAllocator alloc("SkinMesh");
  const u64 before = CategoryBytes(kCategorySkinMesh);
  void* p = alloc.allocate(1000);
  // Each allocator keeps its own count beside the global total of its category, and both must
  // follow the requested size.
  EXPECT_EQ(alloc.bytesHeld(), 1000u);
  EXPECT_EQ(CategoryBytes(kCategorySkinMesh), before + 1000);
  alloc.deallocate(p, 1000);
  EXPECT_EQ(alloc.bytesHeld(), 0u);
  EXPECT_EQ(CategoryBytes(kCategorySkinMesh), before);
}

TEST(AlignedBlock, LayoutForEachAlignment) {
  // Values below 4 are raised to 4. 127 is the largest accepted: the distance byte can reach 2 x
  // 127 = 254, which still fits in one byte.
  const i32 alignments[] = {0, 1, 4, 8, 16, 32, 64, 127};
  for (i32 a : alignments) {
    for (size_t size : {size_t(0), size_t(1), size_t(100)}) {
      u8* p = static_cast<u8*>(TrackedAlignedAlloc(size, a, kCategoryCloth));
      ASSERT_NE(p, nullptr);
      const i32 effective = a < 4 ? 4 : a;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(effective), 0u) << a;
      i32 stored;
      // The header ends right below the block: size at p - 8, category at p - 2, distance back to
      // the raw block at p - 1. The size is read with memcpy because p - 8 need not be 4-aligned,
      // for example with alignment 127.
      std::memcpy(&stored, p - 8, 4);
      EXPECT_EQ(stored, static_cast<i32>(size));
      EXPECT_EQ(p[-2], kCategoryCloth);
      EXPECT_GT(p[-1], effective);
      EXPECT_LE(p[-1], 2 * effective);
      std::memset(p, 0xAB, size);  // the whole run is usable
      TrackedAlignedFree(p);
    }
  }
}

TEST(AlignedBlock, Alignment16HasSizeAndDistanceBelow) {
  CategoryAllocator alloc("Misc");
  u8* p = static_cast<u8*>(alloc.allocateAligned(40));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  i32 stored;
  std::memcpy(&stored, p - 8, 4);
  EXPECT_EQ(stored, 40);
  // The raw block and p are both multiples of 16, and the distance is above 16 and at most 32, so
  // only 32 is possible.
  EXPECT_EQ(p[-1], 32);  // malloc gives 16-aligned blocks: the distance is 2 x A
  EXPECT_EQ(alloc.bytesHeld(), 40u);
  alloc.deallocateAligned(p);
  alloc.deallocateAligned(nullptr);
  EXPECT_EQ(alloc.bytesHeld(), 0u);
}

TEST(AlignedBlock, OddSmallAlignmentsStillHoldTheHeader) {
  for (i32 a : {5, 6, 7}) {
    u8* p = static_cast<u8*>(TrackedAlignedAlloc(8, a, kCategoryMisc));
    ASSERT_NE(p, nullptr);
    // The header needs 8 bytes below p. With alignment 5 a distance of 6 or 7 would satisfy the
    // usual range, yet the size field would then start before the raw block.
    EXPECT_GE(p[-1], 8);
    TrackedAlignedFree(p);
  }
}

TEST(AlignedBlock, RefusesWhatTheLayoutCannotHold) {
  LogCapture log;
  // A distance of up to 2 x 128 = 256 does not fit in the distance byte.
  EXPECT_EQ(TrackedAlignedAlloc(16, 128, kCategoryMisc), nullptr);
  // 2^31 is one more than the i32 size field can hold.
  EXPECT_EQ(TrackedAlignedAlloc(size_t(1) << 31, 16, kCategoryMisc), nullptr);
  // Both requests return null, but only one message is logged for the two.
  EXPECT_EQ(log.Texts().size(), 1u);
  TrackedAlignedFree(nullptr);
}

TEST(TrackedAlignedFree, ChargesTheCategoryTheBlockCameFrom) {
  const u64 frame = CategoryBytes(kCategoryTaggedFrame);
  const u64 misc = CategoryBytes(kCategoryMisc);
  void* a = TrackedAlignedAlloc(4096, 64, kCategoryTaggedFrame);
  void* b = TrackedAlignedAlloc(100, 16, -1);  // below 0: Misc, and the most recent call
  EXPECT_EQ(CategoryBytes(kCategoryTaggedFrame), frame + 4096);
  EXPECT_EQ(CategoryBytes(kCategoryMisc), misc + 100);
  // The free call gets neither size nor category, so both must come from the block's header.
  // Charging the category of the latest allocation would take 4096 bytes from Misc instead.
  TrackedAlignedFree(a);
  EXPECT_EQ(CategoryBytes(kCategoryTaggedFrame), frame);
  EXPECT_EQ(CategoryBytes(kCategoryMisc), misc + 100);
  TrackedAlignedFree(b);
  EXPECT_EQ(CategoryBytes(kCategoryMisc), misc);
}

TEST(TrackedFree, ChargesTheCategoryTheBlockCameFrom) {
  const u64 plain = TrackedPlainBytes();
  const u64 skel = CategoryBytes(kCategorySkeleton);
  const u64 cloth = CategoryBytes(kCategoryCloth);
  void* a = TrackedAlloc(300, kCategorySkeleton);
  void* b = TrackedAlloc(50, kCategoryCloth);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
  // The caller passes the size but not the category. The Cloth block was allocated later, so this
  // free shows that the category belongs to the block.
  TrackedFree(a, 300);
  EXPECT_EQ(CategoryBytes(kCategorySkeleton), skel);
  EXPECT_EQ(CategoryBytes(kCategoryCloth), cloth + 50);
  TrackedFree(b, 50);
  EXPECT_EQ(CategoryBytes(kCategoryCloth), cloth);
  // Freeing null must ignore the size too, or the totals would drop by 10.
  TrackedFree(nullptr, 10);
  EXPECT_EQ(TrackedPlainBytes(), plain);
}

TEST(TrackedMemory, TotalsStayExactUnderConcurrentUse) {
  const u64 before = CategoryBytes(kCategoryCloth);
  const u64 aligned = TrackedAlignedBytes();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        // Every thread frees all it allocates, so any difference at the end is a lost update. The
        // four workers compete for the Cloth total, and the main thread joins them on the total of
        // aligned bytes.
        void* p = TrackedAlignedAlloc(24, 16, kCategoryCloth);
        void* q = TrackedAlloc(8, kCategoryCloth);
        TrackedAlignedFree(p);
        TrackedFree(q, 8);
      }
    });
  for (int i = 0; i < 2000; ++i) TrackedAlignedFree(TrackedAlignedAlloc(40, 64, kCategoryMisc));
  for (auto& th : threads) th.join();
  EXPECT_EQ(CategoryBytes(kCategoryCloth), before);
  EXPECT_EQ(TrackedAlignedBytes(), aligned);
}

TEST(TrackedAllocator, ContainersCountIntoTheirCategory) {
  const u64 before = CategoryBytes(kCategoryBoneTexCpuBuffer);
  {
    TrackedVector<float> v{TrackedAllocator<float>("BoneTexCpuBuffer")};
    v.resize(256);
    // 256 floats take 1024 bytes; the check is a lower bound because a vector may reserve more
    // than it was asked for.
    EXPECT_GE(CategoryBytes(kCategoryBoneTexCpuBuffer), before + 1024);
    TrackedVector<float> copy = v;  // the copy keeps the category
    EXPECT_GE(CategoryBytes(kCategoryBoneTexCpuBuffer), before + 2048);
  }
  EXPECT_EQ(CategoryBytes(kCategoryBoneTexCpuBuffer), before);
}

TEST(TrackedAllocator, SwappedContainersTakeTheirCategoryAlong) {
  const u64 skin = CategoryBytes(kCategorySkinMesh);
  const u64 cloth = CategoryBytes(kCategoryCloth);
  {
    TrackedVector<u32> a{TrackedAllocator<u32>("SkinMesh")};
    TrackedVector<u32> b{TrackedAllocator<u32>("Cloth")};
    a.reserve(100);
    b.reserve(10);
    // The allocators must change places together with the buffers. Otherwise the 400 bytes counted
    // for SkinMesh would later be freed through the Cloth allocator and both totals would end up
    // wrong.
    a.swap(b);
    EXPECT_EQ(a.get_allocator().category(), kCategoryCloth);
    EXPECT_EQ(b.get_allocator().category(), kCategorySkinMesh);
    std::swap(a, b);
    EXPECT_EQ(CategoryBytes(kCategorySkinMesh), skin + 400);
    EXPECT_EQ(CategoryBytes(kCategoryCloth), cloth + 40);
  }
  // Each block went back through the allocator that counted it.
  EXPECT_EQ(CategoryBytes(kCategorySkinMesh), skin);
  EXPECT_EQ(CategoryBytes(kCategoryCloth), cloth);
}

TEST(GetMemoryUsed, WholeKilobytesAndItsRange) {
  // Index 8 lies one past the last category, Misc at 7, yet it reads as 0; the error value starts
  // at 9 and also covers negative indexes.
  EXPECT_EQ(MemoryUsedKb(8), 0u);
  EXPECT_EQ(MemoryUsedKb(9), 0xFFFFFFFFu);
  EXPECT_EQ(MemoryUsedKb(-1), 0xFFFFFFFFu);
  // The checks below assume that the category starts at a whole number of kilobytes. Then 1023
  // more bytes change nothing, and one further byte completes 1024 and adds 1.
  const u64 kb = MemoryUsedKb(kCategoryAvatarAnimator);
  void* a = TrackedAlloc(1023, kCategoryAvatarAnimator);
  EXPECT_EQ(MemoryUsedKb(kCategoryAvatarAnimator), kb);  // 1023 bytes read as 0 KB
  void* b = TrackedAlloc(1, kCategoryAvatarAnimator);
  EXPECT_EQ(MemoryUsedKb(kCategoryAvatarAnimator), kb + 1);
  TrackedFree(a, 1023);
  TrackedFree(b, 1);
}

TEST(DumpAllNativeMemories, OneLinePerCategory) {
  LogCapture log;
  void* p = TrackedAlloc(1536, kCategoryAvatarAnimationData);
  DumpNativeMemories();
  const auto lines = log.Texts();
  ASSERT_EQ(lines.size(), 8u);
  // 1536 / 1024 = 1.5, printed with six decimals. The line break is part of the logged text.
  EXPECT_EQ(lines[0], "Type: AvatarAnimationData,Size: 1.500000 KB\n");
  EXPECT_EQ(lines[1], "Type: AvatarAnimator,Size: 0.000000 KB\n");
  // The frame allocator holds its first chunk from start-up on.
  char frame[64];
  // The expected text is built from the live total, since this size is not fixed; 0.0009765625 is
  // 1 / 1024.
  std::snprintf(frame, sizeof frame, "Type: TaggedFrame,Size: %f KB\n",
                static_cast<float>(CategoryBytes(kCategoryTaggedFrame)) * 0.0009765625f);
  EXPECT_EQ(lines[6], frame);
  // Searching backwards from position 0 makes this a prefix test. The size of Misc is left
  // unchecked.
  EXPECT_EQ(lines[7].rfind("Type: Misc,Size: ", 0), 0u);
  TrackedFree(p, 1536);
}

TEST(MemCopy, PacksStridedRecords) {
  u8 src[64];
  for (int i = 0; i < 64; ++i) src[i] = static_cast<u8>(i);
  u8 dst[64] = {};
  // Each record is 4 skipped bytes plus 12 copied ones, a stride of 16. 40 / 16 gives two whole
  // records, read from offsets 4 and 20, and the last 8 bytes are ignored.
  EXPECT_EQ(CopyRecords(src, dst, 4, 12, 40), 0u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(dst[i], 4 + i);
    EXPECT_EQ(dst[12 + i], 20 + i);
  }
  EXPECT_EQ(dst[24], 0);  // two records only
}

TEST(MemCopy, BoundaryRows) {
  u8 src[32];
  // Values start at 1 so that a copied first byte is never 0, which is how the loop below detects
  // a copy.
  for (int i = 0; i < 32; ++i) src[i] = static_cast<u8>(i + 1);
  u8 dst[32] = {};
  struct Row {
    i32 skip, size, total;
    u32 result;
    bool copies;
  } rows[] = {
      {4, 12, 15, 0, false},           // total below one record
      {4, 12, 16, 0, true},            // exactly one
      {0, 0, 16, 0xFFFFFFFFu, false},  // no stride
      {-4, 12, 16, 0xFFFFFFFFu, false},
      {4, -2, 16, 0xFFFFFFFFu, false},
      {4, 12, -16, 0, false},
      {0, 4, 0, 0, false},
  };
  // Skip and size are checked for sign one by one: -4 with 12 and 4 with -2 both fail although
  // their sums are positive. A negative total is no error, just nothing to copy.
  for (const Row& r : rows) {
    std::memset(dst, 0, sizeof dst);
    EXPECT_EQ(CopyRecords(src, dst, r.skip, r.size, r.total), r.result) << r.skip << " " << r.size << " " << r.total;
    EXPECT_EQ(dst[0] != 0, r.copies);
  }
  EXPECT_EQ(CopyRecords(nullptr, dst, 0, 4, 16), 0xFFFFFFFFu);
  EXPECT_EQ(CopyRecords(src, nullptr, 0, 4, 16), 0xFFFFFFFFu);
  // A total of 3 holds no record of 4 bytes, so the call succeeds before null pointers matter;
  // with a total of 16 they are errors.
  EXPECT_EQ(CopyRecords(nullptr, nullptr, 0, 4, 3), 0u);  // nothing to copy
}

}  // namespace
