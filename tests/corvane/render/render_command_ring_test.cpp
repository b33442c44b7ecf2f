// The render command ring: spans placed and found on both sides, waits for commits on both
// sides, the 2^32 wrap, and two threads streaming seeded mixed values through a small ring.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory/tracked_memory.h"
#include "render/render_command_ring.h"

using namespace corvane;

namespace {

// One value of a seeded sequence: width 4, 8 unaligned or 8 aligned.
struct Value {
  u32 kind;  // 0: 4 bytes, 1: 8 unaligned, 2: 8 aligned
  u64 bits;
};

std::vector<Value> Sequence(u32 seed, size_t n) {
  std::mt19937 rng(seed);
  std::vector<Value> out(n);
  for (Value& v : out) v = {static_cast<u32>(rng() % 3), (static_cast<u64>(rng()) << 32) | rng()};
  return out;
}

void PutValue(RenderCommandRing& r, const Value& v) {
  if (v.kind == 0)
    r.Put32(static_cast<u32>(v.bits));
  else
    r.Put64(v.bits, v.kind == 2);
}

u64 GetValue(RenderCommandRing& r, const Value& v) {
  return v.kind == 0 ? u64{r.Get32()} : r.Get64(v.kind == 2);
}

u64 Expected(const Value& v) { return v.kind == 0 ? (v.bits & 0xFFFFFFFFu) : v.bits; }

}  // namespace

TEST(RenderCommandRing, InitialStateAndStorage) {
  const u64 before = CategoryBytes(kCategoryMisc);
  {
    RenderCommandRing ring;
    EXPECT_EQ(ring.Size(), kRenderCommandRingSize);
    EXPECT_GE(CategoryBytes(kCategoryMisc), before + kRenderCommandRingSize);
    EXPECT_EQ(ring.ProducerPosition(), 0u);
    EXPECT_EQ(ring.ConsumerPosition(), 0u);
    EXPECT_FALSE(ring.HasCommittedBytes());
  }
  EXPECT_EQ(CategoryBytes(kCategoryMisc), before);
  for (u32 bad : {0u, 32u, 100u, 0xFFFFFFFFu}) EXPECT_THROW(RenderCommandRing{bad}, std::invalid_argument) << bad;
}

TEST(RenderCommandRing, SpansWrapAlignAndCommitAsBothSidesSee) {
  struct Row {
    const char* name;
    u32 warmup;  // 4-byte values put, committed, read and released first
    std::vector<Value> values;
    u32 producerAfter;  // absolute position after the commit
  } rows[] = {
      // An aligned 8-byte value after a 4-byte value leaves a gap of 4 that both sides skip.
      {"gap", 0, {{0, 1}, {2, 0x1122334455667788ull}}, 16},
      {"unaligned 8 directly after 4", 0, {{0, 1}, {1, 0x99}}, 12},
      // 60 bytes, then an 8-byte value would end at 68 > 64: it starts the next lap at 0.
      {"wrap", 12, {{0, 13}, {0, 14}, {0, 15}, {1, 0xABCDEF}}, 72},
      // An aligned value whose gap and bytes pass the lap's end moves as a whole.
      {"aligned wrap", 14, {{0, 15}, {2, 0x55}}, 72},
      // 56 bytes, then an 8-byte value ends exactly at 64 and stays in its lap.
      {"ends at the lap's end", 0, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9},
                                    {0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14}, {1, 0x77}}, 64},
  };
  for (const Row& r : rows) {
    RenderCommandRing ring(64);
    for (u32 i = 0; i < r.warmup; ++i) ring.Put32(i);
    ring.CommitWrite();
    for (u32 i = 0; i < r.warmup; ++i) ASSERT_EQ(ring.Get32(), i);
    ring.CommitRead();
    for (const Value& v : r.values) PutValue(ring, v);
    ring.CommitWrite();
    EXPECT_EQ(ring.ProducerPosition(), r.producerAfter) << r.name;
    EXPECT_TRUE(ring.HasCommittedBytes()) << r.name;
    for (const Value& v : r.values) EXPECT_EQ(GetValue(ring, v), Expected(v)) << r.name;
    EXPECT_FALSE(ring.HasCommittedBytes()) << r.name;
    ring.CommitRead();
    EXPECT_EQ(ring.ConsumerPosition(), r.producerAfter) << r.name;
  }
}

TEST(RenderCommandRing, PositionsKeepWorkingAcrossTheWrapOfTheCounters) {
  RenderCommandRing ring(64);
  ring.Reset(0xFFFFFF80u);  // two laps before 2^32
  const std::vector<Value> values = Sequence(7, 200);
  size_t got = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    PutValue(ring, values[i]);
    if (i % 3 == 2) {  // a "frame" of three values
      ring.CommitWrite();
      for (; got <= i; ++got) ASSERT_EQ(GetValue(ring, values[got]), Expected(values[got])) << got;
      ring.CommitRead();
    }
  }
  EXPECT_LT(ring.ProducerPosition(), 0x1000u);  // the counter went past 2^32
}

TEST(RenderCommandRing, TheFirstGetWaitsForTheFirstCommit) {
  RenderCommandRing ring(64);
  std::atomic<bool> got{false};
  std::thread consumer([&] {
    EXPECT_EQ(ring.Get32(), 42u);
    got.store(true);
    ring.CommitRead();
  });
  ring.Put32(42);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());  // put but not committed
  ring.CommitWrite();
  consumer.join();
  EXPECT_TRUE(got.load());
}

TEST(RenderCommandRing, AProducerAFullRingAheadWaitsForCommitRead) {
  RenderCommandRing ring(64);
  for (u32 i = 0; i < 16; ++i) ring.Put32(i);  // 64 bytes: the whole ring
  ring.CommitWrite();
  std::atomic<bool> put{false};
  std::thread producer([&] {
    ring.Put32(99);
    put.store(true);
    ring.CommitWrite();
  });
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(ring.Get32(), i);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(put.load());  // read but not released
  ring.CommitRead();
  producer.join();
  EXPECT_EQ(ring.Get32(), 99u);
}

TEST(RenderCommandRing, TwoThreadsStreamSeededMixedValuesThroughASmallRing) {
  struct Row {
    u32 size;
    u32 seed;
    size_t values;
    u32 frame;  // values per committed frame
  } rows[] = {{64, 1, 20000, 5}, {128, 2, 20000, 13}, {256, 3, 30000, 1}, {4096, 4, 50000, 97}};
  for (const Row& r : rows) {
    RenderCommandRing ring(r.size);
    const std::vector<Value> values = Sequence(r.seed, r.values);
    std::atomic<size_t> mismatches{0};
    std::thread consumer([&] {
      for (size_t i = 0; i < values.size(); ++i) {
        if (GetValue(ring, values[i]) != Expected(values[i])) mismatches.fetch_add(1);
        if (i % r.frame == r.frame - 1 || i + 1 == values.size()) ring.CommitRead();
      }
    });
    for (size_t i = 0; i < values.size(); ++i) {
      PutValue(ring, values[i]);
      if (i % r.frame == r.frame - 1 || i + 1 == values.size()) ring.CommitWrite();
    }
    consumer.join();
    EXPECT_EQ(mismatches.load(), 0u) << r.size;
    EXPECT_EQ(ring.ProducerPosition(), ring.ConsumerPosition()) << r.size;
  }
}

TEST(RenderCommandRing, ResetDropsWhatWasNotRead) {
  RenderCommandRing ring(64);
  ring.Put32(5);
  ring.CommitWrite();
  ring.Reset();
  EXPECT_FALSE(ring.HasCommittedBytes());
  ring.Put32(6);
  ring.CommitWrite();
  EXPECT_EQ(ring.Get32(), 6u);
}
