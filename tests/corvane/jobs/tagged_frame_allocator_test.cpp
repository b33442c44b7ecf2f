#include "core/frame/tagged_frame_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/frame/frame_vector.h"
#include "core/memory/tracked_memory.h"
#include "tests/corvane/jobs/jobs_test_util.h"

namespace {

using namespace corvane;
using jobstest::LogCapture;

constexpr u32 kKB = 1024;

TEST(TaggedFrameAllocator, AllocatesAlignedMemoryPerSlotAndTracksChunksAsTaggedFrame) {
  LogCapture log;
  const u32 chunksBefore = TaggedFrameAllocator::GetStats().chunks;
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  ASSERT_NE(tag, kNoFrameTag);
  for (i32 slot = -1; slot < 4; ++slot) {
    for (u32 align : {1u, 4u, 16u, 64u, 256u}) {
      void* p = TaggedFrameAllocator::Allocate(tag, 24, align, slot);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
      std::memset(p, 0xAB, 24);
    }
  }
  // One 128 KB block per list used, carved from at most one new 1 MB chunk; every chunk is
  // counted as TaggedFrame memory.
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 5u);
  const u32 chunks = TaggedFrameAllocator::GetStats().chunks;
  EXPECT_LE(chunks - chunksBefore, 1u);
  EXPECT_EQ(CategoryBytes(kCategoryTaggedFrame), u64{chunks} * kFrameChunkBytes);
  TaggedFrameAllocator::ReleaseTag(tag);
  EXPECT_TRUE(log.Texts().empty());
}

TEST(TaggedFrameAllocator, ConsecutiveAllocationsDoNotOverlapAndFillBlocks) {
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  std::vector<u8*> ps;
  for (int i = 0; i < 1000; ++i) {
    auto* p = static_cast<u8*>(TaggedFrameAllocator::Allocate(tag, 1000, 16, 3));
    ASSERT_NE(p, nullptr);
    std::memset(p, i & 0xFF, 1000);
    ps.push_back(p);
  }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ps[i][999], static_cast<u8>(i & 0xFF));
  // 1000 x 1008 bytes need 8 blocks of 128 KB.
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 8u);
  TaggedFrameAllocator::ReleaseTag(tag);
}

TEST(TaggedFrameAllocator, ResetAndReleaseReturnEveryBlockToThePools) {
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  for (int i = 0; i < 20; ++i) ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 100 * kKB, 16, i % 4), nullptr);
  const auto held = TaggedFrameAllocator::GetStats();
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 20u);
  TaggedFrameAllocator::ResetTag(tag);
  EXPECT_TRUE(TaggedFrameAllocator::TagExists(tag));
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 0u);
  auto freed = TaggedFrameAllocator::GetStats();
  EXPECT_EQ(freed.freeBlocks[0], held.freeBlocks[0] + 20);
  EXPECT_EQ(freed.chunks, held.chunks);

  // A second frame of the same size reuses the pooled blocks: no new chunk.
  for (int i = 0; i < 20; ++i) ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 100 * kKB, 16, i % 4), nullptr);
  EXPECT_EQ(TaggedFrameAllocator::GetStats().chunks, held.chunks);
  TaggedFrameAllocator::ReleaseTag(tag);
  EXPECT_FALSE(TaggedFrameAllocator::TagExists(tag));
  EXPECT_EQ(TaggedFrameAllocator::GetStats().freeBlocks[0], freed.freeBlocks[0]);
}

// A rewind keeps the block the given slot bumps in (empty again) and gives every other block
// back; an own-chunk allocation is never the one kept; an unknown tag is reported.
TEST(TaggedFrameAllocator, RewindKeepsOneEmptyBlockOfTheSlotAndReturnsTheRest) {
  LogCapture log;
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 64, 16, 3), nullptr);
  u8* large[3];
  for (u8*& p : large) {
    p = static_cast<u8*>(TaggedFrameAllocator::Allocate(tag, 100 * kKB, 16, 3));
    ASSERT_NE(p, nullptr);
  }
  ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 64, 16, 0), nullptr);
  ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 64, 16, -1), nullptr);
  ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 300 * kKB, 16, 3), nullptr);  // a chunk of its own
  // Slot 3 bumps through three blocks (the first 100 KB still fits in the first one).
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 6u);
  const auto before = TaggedFrameAllocator::GetStats();
  TaggedFrameAllocator::RewindTag(tag, 3);
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 1u);
  const auto after = TaggedFrameAllocator::GetStats();
  EXPECT_EQ(after.freeBlocks[0], before.freeBlocks[0] + 4);  // two of slot 3's, and slots 0 and -1
  EXPECT_EQ(after.freeBlocks[3], before.freeBlocks[3] + 1);  // the own chunk
  EXPECT_EQ(after.chunks, before.chunks);
  // The kept block starts over: the next small allocation of slot 3 is at its start.
  auto* again = static_cast<u8*>(TaggedFrameAllocator::Allocate(tag, 64, 16, 3));
  EXPECT_EQ(again, large[2]);  // the third block's start
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 1u);
  // Another slot gets a block of its own again.
  ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 64, 16, 1), nullptr);
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 2u);
  // Nothing to keep for a slot that holds no block: everything goes back.
  TaggedFrameAllocator::RewindTag(tag, 2);
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 0u);
  EXPECT_TRUE(log.Texts().empty());
  TaggedFrameAllocator::ReleaseTag(tag);
  TaggedFrameAllocator::RewindTag(tag, 3);
  EXPECT_EQ(log.Texts().size(), 1u);
}

TEST(TaggedFrameAllocator, SizeLimitsAndTheirMessages) {
  LogCapture log;
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  struct Row {
    size_t size;
    bool ok;
    u32 blocks;  // blocks the tag holds afterwards
  };
  // Just below, at and just above the block size and the 1 MB limit.
  const Row rows[] = {
      {kFrameBlockBytes - 64, true, 1}, {kFrameBlockBytes, true, 2},     {kFrameBlockBytes + 1, true, 3},
      {kFrameChunkBytes - 1, true, 4},  {kFrameChunkBytes, true, 5},     {kFrameChunkBytes + 1, false, 5},
      {size_t{3} << 30, false, 5},
  };
  for (const Row& r : rows) {
    void* p = TaggedFrameAllocator::Allocate(tag, r.size, 64, 3);
    EXPECT_EQ(p != nullptr, r.ok) << r.size;
    if (p) std::memset(p, 1, r.size);
    EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), r.blocks) << r.size;
  }
  EXPECT_EQ(log.Count("TaggedFrameAllocator Error! bytes Num (1048577) Exceed maximum allocator size 1M"), 1u);
  EXPECT_EQ(log.Count("TaggedFrameAllocator Error! bytes Num (2147483647) Exceed maximum allocator size 1M"), 1u);
  TaggedFrameAllocator::ReleaseTag(tag);

  // An allocation of its own leaves the current block for the small ones that follow.
  tag = TaggedFrameAllocator::CreateTag(1);
  auto* a = static_cast<u8*>(TaggedFrameAllocator::Allocate(tag, 16, 16, 3));
  ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 200 * kKB, 16, 3), nullptr);
  auto* b = static_cast<u8*>(TaggedFrameAllocator::Allocate(tag, 16, 16, 3));
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 2u);
  TaggedFrameAllocator::ReleaseTag(tag);
}

TEST(TaggedFrameAllocator, StaleAndUnknownTagsAreReportedAndGiveNothing) {
  LogCapture log;
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  TaggedFrameAllocator::ReleaseTag(tag);
  EXPECT_EQ(TaggedFrameAllocator::Allocate(tag, 16, 16, 3), nullptr);
  const std::string stale = "TaggedFrameAllocator Error! tag data not exist with tag: " + std::to_string(static_cast<int>(tag));
  EXPECT_EQ(log.Count(stale), 1u);
  // The index comes back with a new generation: the old id stays dead.
  u32 again = TaggedFrameAllocator::CreateTag(1);
  EXPECT_NE(again, tag);
  EXPECT_EQ(TaggedFrameAllocator::Allocate(tag, 16, 16, 3), nullptr);
  TaggedFrameAllocator::ResetTag(tag);
  TaggedFrameAllocator::ReleaseTag(tag);
  EXPECT_EQ(log.Count(stale), 4u);
  EXPECT_EQ(TaggedFrameAllocator::Allocate(kNoFrameTag, 16, 16, 3), nullptr);
  EXPECT_EQ(log.Count("TaggedFrameAllocator Error! tag data not exist with tag: -1"), 1u);
  TaggedFrameAllocator::ReleaseTag(again);
}

TEST(TaggedFrameAllocator, RegistryHolds511TagsAndReusesFreedOnes) {
  std::vector<u32> tags;
  for (;;) {
    u32 t = TaggedFrameAllocator::CreateTag(1);
    if (t == kNoFrameTag) break;
    tags.push_back(t);
  }
  EXPECT_EQ(TaggedFrameAllocator::GetStats().tagsInUse, kFrameTagCount);
  TaggedFrameAllocator::ReleaseTag(tags[7]);
  u32 reused = TaggedFrameAllocator::CreateTag(2);
  ASSERT_NE(reused, kNoFrameTag);
  EXPECT_EQ(reused & 511u, tags[7] & 511u);
  tags[7] = reused;
  for (u32 t : tags) TaggedFrameAllocator::ReleaseTag(t);
}

TEST(TaggedFrameAllocator, TooManyBlocksIsReported) {
  LogCapture log;
  const u32 chunks = TaggedFrameAllocator::GetStats().chunks;
  TaggedFrameAllocator::SetChunkLimitForTesting(chunks + 2);
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  int made = 0;
  while (TaggedFrameAllocator::Allocate(tag, 600 * kKB, 16, 3)) ++made;
  EXPECT_GE(made, 2);
  EXPECT_EQ(log.Count("TaggedFrameAllocator Error! Too much blocks allocated in tagged frame allocator"), 1u);
  // Releasing the tag makes the memory available again.
  TaggedFrameAllocator::ResetTag(tag);
  EXPECT_NE(TaggedFrameAllocator::Allocate(tag, 600 * kKB, 16, 3), nullptr);
  TaggedFrameAllocator::ReleaseTag(tag);
  TaggedFrameAllocator::SetChunkLimitForTesting(0);
}

TEST(TaggedFrameAllocator, LargerClassesHaveLargerBlocks) {
  u32 tag = TaggedFrameAllocator::CreateTag(8);
  // 900 KB fits one class-8 block: no chunk of its own, and a second small one shares it.
  ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 900 * kKB, 16, 0), nullptr);
  ASSERT_NE(TaggedFrameAllocator::Allocate(tag, 100 * kKB, 16, 0), nullptr);
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 1u);
  TaggedFrameAllocator::ReleaseTag(tag);
}

TEST(TaggedFrameAllocator, SlotsAllocateConcurrentlyWithoutSharing) {
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  std::vector<std::vector<u32*>> got(4);
  std::vector<std::thread> threads;
  for (i32 slot = 0; slot < 4; ++slot) {
    threads.emplace_back([&, slot] {
      for (u32 i = 0; i < 5000; ++i) {
        auto* p = static_cast<u32*>(TaggedFrameAllocator::Allocate(tag, 40, 16, slot));
        ASSERT_NE(p, nullptr);
        for (int k = 0; k < 10; ++k) p[k] = (static_cast<u32>(slot) << 24) | i;
        got[slot].push_back(p);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (i32 slot = 0; slot < 4; ++slot)
    for (u32 i = 0; i < 5000; ++i) ASSERT_EQ(got[slot][i][9], (static_cast<u32>(slot) << 24) | i);
  TaggedFrameAllocator::ReleaseTag(tag);
}

TEST(FrameContainers, VectorSetAndMapOnFrameMemory) {
  u32 tag = TaggedFrameAllocator::CreateTag(1);
  FrameAllocHandle h{16, tag};
  FrameVector<i32> set;
  for (i32 v : {5, 1, 9, 5, 3, 1, 7}) ASSERT_TRUE(FrameSetInsert(set, h, 3, v));
  EXPECT_EQ(std::vector<i32>(set.begin(), set.end()), (std::vector<i32>{1, 3, 5, 7, 9}));

  FrameMap<const void*, u32> map(h);
  int objects[4];
  for (int i : {2, 0, 3, 1, 2}) map.Insert(&objects[i], static_cast<u32>(i * 10 + (map.Find(&objects[i]) ? 1 : 0)), 3);
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(*map.Find(&objects[2]), 20u);  // the first value holds
  const void* previous = nullptr;
  for (auto& e : map) {
    EXPECT_LT(previous, e.key);
    previous = e.key;
  }
  TaggedFrameAllocator::ReleaseTag(tag);
}

}  // namespace
