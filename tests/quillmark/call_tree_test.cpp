// The call tree's child tables and its record blocks.
#include "profiler/call_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quillmark {
namespace {

TEST(ChildTable, FindsEveryInsertedIdAndIteratesEachOnce) {
  CallTree tree;
  tree.Reset();
  CallRecord& root = *tree.root();
  // Includes 0 (the root's own id) and the largest id, and ids that collide in small tables.
  std::vector<u32> ids = {0, 0xFFFFFFFFu, 1, 2, 16, 32, 64};
  for (u32 i = 0; i < 1000; ++i) ids.push_back(i * 7919u + 100);
  // Ids that differ only in their higher bits.
  for (u32 i = 1; i < 200; ++i) {
    ids.push_back(i << 7);
    ids.push_back(i << 16);
    ids.push_back(i << 24);
  }
  std::vector<CallRecord*> records;
  for (u32 id : ids) {
    ASSERT_EQ(root.children.Find(id), nullptr);
    records.push_back(tree.AddChild(root, id, 5));
  }
  EXPECT_EQ(root.children.size(), ids.size());
  EXPECT_EQ(tree.recordCount(), ids.size() + 1);
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(root.children.Find(ids[i]), records[i]);
    EXPECT_EQ(records[i]->id, ids[i]);
    EXPECT_EQ(records[i]->parent, &root);
    EXPECT_EQ(records[i]->start, 5u);
  }
  EXPECT_EQ(root.children.Find(3), nullptr);
  std::multiset<u32> seen;
  for (u32 s = 0; s < root.children.slotCount(); ++s) {
    if (CallRecord* r = root.children.recordAt(s)) seen.insert(r->id);
  }
  EXPECT_EQ(seen, std::multiset<u32>(ids.begin(), ids.end()));
  EXPECT_LE(root.children.size() * 2, root.children.slotCount());
}

// The report lists children in slot order, so the slot a child ends in must not depend on how
// the table grows: scattered ids taken through five doublings (4 to 128 slots) end in the order
// recorded here, given by the order in which they were added.
TEST(ChildTable, GrowthKeepsTheSlotOrderOfScatteredIds) {
  CallTree tree;
  tree.Reset();
  CallRecord& root = *tree.root();
  for (u32 k = 0; k < 60; ++k) tree.AddChild(root, 1000u + k * 2654435761u, 0)->ExeCount = k;
  const std::vector<u64> expected = {16, 10, 20, 13, 9,  50, 47, 56, 35, 11, 43, 38, 18, 19, 7,  53, 52, 15, 44, 17,
                                     45, 6,  37, 29, 58, 8,  51, 27, 22, 24, 59, 46, 36, 4,  42, 25, 1,  31, 34, 54,
                                     57, 3,  28, 26, 39, 14, 49, 33, 0,  23, 21, 12, 32, 5,  40, 48, 2,  55, 30, 41};
  std::vector<u64> order;
  for (u32 s = 0; s < root.children.slotCount(); ++s) {
    if (const CallRecord* r = root.children.recordAt(s)) order.push_back(r->ExeCount);
  }
  EXPECT_EQ(root.children.slotCount(), 128u);
  EXPECT_EQ(order, expected);
}

// Enough records for many blocks, and a child table past the size taken from the OS pages.
TEST(CallTree, LargeTreesSpanBlocksAndLargeTables) {
  CallTree tree;
  tree.Reset();
  CallRecord& root = *tree.root();
  constexpr u32 kWide = 70000;
  for (u32 id = 1; id <= kWide; ++id) tree.AddChild(root, id, id)->ExeCount = id;
  CallRecord* deep = &root;
  for (u32 d = 0; d < 5000; ++d) deep = tree.AddChild(*deep, d, 0);
  EXPECT_EQ(tree.recordCount(), 1u + kWide + 5000u);
  EXPECT_GE(root.children.slotCount(), 2 * root.children.size());
  for (u32 id = 1; id <= kWide; ++id) {
    const CallRecord* r = root.children.Find(id);
    ASSERT_NE(r, nullptr) << id;
    ASSERT_EQ(r->start, id);
    ASSERT_EQ(r->ExeCount, id);
  }
  tree.ZeroNumbers();
  for (u32 id = 1; id <= kWide; id += 997) EXPECT_EQ(root.children.Find(id)->ExeCount, 0u);
  tree.Reset();
  EXPECT_EQ(tree.recordCount(), 1u);
  EXPECT_TRUE(tree.root()->children.empty());
}

// Records are named through one process-wide block directory: trees that live side by side,
// each over several blocks, keep their own records, and freeing one leaves the other whole.
TEST(CallTree, TreesSideBySideKeepTheirOwnRecords) {
  constexpr u32 kPerTree = 2 * kRecordsPerBlock + 100;
  CallTree a, b;
  a.Reset();
  b.Reset();
  for (u32 id = 1; id <= kPerTree; ++id) {
    a.AddChild(*a.root(), id, 1)->ExeCount = id;
    b.AddChild(*b.root(), id, 2)->ExeCount = id + 7;
  }
  auto check = [](const CallTree& tree, u64 start, u64 extra) {
    for (u32 id = 1; id <= kPerTree; ++id) {
      const CallRecord* r = tree.root()->children.Find(id);
      ASSERT_NE(r, nullptr) << id;
      ASSERT_EQ(r->start, start);
      ASSERT_EQ(r->ExeCount, id + extra);
      ASSERT_EQ(r->parent, tree.root());
    }
  };
  check(a, 1, 0);
  check(b, 2, 7);
  a.Clear();
  CallTree c;  // takes the block numbers a gave back
  c.Reset();
  for (u32 id = 1; id <= kPerTree; ++id) c.AddChild(*c.root(), id, 3)->ExeCount = id + 9;
  check(b, 2, 7);
  check(c, 3, 9);
}

TEST(CallTree, ZeroingReachesEveryRecordAndKeepsThem) {
  CallTree tree;
  tree.Reset();
  CallRecord* r = tree.root();
  for (u32 i = 0; i < 1000; ++i) {
    r = tree.AddChild(*r, i, 0);
    r->ExeCount = 3;
    r->AccTime = 1.5;
  }
  tree.root()->ExeCount = 9;
  tree.ZeroNumbers();
  EXPECT_EQ(tree.recordCount(), 1001u);
  for (CallRecord* x = r; x; x = x->parent) {
    EXPECT_EQ(x->ExeCount, 0u);
    EXPECT_EQ(x->AccTime, 0.0);
  }
  tree.Clear();
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.recordCount(), 0u);
}

}  // namespace
}  // namespace quillmark
