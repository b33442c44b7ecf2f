// Animation sets, the fixed pool, animation fixups with their budget, packages and levels of
// detail.
#include "export/src/asset_tables.h"
#include "export/src/fixed_pool.h"
#include "tests/corvane/manager/manager_test_util.h"

namespace managertest {
namespace {

using corvane::FixedPool;
using corvane::KinetManager;
using corvane::KinetNetworkDef;

constexpr u32 kKB = 1024;
constexpr u32 kMB = 1024 * 1024;

struct PoolRow {
  u32 size;
  // Index of the row expected to serve the request.
  i32 row;  // -1: no block
};

// A request takes the first row whose block is large enough and is charged the whole block. 100
// bytes count as 128 KB in row 0, and 128 KB + 1 moves to row 1 and counts as 256 KB. Below 64
// bytes and above 1 MB the pool gives nothing, and the caller has to use other memory.
TEST(FixedPoolRows, FirstRowThatHoldsTheSizeAndNoOther) {
  KNP::Memory::init();
  // The switch has to be on before Init; with it off Init builds no pool, as the end of this test
  // shows.
  corvane::SetFixedPoolEnabled(true);
  const PoolRow rows[] = {{63, -1},       {64, 0},          {100, 0},    {128 * kKB, 0}, {128 * kKB + 1, 1},
                          {256 * kKB, 1}, {512 * kKB - 1, 2}, {kMB, 3}, {kMB + 1, -1},   {2 * kMB, -1}};
  for (const PoolRow& r : rows) {
    // A new pool for each row, so the sizes counted below come from one allocation.
    FixedPool pool;
    pool.Init();
    ASSERT_TRUE(pool.IsBuilt());
    void* p = pool.Allocate(r.size);
    SCOPED_TRACE(r.size);
    EXPECT_EQ(p != nullptr, r.row >= 0);
    for (u32 row = 0; row < FixedPool::kRows; ++row) {
      // The serving row shows one full block and the other rows 0. With an expected row of -1
      // every row must show 0.
      const u32 expected = static_cast<i32>(row) == r.row ? FixedPool::kRowSpecs[row].blockKB * kKB : 0;
      EXPECT_EQ(pool.AllocatedSize(row), expected);
    }
    if (p) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      // Free tells by its result whether the address belonged to the pool, so a caller can pass on
      // a block that came from elsewhere.
      EXPECT_TRUE(pool.Free(p));
      EXPECT_EQ(pool.AllocatedSize(static_cast<u32>(r.row)), 0u);
    }
  }
  FixedPool pool;
  pool.Init();
  // An address on the stack stands for a block of some other allocator: Free must refuse it and
  // leave the counts alone.
  int outside = 0;
  EXPECT_FALSE(pool.Free(&outside));
  EXPECT_EQ(pool.AllocatedSize(4), 0u);
  corvane::SetFixedPoolEnabled(false);
  EXPECT_EQ(pool.Allocate(100), nullptr);  // the switch is read by every allocation
  FixedPool off;
  off.Init();
  EXPECT_FALSE(off.IsBuilt());
}

// When a row is used up, its requests fail instead of moving to larger blocks. Small sets can
// therefore never eat up the blocks that large ones need.
TEST(FixedPoolRows, AnExhaustedRowBorrowsFromNoOtherAndFreedBlocksComeBack) {
  KNP::Memory::init();
  corvane::SetFixedPoolEnabled(true);
  FixedPool pool;
  pool.Init();
  std::vector<void*> blocks;
  for (int i = 0; i < 32; ++i) blocks.push_back(pool.Allocate(100));
  for (void* p : blocks) ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool.Allocate(100), nullptr);  // the 33rd, with rows 1 to 3 all free
  EXPECT_EQ(pool.BlocksInUse(1), 0u);
  // 32 blocks of 128 KB, 4 MB in all, although only 32 times 100 bytes were asked for.
  EXPECT_EQ(pool.AllocatedSize(0), 32 * 128 * kKB);
  EXPECT_TRUE(pool.Free(blocks[5]));
  // Block 5 is the one free block of the row, so the next allocation must return that very
  // address. 64 bytes is the smallest size the pool serves.
  EXPECT_EQ(pool.Allocate(64), blocks[5]);
  // The switch is global and would otherwise stay on for the tests that follow.
  corvane::SetFixedPoolEnabled(false);
}

struct PasRow {
  const char* name;
  std::vector<u8> bytes;
  u32 entries;
};

// Builds a table from whole words in the machine's own byte order, which is how the parser reads
// them.
std::vector<u8> Words(std::initializer_list<u32> words) {
  std::vector<u8> out(words.size() * 4);
  u32 i = 0;
  for (u32 w : words) std::memcpy(out.data() + 4 * i++, &w, 4);
  return out;
}

TEST(PasReader, HostileSetsParseWithoutReadingPastTheirEnd) {
  ks::SetDesc two;
  two.id = 9;
  // Two animations of 20 and 8 bytes. Taking 5 bytes off the end cuts into the words of the second
  // one and leaves the first whole.
  two.anims = {{1, std::vector<u8>(20, 1)}, {2, std::vector<u8>(8, 2)}};
  std::vector<u8> cut = ks::Pas(two);
  cut.resize(cut.size() - 5);
  // A set starts with four words, the id first and the entry count last, and each entry has four
  // more, the animation id first and its word count last. In the row with count 1000 one entry
  // follows, so 1 is parsed. With a word count of 0xFFFFFFFF the entry still counts, but its bytes
  // are limited to those present. The cut set likewise keeps its second entry.
  const PasRow rows[] = {
      {"empty", {}, 0},
      {"three bytes", {1, 2, 3}, 0},
      {"header cut", Words({9, 1, 2}), 0},
      {"count without entries", Words({9, 1, 2, 1000}), 0},
      {"count past the entries", Words({9, 1, 2, 1000, 5, 0, 0, 1, 42}), 1},
      {"word count past the end", Words({9, 1, 2, 1, 5, 0, 0, 0xFFFFFFFF, 42, 43}), 1},
      {"second entry cut", cut, 2},
      {"whole", ks::Pas(two), 2},
  };
  for (const PasRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A heap copy of exactly its size, so that the sanitizer sees a read past it.
    std::unique_ptr<u8[]> copy(new u8[row.bytes.size() + 1]);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!row.bytes.empty()) std::memcpy(copy.get(), row.bytes.data(), row.bytes.size());
    corvane::PasInfo info;
    corvane::ParsePas(copy.get(), static_cast<u32>(row.bytes.size()), info);
    EXPECT_EQ(info.entries.size(), row.entries);
    for (const corvane::PasAnimEntry& e : info.entries) {
      // Start and end of each entry have to lie within the set, whatever the counts in it claim.
      EXPECT_GE(e.words, copy.get());
      EXPECT_LE(e.words + e.byteCount, copy.get() + row.bytes.size());
    }
  }
  corvane::PasInfo whole;
  const std::vector<u8> bytes = ks::Pas(two);
  corvane::ParsePas(bytes.data(), static_cast<u32>(bytes.size()), whole);
  EXPECT_EQ(whole.id, 9u);
  ASSERT_EQ(whole.entries.size(), 2u);
  EXPECT_EQ(whole.entries[1].animationId, 2u);
  EXPECT_EQ(whole.entries[1].byteCount, 8u);
  // The entries point into the bytes that were parsed and hold no copy, so those bytes have to
  // outlive the PasInfo.
  EXPECT_EQ(whole.entries[1].words, bytes.data() + ks::PasWordOffsets(two)[1]);
}

ks::SetDesc Set(u32 id, std::vector<ks::AnimDesc> anims) {
  ks::SetDesc s;
  s.id = id;
  s.anims = std::move(anims);
  return s;
}

class AnimSets : public ManagerFixture {
 protected:
  // Gives the set a reference the way a loader does: a dependency table maps the key of the name
  // and animation set 0 to the set id, and the query for that name then counts the reference.
  // Without this step LoadSet keeps nothing.
  void ReferenceSet(const std::string& name, u32 setId) {
    const std::vector<u8> table = ks::DependencyTable({{ks::DependsKey(name, 0), {{setId, 0, 0}}}});
    M().ReloadConfig(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));
    u32 newIds[1], allIds[1], refs = 0, counts[2];
    // The output arrays have room for one id, which matches the limit of 1 passed in and the
    // single set listed in the table.
    M().GetDependsAndIncRefForLoadingAsync(name.c_str(), 0, 1, newIds, allIds, &refs, counts);
  }
  u32 LoadSet(u32 setId, const std::vector<u8>& bytes) {
    return M().LoadPAS(setId, bytes.data(), static_cast<u32>(bytes.size()));
  }
};

TEST_F(AnimSets, OnlyReferencedSetsAreCopiedAndReleasingGivesTheBytesBack) {
  const std::vector<u8> set = ks::Pas(Set(7, {{1, std::vector<u8>(64, 1)}}));
  // The load answers 0 whether or not the set was kept, so the result alone does not tell;
  // IsPasLoaded does.
  EXPECT_EQ(LoadSet(7, set), 0u);
  EXPECT_FALSE(M().IsPasLoaded(7));
  const i64 total = Total();
  ReferenceSet("S", 7);
  EXPECT_EQ(LoadSet(7, set), 0u);
  EXPECT_TRUE(M().IsPasLoaded(7));
  EXPECT_EQ(M().FindPas(7)->fromPool, 0u);  // the pool is off
  EXPECT_GT(Total(), total);
  M().ReleasePendingNetwork("S", 0, 0);  // drops the reference; the definition is not loaded
  // The entry can still be found after the last reference is gone, with its count at 0.
  EXPECT_EQ(M().FindPas(7)->refCount, 0);
}

TEST_F(AnimSets, WithThePoolOnSmallSetsTakeBlocksAndTheThirtyThirdGoesToGeneralMemory) {
  // The manager is destroyed and created again with the switch on, because its pool is built
  // according to the switch.
  KinetManager::Destroy();
  corvane::SetFixedPoolEnabled(true);
  ASSERT_NE(KinetManager::Create(), nullptr);
  for (u32 id = 1; id <= 33; ++id) {
    char name[16];
    std::snprintf(name, sizeof(name), "S%u", id);
    ReferenceSet(name, id);
    LoadSet(id, ks::Pas(Set(id, {{1, std::vector<u8>(84, 1)}})));
    ASSERT_TRUE(M().IsPasLoaded(id));
    // Each set is far below 128 KB and takes a whole block of row 0. The 32 blocks go to ids 1 to
    // 32; set 33 still loads, but from general memory, with fromPool 0.
    EXPECT_EQ(M().FindPas(id)->fromPool, id <= 32 ? 1u : 0u) << id;
  }
  EXPECT_EQ(M().Pool().AllocatedSize(0), 32 * 128 * kKB);
  EXPECT_EQ(M().Pool().BlocksInUse(1), 0u);
  ReferenceSet("Big", 100);
  // 2 MB is more than the largest block, so this set never fits the pool, however many blocks are
  // free.
  LoadSet(100, ks::Pas(Set(100, {{1, std::vector<u8>(2 * kMB, 1)}})));
  EXPECT_EQ(M().FindPas(100)->fromPool, 0u);
  // The manager goes first, while the switch still matches the pool it owns, and a new one is made
  // so that the fixture finds a manager without a pool when it cleans up.
  KinetManager::Destroy();
  corvane::SetFixedPoolEnabled(false);
  ASSERT_NE(KinetManager::Create(), nullptr);
}

class Fixups : public AnimSets {
 protected:
  // A definition "Hero" of n animation nodes (animations 1000..), the set it depends on by
  // default (the hash of its name) loaded with the given animations, and one pending id.
  void Prepare(u32 numNodes, const std::vector<ks::AnimDesc>& anims, u32 headerId = 0) {
    defId = Load("Hero", SimpleBundle(0x200, numNodes));
    ASSERT_NE(defId, 0u);
    def = M().FindNetworkDef(defId);
    // The pending id is what the fixup queue, the readiness query and the release work with; defId
    // names the definition itself.
    pending = M().GetPendingNetworkId("Hero", 0, 0);
    i32 ids[1] = {};
    // The reference has to come before LoadSet below, since a set without one is not copied.
    ASSERT_EQ(M().IncRefDepends(defId, 0, ids, 1), 1u);
    setId = static_cast<u32>(ids[0]);
    EXPECT_EQ(setId, ks::Fnv1("Hero"));
    ks::SetDesc s;
    // The set is loaded under setId in any case; headerId only changes the id written inside its
    // bytes, for the test that lets the two differ.
    s.id = headerId ? headerId : setId;
    s.anims = anims;
    LoadSet(setId, ks::Pas(s));
    ASSERT_TRUE(M().IsPasLoaded(setId));
  }
  // Ids run from 1000, so animation 1000 + i belongs to node i + 1. The default of 48 bytes is a
  // multiple of 16, which keeps the words of every entry aligned in the copy.
  static std::vector<ks::AnimDesc> Anims(u32 n, u32 bytes = 48) {
    std::vector<ks::AnimDesc> out;
    for (u32 i = 0; i < n; ++i) out.push_back({1000 + i, ks::AnimBlock(kTestFormat, bytes)});
    return out;
  }
  // The address is good only as long as the set stays loaded; releasing the last reference frees
  // the copy.
  const u8* SetCopy() const { return static_cast<const u8*>(M_const().FindPas(setId)->data); }
  const KinetManager& M_const() const { return *KinetManager::Instance(); }

  u32 defId = 0;
  u32 setId = 0;
  i32 pending = 0;
  KinetNetworkDef* def = nullptr;
};

// The budget is 256 animations a frame and 300 are waiting: the first call binds 256 and the
// definition stays in the queue, the second binds the other 44 and takes it out. Only then is the
// network ready, so a caller must not start it after the first call.
TEST_F(Fixups, TheBudgetSplitsThreeHundredAnimationsInto256And44) {
  Prepare(300, Anims(300));
  EXPECT_EQ(M().MaxAssetsLocatePerFrame(), 256u);
  EXPECT_EQ(M().IsNetworkReady(pending), 0u);
  M().EnqueuePendingNetworkToFixupAnimations(pending);
  EXPECT_EQ(M().FixupAnimationsPerFrame(), 256u);
  EXPECT_EQ(M().FixupQueueLength(), 1u);
  EXPECT_EQ(M().IsNetworkReady(pending), 0u);
  EXPECT_EQ(M().FixupAnimationsPerFrame(), 44u);
  EXPECT_EQ(M().FixupQueueLength(), 0u);
  EXPECT_EQ(M().IsNetworkReady(pending), 1u);
  EXPECT_EQ(M().FixupAnimationsPerFrame(), 0u);
  // Every node took its animation, located once, inside the set's copy.
  for (u32 node : {1u, 256u, 257u, 300u}) {
    // The sampled nodes are the first, the last and the two around the limit of 256, where an
    // animation could be skipped or taken twice when the work resumes.
    const u8* anim = static_cast<const u8*>(SourceOf(def, node)->m_anim);
    ASSERT_NE(anim, nullptr) << node;
    // Byte 25 is the located flag and byte 28 carries the mark left by the test format's locate.
    EXPECT_EQ(anim[25], 1);
    EXPECT_EQ(anim[28], kLocatedMark);
    EXPECT_GE(anim, SetCopy());
  }
  // Done: a second fixup of the anim set answers 0.
  EXPECT_EQ(M().FixupAnimations(defId, 0, 0xFFFFFFFFu), 0u);
}

TEST_F(Fixups, WordsThatAreNotSixteenAlignedAreCopiedFirst) {
  // The first animation's words start at 32 of the copy; 36 bytes put the second's at 84. The
  // set's own header names another id than the one it is loaded under.
  const i64 before = Total();
  Prepare(2, {{1000, ks::AnimBlock(kTestFormat, 36)}, {1001, ks::AnimBlock(kTestFormat, 48)}}, 0x1234);
  // Both animations are bound although the header names id 0x1234: the set is looked up by the id
  // it was loaded under.
  EXPECT_EQ(M().FixupAnimations(defId, 0, 0xFFFFFFFFu), 2u);
  const u8* first = static_cast<const u8*>(SourceOf(def, 1)->m_anim);
  const u8* second = static_cast<const u8*>(SourceOf(def, 2)->m_anim);
  // The first words are at 32, a multiple of 16, and are used in place inside the copy.
  EXPECT_EQ(first, SetCopy() + 32);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 16, 0u);
  // 32 + 36 bytes of words + 16 of the next entry's header = 84, which is 4 past a multiple of 16.
  // The second animation is therefore moved to a block of its own outside the set's copy.
  EXPECT_TRUE(second < SetCopy() || second >= SetCopy() + M().FindPas(setId)->size);
  EXPECT_EQ(second[28], kLocatedMark);
  // One name reference for the one release that follows, which gives up both the pending id and
  // the name.
  M().IncRefNetworkName("Hero");
  M().ReleasePendingNetwork("Hero", 0, pending);
  EXPECT_FALSE(M().IsPasLoaded(setId));
  EXPECT_EQ(M().GetNetworkDef("Hero"), 0u);
  // The separate block of the second animation must be freed along with the set; a leak of it
  // would show in this total.
  EXPECT_EQ(Total(), before);
}

struct BindRow {
  const char* name;
  std::vector<u8> block;
};

TEST_F(Fixups, AnimationsThatCannotBeLocatedAreNotBound) {
  // These two have a registered format and a valid size and differ in the step that refuses them:
  // the check before locating, or the locate itself.
  std::vector<u8> refusedByCheck = ks::AnimBlock(kTestFormat, 48, kRefusedByCheck);
  std::vector<u8> refusedByLocate = ks::AnimBlock(kTestFormat, 48, kRefusedByLocate);
  const BindRow rows[] = {
      {"shorter than the bytes read", std::vector<u8>(20, 0)},
      {"unregistered format", ks::AnimBlock(kUnregisteredFormat, 48)},
      {"refused by the check", refusedByCheck},
      {"refused by the locate", refusedByLocate},
  };
  for (const BindRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new manager for each row, so that no definition, set or bound animation of the row before
    // is left to bind instead.
    KinetManager::Destroy();
    ASSERT_NE(KinetManager::Create(), nullptr);
    Prepare(1, {{1000, row.block}});
    // Messages from Prepare are dropped, so the count below belongs to the fixup.
    debug.clear();
    EXPECT_EQ(M().FixupAnimations(defId, 0, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(SourceOf(def, 1)->m_anim, nullptr);
    // The 20-byte block ends before byte 25, so it has no flag to look at.
    if (row.block.size() > 25) {
      EXPECT_EQ(SetCopy()[32 + 25], 0);  // the located flag stays clear
    }
    // The id is printed in hexadecimal: 1000 is 000003e8.
    EXPECT_EQ(debug.count("Error: Can't find animSource: 000003e8 in Hero, animSetId = 0, nodeId = 1."), 1u);
  }
  // With a located animation in the definition, a node whose own one fails takes it instead.
  KinetManager::Destroy();
  ASSERT_NE(KinetManager::Create(), nullptr);
  Prepare(2, {{1000, ks::AnimBlock(kTestFormat, 48)}, {1001, refusedByLocate}});
  // The answer counts node 1 alone. Node 2 ends up with an animation as well, but a borrowed one
  // is not counted as a fixup.
  EXPECT_EQ(M().FixupAnimations(defId, 0, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(SourceOf(def, 2)->m_anim, SourceOf(def, 1)->m_anim);
}

TEST_F(Fixups, UnknownDefinitionsAnimSetsAndSetsAreErrors) {
  Prepare(1, Anims(1));
  EXPECT_EQ(M().FixupAnimations(99, 0, 0xFFFFFFFFu), KinetManager::kFailed);
  // The definition has one animation set, so index 0 is the only valid one and 1 is already past
  // the end.
  EXPECT_EQ(M().FixupAnimations(defId, 1, 0xFFFFFFFFu), KinetManager::kFailed);
  EXPECT_EQ(debug.count("animSetId 1 is exceed the netdef->numAnimSets 1"), 1u);
  const u32 ids[] = {0xABCD};
  // The definition now depends on a set that nobody has referenced, so no record of it exists and
  // the first message applies.
  M().UpdateDepends(defId, 0, ids, 1);
  EXPECT_EQ(M().FixupAnimations(defId, 0, 0xFFFFFFFFu), KinetManager::kFailed);
  EXPECT_EQ(debug.count("Error! Can't find 0000abcd in msAllPasFiles"), 1u);
  i32 out[1];
  // Taking the reference creates the record but loads no bytes, which turns the error into the
  // second message, not loaded yet.
  M().IncRefDepends(defId, 0, out, 1);
  EXPECT_EQ(M().FixupAnimations(defId, 0, 0xFFFFFFFFu), KinetManager::kFailed);
  EXPECT_EQ(debug.count("Error! 0000abcd in not loaded yet, or has been destroyed"), 1u);
  EXPECT_EQ(SourceOf(def, 1)->m_anim, nullptr);
}

TEST_F(Fixups, ReleasingTheLastReferenceUnbindsTheSetAndFreesItsCopy) {
  Prepare(1, Anims(1));
  // A second pending id for the same definition, with its own reference to the set, so the count
  // is 2 and one release must not unbind anything.
  const i32 second = M().GetPendingNetworkId("Hero", 0, 0);
  i32 ids[1];
  M().IncRefDepends(defId, 0, ids, 1);
  EXPECT_EQ(M().FindPas(setId)->refCount, 2);
  EXPECT_EQ(M().FixupAnimations(defId, 0, 0xFFFFFFFFu), 1u);
  // Two name references, one for each of the two releases below.
  M().IncRefNetworkName("Hero");
  M().IncRefNetworkName("Hero");
  M().ReleasePendingNetwork("Hero", 0, pending);
  EXPECT_TRUE(M().IsPasLoaded(setId));
  // With one reference left the set stays loaded and bound. Unbinding now would take the
  // animations from the network that still uses them.
  EXPECT_TRUE(def->IsAnimSetFixedUp(0));
  M().ReleasePendingNetwork("Hero", 0, second);
  // The last id took the definition with it; the set's copy is gone.
  EXPECT_EQ(M().GetNetworkDef("Hero"), 0u);
  EXPECT_FALSE(M().IsPasLoaded(setId));
}

TEST_F(Fixups, PackagesAreKeptOnlyWhenReferencedAndReportedOnceWhenUnused) {
  // Two nodes but one animation, 1000 for node 1. Node 2 finds nothing of its own in the set and
  // is left for the package.
  Prepare(2, Anims(1));
  // The key made from the name and the numbers 1, 2, 3 leads to packages 77 and 78; the query
  // further down has to use the same four values.
  const std::vector<u8> deps = ks::DependencyTable({{ks::PapQueryKey("Hero", 1, 2, 3), {{77, 0, 0}, {78, 0, 0}}}});
  M().ReloadPapDepends(reinterpret_cast<const u32*>(deps.data()), static_cast<u32>(deps.size()));
  // Says which nodes a package feeds: package 77 supplies node 2 of Hero in animation set 0.
  const std::vector<u8> table = ks::PapTable({{"Hero", 0, {{77, {2}}}}});
  M().ReloadPapTable(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));
  const std::vector<u8> package = ks::AnimBlock(kTestFormat, 64);
  // The package is used where it lies and not copied, so the buffer is aligned to 16 here and has
  // to stay valid until the package has been reported as unused.
  alignas(16) u8 packageMemory[64];
  std::memcpy(packageMemory, package.data(), sizeof(packageMemory));

  EXPECT_EQ(M().LoadPAP(77, packageMemory, sizeof(packageMemory)), 0u);
  EXPECT_EQ(M().FindPap(77), nullptr);  // nobody references it: nothing kept
  i32 out[4] = {};
  // The query answers with the key and adds a reference to each package it lists. That reference
  // is why the same LoadPAP call now keeps the package.
  EXPECT_EQ(M().GetPapAssetIdAndIncRef("Hero", 1, 2, 3, out, 4), ks::PapQueryKey("Hero", 1, 2, 3));
  EXPECT_EQ(out[0], 77);
  EXPECT_EQ(out[1], 78);
  EXPECT_EQ(M().LoadPAP(77, packageMemory, sizeof(packageMemory)), 0u);
  EXPECT_EQ(M().FindPap(77)->data, packageMemory);
  EXPECT_EQ(M().FixupPap(), 0u);
  EXPECT_EQ(SourceOf(def, 2)->m_anim, packageMemory);
  // Locating writes into the caller's buffer, so a package cannot be loaded from read-only memory.
  EXPECT_EQ(packageMemory[28], kLocatedMark);

  // Marking alone unloads nothing. The next UpdatePAPState takes the animation from the node,
  // drops the record and reports the id, and from then on the caller may release the buffer.
  M().MarkUnloadPAP(77);
  u32 unused[4] = {};
  EXPECT_EQ(M().UpdatePAPState(unused, 4), 1u);
  EXPECT_EQ(unused[0], 77u);
  EXPECT_EQ(SourceOf(def, 2)->m_anim, nullptr);
  EXPECT_EQ(M().FindPap(77), nullptr);
  // The id is reported a single time, so a caller that misses it does not get it again.
  EXPECT_EQ(M().UpdatePAPState(unused, 4), 0u);

  // A package nobody referenced, marked for unloading, is reported once all the same.
  M().MarkUnloadPAP(90);
  EXPECT_EQ(M().UpdatePAPState(unused, 4), 1u);
  EXPECT_EQ(unused[0], 90u);
  EXPECT_EQ(M().FindPap(90), nullptr);
  EXPECT_EQ(M().UpdatePAPState(unused, 4), 0u);
}

struct ExpiryRow {
  f32 left;
  // The step that follows once the time left has been brought to the value of left.
  f32 dt;
  bool expires;
};

TEST_F(AnimSets, LevelsOfDetailExpireBelowZeroAndAreCopiedOnce) {
  // Expiry needs a time strictly below zero: 0.5 - 0.5 leaves 0 and the asset stays, 0.5 - 0.6 is
  // negative and it goes. A step of 0 at 0 left changes nothing.
  const ExpiryRow rows[] = {{0.5f, 0.5f, false}, {0.5f, 0.6f, true}, {0.0f, 0.0f, false}, {0.0f, 0.01f, true}};
  const std::vector<u8> asset(100, 3);
  for (const ExpiryRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.left << " left, dt " << r.dt);
    const i64 total = Total();
    ASSERT_EQ(M().LoadAnimLoD(5, asset.data(), 100), 0u);
    const i64 loaded = Total();
    EXPECT_GT(loaded, total);
    EXPECT_EQ(M().LoadAnimLoD(5, asset.data(), 100), 0u);
    EXPECT_EQ(Total(), loaded);  // the second load only restores the time to live
    // A fresh load has the full kAnimLoDSeconds, so a step of that minus left leaves exactly the
    // time the row asks for.
    M().AfterUpdate(KinetManager::kAnimLoDSeconds - r.left);
    EXPECT_FLOAT_EQ(M().AnimLoDTtl(5), r.left);
    M().AfterUpdate(r.dt);
    EXPECT_EQ(M().IsAnimLoDLoaded(5), !r.expires);
    if (!r.expires) {
      // The release takes effect in the next AfterUpdate; a small positive step is enough to
      // remove the asset, so the total can be compared for the rows that did not expire too.
      M().ReleaseAllAnimLoD();
      M().AfterUpdate(0.001f);
    }
    EXPECT_FALSE(M().IsAnimLoDLoaded(5));
    EXPECT_EQ(Total(), total);
  }
  // A null asset fails even with a size given, and the message names the id in hexadecimal.
  EXPECT_EQ(M().LoadAnimLoD(6, nullptr, 10), KinetManager::kFailed);
  EXPECT_EQ(debug.count("ERROR! Load a NULL asset! This will lead crash. assetId = 00000006"), 1u);
}

}  // namespace
}  // namespace managertest

namespace managertest {
namespace {

// Accepts whatever it is given, so a refusal in the test below has to come from the registry's own
// rules.
bool AcceptAll(const void*, u64) { return true; }

TEST(FormatChecks, RegisteredBesideTheFormatEntries) {
  ASSERT_TRUE(KR::initialiseRuntime());
  const u8 block[48] = {};
  // A format without a check binds nothing.
  EXPECT_EQ(KR::findAnimationFormatCheck(0x42), nullptr);
  // The same block is refused now and accepted once a check is registered: without a check a
  // format counts as not acceptable.
  EXPECT_FALSE(KR::checkAnimationBlock(0x42, block, sizeof(block)));
  EXPECT_FALSE(KR::registerAnimationFormatCheck(0x42, nullptr));
  EXPECT_TRUE(KR::registerAnimationFormatCheck(0x42, AcceptAll));
  EXPECT_TRUE(KR::checkAnimationBlock(0x42, block, sizeof(block)));
  // Null is refused before the format's check is asked, since AcceptAll would have said yes.
  EXPECT_FALSE(KR::checkAnimationBlock(0x42, nullptr, 48));
  // Appending an entry: a type byte already registered is refused, as is a missing check.
  KR::Manager& m = KR::Manager::getInstance();
  // The number is compared relative to this start value, because the runtime brings formats of its
  // own.
  const u32 formats = m.getNumAnimationFormats();
  KR::AnimationFormatEntry e{};
  // Borrows the type byte of a format that is already there to provoke the duplicate.
  e.formatType = m.getAnimationFormatAt(0).formatType;
  EXPECT_FALSE(KR::registerAnimationFormat(e, AcceptAll));
  e.formatType = 0x43;
  EXPECT_FALSE(KR::registerAnimationFormat(e, nullptr));
  EXPECT_TRUE(KR::registerAnimationFormat(e, AcceptAll));
  // Only the one accepted entry counts; the two refused calls before it must not have left a
  // half-made entry behind.
  EXPECT_EQ(m.getNumAnimationFormats(), formats + 1);
  EXPECT_NE(m.findAnimationFormat(0x43), nullptr);
  // 0x43 is now taken, so the very call that succeeded before has to fail.
  EXPECT_FALSE(KR::registerAnimationFormat(e, AcceptAll));
}

}  // namespace
}  // namespace managertest
