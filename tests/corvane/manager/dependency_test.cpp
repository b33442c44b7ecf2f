// Dependency configuration: the tables' reader, references per animation set and package, the
// caps on the caller's lists, and hostile tables.
#include "export/src/asset_tables.h"
#include "tests/corvane/manager/manager_test_util.h"

namespace managertest {
namespace {

using corvane::KinetManager;

class Depends : public ManagerFixture {
 protected:
  void Config(const std::vector<ks::DependencyEntry>& entries) {
    const std::vector<u8> t = ks::DependencyTable(entries);
    EXPECT_EQ(M().ReloadConfig(reinterpret_cast<const u32*>(t.data()), static_cast<u32>(t.size())), 0u);
  }
  i32 RefCount(u32 setId) {
    const KinetManager::PasRecord* r = M().FindPas(setId);
    return r ? r->refCount : -1;
  }
};

TEST_F(Depends, ADefinitionWithoutConfigurationDependsOnTheSetNamedByItsHash) {
  const u32 def = Load("Hero", SimpleBundle());
  i32 out[3] = {5, 5, 5};
  EXPECT_EQ(M().IncRefDepends(def, 0, out, 2), 1u);
  EXPECT_EQ(static_cast<u32>(out[0]), ks::Fnv1("Hero"));
  EXPECT_EQ(out[1], 0);  // cleared over max
  EXPECT_EQ(out[2], 5);  // beyond max: untouched
  EXPECT_EQ(M().IncRefDepends(def, 0, out, 2), 1u);
  EXPECT_EQ(RefCount(ks::Fnv1("Hero")), 2);
  // Unknown definitions and anim sets change nothing.
  EXPECT_EQ(M().IncRefDepends(99, 0, out, 2), KinetManager::kFailed);
  EXPECT_EQ(M().IncRefDepends(def, 1, out, 2), KinetManager::kFailed);
  const u32 ids[] = {4, 5};
  EXPECT_EQ(M().UpdateDepends(99, 0, ids, 2), KinetManager::kFailed);
  EXPECT_EQ(RefCount(ks::Fnv1("Hero")), 2);
}

TEST_F(Depends, ConfigurationReplacesTheListsItNamesAndUpdateDependsReplacesOne) {
  const u32 def = Load("Hero", SimpleBundle());
  Config({{ks::DependsKey("Hero", 0), {{11, 1, 2}, {12, 3, 4}}}, {ks::DependsKey("Other", 0), {{13, 0, 0}}}});
  ASSERT_NE(M().Depends(ks::DependsKey("Hero", 0)), nullptr);
  EXPECT_EQ(M().Depends(ks::DependsKey("Hero", 0))->size(), 2u);
  EXPECT_EQ((*M().Depends(ks::DependsKey("Hero", 0)))[1].word2, 4u);
  Config({{ks::DependsKey("Hero", 0), {{14, 0, 0}}}});
  EXPECT_EQ(M().Depends(ks::DependsKey("Hero", 0))->size(), 1u);
  EXPECT_EQ(M().Depends(ks::DependsKey("Other", 0))->size(), 1u);  // not named: kept
  const u32 ids[] = {21, 0, 22};
  EXPECT_EQ(M().UpdateDepends(def, 0, ids, 3), 0u);
  i32 out[4] = {};
  // Id 0 is referenced but never listed.
  EXPECT_EQ(M().IncRefDepends(def, 0, out, 4), 2u);
  EXPECT_EQ(out[0], 21);
  EXPECT_EQ(out[1], 22);
  EXPECT_EQ(RefCount(0), 1);
}

TEST_F(Depends, LoadingAsyncTakesEveryReferenceButWritesAtMostMaxIds) {
  Config({{ks::DependsKey("Hero", 2), {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}}});
  u32 newIds[4] = {9, 9, 9, 9}, allIds[4] = {9, 9, 9, 9}, refs = 0, counts[2] = {};
  M().GetDependsAndIncRefForLoadingAsync("Hero", 2, 2, newIds, allIds, &refs, counts);
  EXPECT_EQ(refs, 1u);
  EXPECT_EQ(newIds[0], 1u);
  EXPECT_EQ(newIds[1], 2u);
  EXPECT_EQ(newIds[2], 9u);
  EXPECT_EQ(allIds[1], 2u);
  EXPECT_EQ(allIds[2], 9u);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], 2u);
  for (u32 id = 1; id <= 5; ++id) EXPECT_EQ(RefCount(id), 1) << id;
  // A second caller: nothing is new.
  M().GetDependsAndIncRefForLoadingAsync("Hero", 2, 4, newIds, allIds, &refs, counts);
  EXPECT_EQ(refs, 2u);
  EXPECT_EQ(counts[0], 0u);
  EXPECT_EQ(counts[1], 4u);
  EXPECT_EQ(newIds[0], 0u);
  // Releasing the pending id of a name that is not loaded drops those references again.
  M().ReleasePendingNetwork("Hero", 2, 0);
  EXPECT_EQ(RefCount(3), 1);
}

TEST_F(Depends, PackageQueries) {
  const std::vector<u8> t = ks::DependencyTable({{ks::PapQueryKey("Hero", 1, 2, -3), {{70, 0, 0}, {71, 0, 0}}}});
  M().ReloadPapDepends(reinterpret_cast<const u32*>(t.data()), static_cast<u32>(t.size()));
  i32 out[1] = {};
  EXPECT_EQ(M().GetPapAssetIdAndIncRef("Hero", 1, 2, -3, out, 1), ks::PapQueryKey("Hero", 1, 2, -3));
  EXPECT_EQ(out[0], 70);
  EXPECT_EQ(M().FindPap(71)->refCount, 1);  // referenced, though not listed
  out[0] = 0;
  EXPECT_EQ(M().GetPapAssetIdAndIncRef("Hero", 1, 2, -3, out, 1), ks::PapQueryKey("Hero", 1, 2, -3));
  EXPECT_EQ(out[0], 0);  // no count became 1
  EXPECT_EQ(M().GetPapAssetIdAndIncRef("Hero", 1, 2, 3, out, 1), 0u);
  EXPECT_EQ(debug.count("Warning: Invalid pap queryId: Hero,1,2,3"), 1u);
}

TEST_F(Depends, HostileTablesAreReadWithinTheirBytes) {
  std::vector<u8> deps = ks::DependencyTable({{1, {{2, 3, 4}, {5, 6, 7}}}, {8, {{9, 10, 11}}}});
  std::vector<u8> pap = ks::PapTable({{"Hero", 0, {{77, {1, 2, 3}}, {78, {}}}}, {"Villain", 1, {{79, {4}}}}});
  // Every prefix of both tables, in a heap block of exactly that size, then counts that claim
  // far more than is there.
  for (const std::vector<u8>* table : {&deps, &pap}) {
    for (size_t n = 0; n <= table->size(); ++n) {
      std::unique_ptr<u8[]> copy(new u8[n ? n : 1]);
      std::memcpy(copy.get(), table->data(), n);
      M().ReloadConfig(reinterpret_cast<const u32*>(copy.get()), static_cast<u32>(n));
      M().ReloadPapTable(reinterpret_cast<const u32*>(copy.get()), static_cast<u32>(n));
    }
  }
  for (u32 huge : {0xFFFFFFFFu, 0x40000000u}) {
    std::vector<u8> bad = deps;
    std::memcpy(bad.data(), &huge, 4);
    std::memcpy(bad.data() + 8, &huge, 4);
    M().ReloadPapDepends(reinterpret_cast<const u32*>(bad.data()), static_cast<u32>(bad.size()));
    bad = pap;
    std::memcpy(bad.data() + 4, &huge, 4);  // the name's length
    M().ReloadPapTable(reinterpret_cast<const u32*>(bad.data()), static_cast<u32>(bad.size()));
  }
  // The whole table still reads as written.
  M().ReloadConfig(reinterpret_cast<const u32*>(deps.data()), static_cast<u32>(deps.size()));
  ASSERT_NE(M().Depends(1), nullptr);
  EXPECT_EQ((*M().Depends(1))[1].assetId, 5u);
  M().ReloadPapTable(reinterpret_cast<const u32*>(pap.data()), static_cast<u32>(pap.size()));
  ASSERT_NE(M().PapTableFor(ks::DependsKey("Villain", 1)), nullptr);
  EXPECT_EQ((*M().PapTableFor(ks::DependsKey("Hero", 0))), (corvane::TrackedVector<u32>{77, 78}));
  // Null buffers read as empty tables.
  EXPECT_EQ(M().ReloadConfig(nullptr, 100), 0u);
  EXPECT_EQ(M().ReloadPapTable(nullptr, 100), 0u);
}

}  // namespace
}  // namespace managertest
