// Network bundles through the manager: every entry type, shared assets, refused bundles, the
// definition table, pending ids and the manager's reset.
#include "tests/corvane/log_capture.h"
#include "tests/corvane/manager/manager_test_util.h"
#include "tests/corvane/manager/network_node_bundle.h"

namespace managertest {
namespace {

using corvane::KinetManager;
using corvane::KinetNetworkDef;

class BundleLoad : public ManagerFixture {};

TEST_F(BundleLoad, EveryEntryTypeIsLocatedCopiedOrSkipped) {
  kb::BundleDesc b;
  b.base = 3;
  std::vector<u8> client(13);
  for (u8 i = 0; i < 13; ++i) client[i] = static_cast<u8>(0x30 + i);
  b.entries = {Entry(kb::kTypeSkippedA, 0x50, std::vector<u8>(20, 1), 4),
               Entry(kb::kTypeRig, 0x100, TwoBoneRig()),
               Entry(kb::kTypeFirstClient, 0x51, client, 8),
               Entry(kb::kTypeNetworkDef, 0x200, Definition(2)),
               Entry(kb::kTypeSkippedB, 0x52, std::vector<u8>(3, 2), 1),
               Entry(kb::kTypeIdStringTable, 0x300, ak::IdStringTableAsset({{1000, "Anim1"}, {1001, "Anim2"}}), 8),
               Entry(40, 0x53, {9, 9, 9}, 2)};
  const u32 objects = Objects();
  u32 id = 0;
  {
    // The caller's buffer goes away after the call.
    ak::AlignedBlob blob(kb::Bundle(b), 16, b.base);
    id = M().CreateNetworkDefFromKNB("Hero", blob.data(), static_cast<u32>(blob.size()));
    std::memset(blob.data(), 0xEE, blob.size());
  }
  ASSERT_EQ(id, 1u);
  EXPECT_EQ(M().GetNetworkDef("Hero"), 1u);
  EXPECT_EQ(M().GetNetworkDef("Her"), 0u);
  EXPECT_EQ(M().GetNetworkDef("Hero2"), 0u);
  EXPECT_EQ(Objects(), objects + 3);
  KinetNetworkDef* def = M().FindNetworkDef(id);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->registeredAssetIds, (corvane::TrackedVector<u32>{0x100, 0x200, 0x300}));
  EXPECT_EQ(def->netDef, KR::Manager::getInstance().getObjectPtrFromObjectID(0x200));
  EXPECT_EQ(def->netDef->getNumNodeDefs(), 3u);
  EXPECT_EQ(std::memcmp(def->guid, b.entries[3].guid.data(), 16), 0);
  ASSERT_EQ(def->clientAssets.size(), 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(def->clientAssets[0]) % 8, 0u);
  EXPECT_EQ(std::memcmp(def->clientAssets[0], client.data(), client.size()), 0);
  EXPECT_EQ(static_cast<const u8*>(def->clientAssets[1])[2], 9);
  // The table names the animations; the map takes it over.
  EXPECT_TRUE(def->sourcesFromTable);
  ASSERT_EQ(def->animSourceMap.count(1001), 1u);
  EXPECT_STREQ(static_cast<const char*>(def->animSourceMap.at(1001)[0]), "Anim2");
  EXPECT_EQ(def->AnimSetKey(0), ks::DependsKey("Hero", 0));
}

TEST_F(BundleLoad, WithoutATableTheMapListsTheNodesOfEachAnimation) {
  const u32 id = Load("Hero", SimpleBundle(0x200, 3));
  KinetNetworkDef* def = M().FindNetworkDef(id);
  ASSERT_NE(def, nullptr);
  EXPECT_FALSE(def->sourcesFromTable);
  ASSERT_EQ(def->animSourceMap.size(), 3u);
  const auto* rec = static_cast<const KinetNetworkDef::NodeAnimSet*>(def->animSourceMap.at(1002)[0]);
  EXPECT_EQ(rec->nodeId, 3u);
  EXPECT_EQ(rec->animSet, 0u);
}

TEST_F(BundleLoad, SharedAssetsAreRegisteredOnceAndAResetGivesEverythingBack) {
  // A first reset, so that the fast heaps' blocks have the size they keep from then on (the
  // general heap may round the very first ones differently).
  KinetManager::Destroy();
  ASSERT_NE(KinetManager::Create(), nullptr);
  const u32 objects = Objects();
  const i64 total = Total();
  ASSERT_EQ(Load("A", SimpleBundle(0x200)), 1u);
  ASSERT_EQ(Load("B", SimpleBundle(0x201)), 2u);
  EXPECT_EQ(Objects(), objects + 3);  // one rig, two definitions
  // Loading the same name twice makes two definitions; while a pending network waits on the
  // first, the lower id answers.
  const i32 pending = M().PrepareCreateNetwork(1);
  ASSERT_LT(pending, 0);
  ASSERT_EQ(Load("A", SimpleBundle(0x202)), 4u);
  EXPECT_EQ(M().GetNetworkDef("A"), 1u);
  EXPECT_NE(M().FindNetworkDef(4), nullptr);

  KinetManager::Destroy();
  EXPECT_EQ(Objects(), objects);
  ASSERT_NE(KinetManager::Create(), nullptr);
  EXPECT_EQ(Total(), total);
  EXPECT_EQ(M().GetNetworkDef("A"), 0u);
  EXPECT_EQ(M().IdCounter(), 0u);
  EXPECT_EQ(M().GetPendingNetworkId("A", 0, 0), -1);
}

// A reload of a name that nothing waits on or runs on replaces the earlier definition, which is
// freed: reloading does not grow the manager.
TEST_F(BundleLoad, AReloadReplacesADefinitionNothingUses) {
  ASSERT_EQ(Load("A", SimpleBundle(0x200)), 1u);
  ASSERT_EQ(Load("A", SimpleBundle(0x200)), 2u);  // warms what a reload allocates once
  const i64 total = Total();
  const u32 objects = Objects();
  for (u32 i = 3; i < 40; ++i) {
    ASSERT_EQ(Load("A", SimpleBundle(0x200)), i);
    EXPECT_EQ(M().GetNetworkDef("A"), i);
    EXPECT_EQ(M().FindNetworkDef(i - 1), nullptr);
  }
  EXPECT_EQ(Total(), total);
  EXPECT_EQ(Objects(), objects);
  // A definition with a pending network stays beside the new one.
  const i32 pending = M().PrepareCreateNetwork(39);
  const u32 next = Load("A", SimpleBundle(0x200));
  ASSERT_GT(next, 39u);
  EXPECT_NE(M().FindNetworkDef(next), nullptr);
  EXPECT_EQ(M().GetNetworkDef("A"), 39u);
  ASSERT_NE(M().FindNetworkDef(39), nullptr);
  EXPECT_TRUE(M().FindNetworkDef(39)->HasInstanceId(pending));
}

struct RefusedBundle {
  const char* name;
  kb::BundleDesc (*make)();
};

TEST_F(BundleLoad, RefusedBundlesGiveBackTheirReferencesAndCopies) {
  // A rig registered by an earlier bundle, which every refused bundle below references again.
  ASSERT_EQ(Load("Base", SimpleBundle(0x200)), 1u);
  const RefusedBundle rows[] = {
      {"no definition",
       [] {
         kb::BundleDesc b;
         b.entries = {Entry(kb::kTypeRig, 0x100, TwoBoneRig()), Entry(kb::kTypeFirstClient, 1, {1, 2, 3})};
         return b;
       }},
      {"an id registered under another type",
       [] {
         kb::BundleDesc b = SimpleBundle(0x201);
         b.entries.insert(b.entries.begin() + 1, Entry(kb::kTypeIdStringTable, 0x100, ak::IdStringTableAsset({})));
         return b;
       }},
      {"a definition its locator refuses",
       [] {
         kb::BundleDesc b = SimpleBundle(0x201);
         b.entries[1].data.resize(b.entries[1].data.size() - 16);
         return b;
       }},
      {"an asset type without locator",
       [] {
         kb::BundleDesc b = SimpleBundle(0x201);
         b.entries.push_back(Entry(6, 0x400, std::vector<u8>(16, 0)));
         return b;
       }},
      {"a bad entry after the definition",
       [] {
         kb::BundleDesc b = SimpleBundle(0x201);
         b.entries.push_back(Entry(kb::kTypeFirstClient, 0x401, std::vector<u8>(16, 0), 32));
         return b;
       }},
      {"data past the end",
       [] {
         kb::BundleDesc b = SimpleBundle(0x201);
         b.entries.insert(b.entries.begin(), Entry(kb::kTypeFirstClient, 0x402, std::vector<u8>(40, 0)));
         b.cutBytes = 8;
         return b;
       }},
      {"a trailing entry cut inside its header",
       [] {
         kb::BundleDesc b = SimpleBundle(0x201);
         b.entries.push_back(Entry(kb::kTypeFirstClient, 0x403, std::vector<u8>(16, 0)));
         b.cutBytes = 16 + 20;  // the data and all but 28 bytes of the header
         return b;
       }},
      {"bytes after the last entry",
       [] {
         kb::BundleDesc b = SimpleBundle(0x201);
         b.trailingBytes = 8;
         return b;
       }},
      {"a definition without animation sets",
       [] {
         kb::BundleDesc b = SimpleBundle(0x201);
         ak::NetworkDesc d = managertest::NetworkNodeDesc();
         d.numAnimSets = 0;
         b.entries[1].data = ak::NetworkDef(d);
         return b;
       }},
  };
  for (const RefusedBundle& row : rows) {
    SCOPED_TRACE(row.name);
    const u32 objects = Objects();
    const i64 total = Total();
    EXPECT_EQ(Load("Refused", row.make()), 0u);
    EXPECT_EQ(Objects(), objects);
    EXPECT_EQ(Total(), total);
    EXPECT_EQ(M().GetNetworkDef("Refused"), 0u);
    EXPECT_EQ(M().IdCounter(), 1u);
    EXPECT_EQ(M().NumNetworkDefs(), 1u);
  }
  // The rig is still there for the definition that uses it.
  EXPECT_NE(KR::Manager::getInstance().getObjectPtrFromObjectID(0x100), nullptr);
}

// A definition that is refused leaves its name free: the next correct load under it answers
// and makes instances.
TEST_F(BundleLoad, AnUninstantiableDefinitionDoesNotShadowItsName) {
  kb::BundleDesc bad = SimpleBundle(0x201);
  ak::NetworkDesc d = managertest::NetworkNodeDesc();
  d.numAnimSets = 0;
  bad.entries[1].data = ak::NetworkDef(d);
  EXPECT_EQ(Load("Hero", bad), 0u);
  EXPECT_EQ(debug.count("KNB bundle \"Hero\": no network instance can be made on its definition"), 1u);
  const u32 id = Load("Hero", SimpleBundle(0x200));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(M().GetNetworkDef("Hero"), id);
  EXPECT_GT(M().CreateNetwork("Hero", 0, M().PrepareCreateNetwork(id)), 0);
  EXPECT_EQ(M().ReleaseAll(), 0u);
}

TEST_F(BundleLoad, PendingIdsWaitForTheirBundle) {
  EXPECT_EQ(M().GetPendingNetworkId("Hero", 0, 0), -1);
  EXPECT_EQ(M().GetPendingNetworkId("Hero", 0, 0), -2);
  EXPECT_EQ(M().NumWaitingForName("Hero"), 2u);
  const u32 id = Load("Hero", SimpleBundle());
  ASSERT_EQ(id, 3u);
  KinetNetworkDef* def = M().FindNetworkDef(id);
  EXPECT_EQ(def->instanceIds, (corvane::TrackedVector<i32>{-1, -2}));
  EXPECT_EQ(M().NumWaitingForName("Hero"), 0u);
  // Once the definition is loaded, new ids go to it at once.
  EXPECT_EQ(M().GetPendingNetworkId("Hero", 0, 0), -4);
  EXPECT_EQ(M().PrepareCreateNetwork(id), -5);
  EXPECT_EQ(def->instanceIds, (corvane::TrackedVector<i32>{-1, -2, -4, -5}));
  // An unknown definition id changes nothing.
  EXPECT_EQ(M().PrepareCreateNetwork(99), 0);
  EXPECT_EQ(M().IdCounter(), 5u);
  EXPECT_EQ(M().IsNetworkReady(-1), 0u);
  EXPECT_EQ(M().IsNetworkReady(-5), KinetManager::kFailed);  // never recorded as pending
  EXPECT_EQ(M().IsNetworkReady(-99), KinetManager::kFailed);
}

TEST_F(BundleLoad, ReleasingPendingIds) {
  corvanetest::LogCapture log;
  EXPECT_EQ(M().GetPendingNetworkId("Early", 0, 0), -1);
  EXPECT_EQ(M().GetPendingNetworkId("Early", 0, 0), -2);
  M().IncRefNetworkName("Early");
  M().IncRefNetworkName("Early");
  M().EnqueuePendingNetworkToFixupAnimations(-1);
  // Not loaded: the id leaves the name's list, and the list goes with its last id.
  EXPECT_EQ(M().ReleasePendingNetwork("Early", 0, -1), KinetManager::kFailed);
  EXPECT_EQ(M().FixupQueueLength(), 0u);
  EXPECT_FALSE(M().IsPending(-1));
  EXPECT_EQ(M().NumWaitingForName("Early"), 1u);
  EXPECT_EQ(M().ReleasePendingNetworkWithoutName(-2), KinetManager::kFailed);
  EXPECT_EQ(M().NumWaitingForName("Early"), 0u);
  EXPECT_EQ(debug.count("ReleasePendingNetworkDef, msNetworkNameToNetworkIds.erase(--> Early <--);"), 1u);
  EXPECT_EQ(M().NetworkNameRefs("Early"), 0u);

  // Loaded: the id leaves the definition, which goes with its last id.
  const u32 id = Load("Hero", SimpleBundle());
  const i32 pending = M().GetPendingNetworkId("Hero", 0, 0);
  M().IncRefNetworkName("Hero");
  i32 sets[2];
  M().IncRefDepends(id, 0, sets, 2);
  M().ReleasePendingNetwork("Hero", 0, pending);
  EXPECT_EQ(M().GetNetworkDef("Hero"), 0u);

  // Without a dependency record the id goes all the same, and the definition with it.
  ASSERT_NE(Load("Solo", SimpleBundle()), 0u);
  const i32 solo = M().GetPendingNetworkId("Solo", 0, 0);
  M().IncRefNetworkName("Solo");
  M().ReleasePendingNetwork("Solo", 0, solo);
  EXPECT_EQ(debug.count("ERROR: Invalid queryId, Solo, 0"), 1u);
  EXPECT_FALSE(M().IsPending(solo));
  EXPECT_EQ(M().GetNetworkDef("Solo"), 0u);

  M().ReleasePendingNetworkWithoutName(-77);
  EXPECT_EQ(debug.count("Warning: Try to release a non-exist pendingNetwork -77"), 1u);
  // A name without references is logged and left alone.
  EXPECT_EQ(log.Count("ERROR: referenceCount == 0, should not sub it! ---> Early"), 0u);
  EXPECT_EQ(M().DecRefNetworkName("Nobody"), 0u);
  EXPECT_EQ(log.Count("ERROR: referenceCount == 0, should not sub it! ---> Nobody"), 1u);
}

TEST_F(BundleLoad, NameReferencesAndTheReport) {
  EXPECT_EQ(M().IncRefNetworkName("Hero"), 1u);
  EXPECT_EQ(M().GetNetworkDefAndIncRef("Hero"), 0u);
  EXPECT_EQ(M().NetworkNameRefs("Hero"), 2u);
  EXPECT_EQ(M().DecRefNetworkName("Hero"), 1u);
  Load("Hero", SimpleBundle());
  // Definitions without instances are not reported.
  std::string info;
  M().GetKinetInfo(info);
  EXPECT_EQ(info, "");
  i32 a[3] = {7, 7, 7}, r[3] = {7, 7, 7}, n[3] = {7, 7, 7};
  M().GetPendingNetworkId("Hero", 0, 0);
  M().NetworkDetails(a, r, n, 2);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], 0);
  EXPECT_EQ(a[2], 7);
}

}  // namespace
}  // namespace managertest
