// Network instances in the manager: pending ids, creation, release, unload and rebinding on
// kit bundles of the runtime's stand-in nodes; the wrapper's rig accessors, its update and its
// event queue.
#include <cmath>
#include <limits>

#include "export/src/network.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krNetwork.h"
#include "kinet/krRig.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krTask.h"
#include "kinet/krTransformBuffer.h"
#include "tests/corvane/manager/manager_test_util.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace managertest {
namespace {

namespace si = kinetstandins;
using corvane::KinetManager;
using corvane::KinetNetwork;
using corvane::QueuedEventRecord;

constexpr u32 kBones = 5;

std::vector<u8> ChainRig(u32 bones) {
  ak::RigDesc r;
  for (u32 i = 0; i < bones; ++i) {
    r.parents.push_back(i == 0 ? 0xFFFFFFFFu : i - 1);
    r.boneNames.push_back("bone" + std::to_string(i));
  }
  return ak::Rig(r);
}

// A rig (the object the stand-in definitions name) and a stand-in tree of `nodes` nodes.
kb::BundleDesc StandInBundle(u32 defId, u32 nodes = 3, u16 animSets = 1) {
  ak::NetworkDesc d = si::standInTree(si::registerStandIns(), nodes);
  d.numAnimSets = animSets;
  kb::BundleDesc b;
  b.entries = {Entry(kb::kTypeRig, si::kRigObjectID, ChainRig(kBones)), Entry(kb::kTypeNetworkDef, defId, ak::NetworkDef(d))};
  return b;
}

class Instances : public ManagerFixture {
 protected:
  // A pending id, the bundle and the instance; the instance id.
  i32 Make(const char* name, u32 defId = 0x200) {
    const i32 pending = M().GetPendingNetworkId(name, 0, 0);
    if (!M().GetNetworkDef(name)) {
      EXPECT_NE(Load(name, StandInBundle(defId)), 0u);
    }
    return M().CreateNetwork(name, 0, pending);
  }
};

TEST_F(Instances, APendingIdBeforeItsBundleBecomesAReadyInstanceWithTheRig) {
  const i32 pending = M().GetPendingNetworkId("Hero", 0, 0);
  ASSERT_LT(pending, 0);
  ASSERT_NE(Load("Hero", StandInBundle(0x200)), 0u);
  const i32 id = M().CreateNetwork("Hero", 0, pending);
  ASSERT_EQ(id, -pending);
  EXPECT_FALSE(M().IsPending(pending));
  KinetNetwork* n = M().GetNetwork(id);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->IsReady());
  EXPECT_EQ(n->NumBones(), kBones);
  EXPECT_STREQ(n->BoneNames(), "bone0|bone1|bone2|bone3|bone4");
  EXPECT_EQ(n->BoneNameIds().size(), kBones);
  EXPECT_EQ(n->ParentBoneIndex(0), 0xFFFFFFFFu);
  EXPECT_EQ(n->ParentBoneIndex(3), 2u);
  EXPECT_EQ(n->ParentBoneIndex(kBones), 0xFFFFFFFFu);  // beyond the hierarchy
  ASSERT_NE(n->BoneNameTable(), nullptr);
  EXPECT_STREQ(n->BoneNameTable()->getStringAt(4), "bone4");
  EXPECT_EQ(n->poseScratch.size(), kBones * 32u);
  // The first update ran: the root's output exists.
  ASSERT_NE(n->CurrentTransformBuffer(), nullptr);
  EXPECT_GE(n->CurrentTransformBuffer()->getNumChannels(), kBones);
  std::string info;
  M().GetKinetInfo(info);
  EXPECT_EQ(info, "Hero,1 \n");
}

TEST_F(Instances, CreateRefusesIdsThatDoNotWaitOnTheDefinitionAndChangesNothing) {
  ASSERT_NE(Load("Hero", StandInBundle(0x200)), 0u);
  ASSERT_NE(Load("Other", StandInBundle(0x201)), 0u);
  const i32 forOther = M().GetPendingNetworkId("Other", 0, 0);
  const i32 forHero = M().GetPendingNetworkId("Hero", 0, 0);
  const i32 existing = Make("Hero");
  ASSERT_GT(existing, 0);
  struct Row {
    const char* name;
    u32 animSet;
    i32 id;
  } rows[] = {
      {"Hero", 0, forOther},  // issued for another definition
      {"Nobody", 0, forHero},  // no such definition
      {nullptr, 0, forHero},
      {"Hero", 1, forHero},  // anim set out of range
      {"Hero", 0, 12345},  // positive id without an unloaded wrapper
      {"Hero", 0, existing},  // a live instance
  };
  for (const Row& r : rows) {
    const size_t networks = M().NumNetworks();
    EXPECT_EQ(M().CreateNetwork(r.name, r.animSet, r.id), 0) << r.id;
    EXPECT_EQ(M().NumNetworks(), networks);
  }
  EXPECT_TRUE(M().IsPending(forOther));
  EXPECT_TRUE(M().IsPending(forHero));
  EXPECT_TRUE(M().GetNetwork(existing)->IsReady());
}

TEST_F(Instances, ReleasingTheLastInstanceRemovesTheDefinitionAndGivesEveryByteBack) {
  // One instance first: the runtime's global task table is made once.
  ASSERT_GT(Make("Hero"), 0);
  EXPECT_EQ(M().ReleaseAll(), 0u);
  EXPECT_EQ(M().GetNetworkDef("Hero"), 0u);
  const i64 before = Total();
  const u32 objects = Objects();
  const i32 a = Make("Hero");
  const i32 b = Make("Hero");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::string info;
  M().GetKinetInfo(info);
  EXPECT_EQ(info, "Hero,2 \n");
  EXPECT_EQ(M().ReleaseNetwork(a), 0u);
  EXPECT_NE(M().GetNetworkDef("Hero"), 0u);  // b still uses it
  EXPECT_EQ(M().GetNetwork(a), nullptr);
  EXPECT_EQ(M().ReleaseNetwork(b), 0u);
  EXPECT_EQ(M().GetNetworkDef("Hero"), 0u);
  EXPECT_EQ(M().NumNetworkDefs(), 0u);
  EXPECT_EQ(Total(), before);
  EXPECT_EQ(Objects(), objects);
  // An unknown id is logged and answers 0.
  EXPECT_EQ(M().ReleaseNetwork(a), 0u);
}

TEST_F(Instances, UnloadKeepsTheWrapperAndTheSameIdIsMadeAgainByRebinding) {
  const i32 id = Make("Hero");
  ASSERT_GT(id, 0);
  KinetNetwork* wrapper = M().GetNetwork(id);
  EXPECT_EQ(M().UnloadNetwork(id), 0u);
  EXPECT_EQ(M().GetNetwork(id), wrapper);
  EXPECT_FALSE(wrapper->IsReady());
  EXPECT_EQ(wrapper->RuntimeNetwork(), nullptr);
  EXPECT_EQ(M().UnloadNetwork(id), KinetManager::kFailed);  // not ready
  EXPECT_EQ(M().UnloadNetwork(999), 0u);  // unknown
  EXPECT_EQ(M().GetNetworkDef("Hero"), 0u);  // its last user went
  i32 pending[2], ready[2], notReady[2];
  M().NetworkDetails(pending, ready, notReady, 2);
  EXPECT_EQ(ready[0], 0);
  EXPECT_EQ(notReady[0], id);
  // The rebuild: the same positive id, a reloaded bundle.
  EXPECT_EQ(M().GetPendingNetworkId("Hero", 0, id), id);
  ASSERT_NE(Load("Hero", StandInBundle(0x200)), 0u);
  EXPECT_EQ(M().CreateNetwork("Hero", 0, id), id);
  EXPECT_EQ(M().GetNetwork(id), wrapper);
  EXPECT_TRUE(wrapper->IsReady());
  // The rig's lists are rebuilt, not appended to.
  EXPECT_STREQ(wrapper->BoneNames(), "bone0|bone1|bone2|bone3|bone4");
  EXPECT_EQ(wrapper->BoneNameIds().size(), kBones);
  EXPECT_EQ(wrapper->poseScratch.size(), kBones * 32u);
  M().NetworkDetails(pending, ready, notReady, 2);
  EXPECT_EQ(ready[0], id);
  EXPECT_EQ(notReady[0], 0);
}

TEST_F(Instances, NetworkDetailsWritesAtMostCountIdsInIdOrder) {
  i32 ids[5];
  for (i32& id : ids) ASSERT_GT(id = Make("Hero"), 0);
  i32 pending[3] = {7, 7, 7}, ready[3] = {7, 7, 7}, notReady[3] = {7, 7, 7};
  M().NetworkDetails(pending, ready, notReady, 2);
  EXPECT_EQ(ready[0], ids[0]);
  EXPECT_EQ(ready[1], ids[1]);
  EXPECT_EQ(ready[2], 7);  // beyond count
  EXPECT_EQ(pending[0], 0);
  EXPECT_EQ(notReady[1], 0);
}

TEST_F(Instances, ReleasingAnInstanceDropsItsAnimationSetReferences) {
  const i32 a = Make("Hero");
  const i32 b = Make("Hero");
  const u32 def = M().GetNetworkDef("Hero");
  i32 out[2];
  // Each instance takes a reference of its anim set's default dependency.
  M().IncRefDepends(def, 0, out, 2);
  M().IncRefDepends(def, 0, out, 2);
  const u32 set = ks::Fnv1("Hero");
  ASSERT_NE(M().FindPas(set), nullptr);
  EXPECT_EQ(M().FindPas(set)->refCount, 2);
  // The default record is only added by IncRefDepends when the anim set has none.
  M().ReleaseNetwork(a);
  EXPECT_EQ(M().FindPas(set)->refCount, 1);
  M().ReleaseNetwork(b);
  EXPECT_EQ(M().FindPas(set)->refCount, 0);
}

TEST_F(Instances, UpdatesRunOnlyWithTheRunFlagAndAdvanceTheFrame) {
  KinetNetwork* n = M().GetNetwork(Make("Hero"));
  ASSERT_NE(n, nullptr);
  const u32 frame = n->RuntimeNetwork()->getCurrentFrameNo();
  n->Update(1.0f / 30, 0, nullptr);
  EXPECT_EQ(n->RuntimeNetwork()->getCurrentFrameNo(), frame);
  KinetManager::FastHeap(3)->reset();
  n->Update(1.0f / 30, 0xFFFFFFFFu, nullptr);
  EXPECT_EQ(n->RuntimeNetwork()->getCurrentFrameNo(), frame + 1);
  EXPECT_EQ(n->updateState, 0);
  EXPECT_NE(n->CurrentTransformBuffer(), nullptr);
}

TEST_F(Instances, AResetWithLiveInstancesReleasesThemAndLeaksNothing) {
  ASSERT_GT(Make("Hero"), 0);
  KinetManager::Destroy();
  ASSERT_NE(KinetManager::Create(), nullptr);
  const i64 before = Total();
  ASSERT_GT(Make("Hero"), 0);
  ASSERT_GT(Make("Hero"), 0);
  KinetManager::Destroy();
  ASSERT_NE(KinetManager::Create(), nullptr);
  EXPECT_EQ(Total(), before);
}

// Events: a sampled-events buffer placed in the root's bin for the current frame, as an update
// leaves it, then gathered.
class Events : public Instances {
 protected:
  void SetUp() override {
    Instances::SetUp();
    n = M().GetNetwork(Make("Hero"));
    ASSERT_NE(n, nullptr);
  }
  void Place(const std::vector<KR::TriggeredDiscreteEvent>& discrete, const std::vector<KR::SampledCurveEvent>& curve) {
    memory.assign(4096, 0);
    KR::MemoryResource r{(reinterpret_cast<uintptr_t>(memory.data()) + 15) & ~uintptr_t(15), 4000};
    KR::AttribDataHandle h = KR::AttribDataSampledEventsBuffer::initInResource(r, 16, 16);
    // Permanent: the bin never frees this test's memory.
    h.m_attribData->setRefCountAndType(0xFFFF, h.m_attribData->m_type);
    auto* events = static_cast<KR::AttribDataSampledEventsBuffer*>(h.m_attribData);
    for (const auto& e : discrete) ASSERT_TRUE(events->m_discreteBuffer->add(e));
    for (const auto& e : curve) ASSERT_TRUE(events->m_curveBuffer->add(e));
    KR::Network* net = n->RuntimeNetwork();
    const KR::AttribAddress at{net->getRootNodeID(), KR::INVALID_NODE_ID, KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER,
                               KR::ANIMATION_SET_ANY, net->getCurrentFrameNo()};
    ASSERT_TRUE(net->addAttribToBin(at, h, 1));
  }
  std::vector<QueuedEventRecord> Fetch(i32 max) {
    std::vector<QueuedEventRecord> out(static_cast<size_t>(max > 0 ? max : 1));
    out.resize(static_cast<size_t>(n->GetQueuedEvents(max, out.data())));
    return out;
  }

  KinetNetwork* n = nullptr;
  std::vector<u8> memory;
};

TEST_F(Events, ThresholdNaNAndFilterDecideWhatIsQueuedDiscreteFirst) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  Place({{1, 4, 10, 0.5f}, {2, 5, 11, 0.0f}, {3, 6, 12, nan}, {4, 5, 13, 1.0f}}, {{7, 5, 14, 2.5f, 0.75f}});
  struct Row {
    f32 threshold;
    u32 filter;
    std::vector<u32> expectedIds;  // word 0 of each record, in queue order
  } rows[] = {
      {0.0f, 0xFFFFFFFFu, {1, 4, 7}},  // zero weight and NaN dropped
      {-1.0f, 0xFFFFFFFFu, {1, 2, 4, 7}},  // a negative threshold keeps zero weights
      {0.5f, 0xFFFFFFFFu, {4, 7}},  // strictly above
      {0.0f, 5, {4, 7}},  // word 1 of 4 is below the filter
      {0.0f, 6, {}},
  };
  for (const Row& r : rows) {
    n->SetQueryEvent(r.threshold, r.filter);
    n->GatherQueuedEvents();
    std::vector<QueuedEventRecord> got = Fetch(10);
    ASSERT_EQ(got.size(), r.expectedIds.size()) << r.threshold << " " << r.filter;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].words[0], r.expectedIds[i]);
  }
  // The records' layout: kind, words, weight; the duration event carries its value's bits.
  n->SetQueryEvent(0.0f, 0xFFFFFFFFu);
  n->GatherQueuedEvents();
  std::vector<QueuedEventRecord> got = Fetch(10);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, 0u);
  EXPECT_EQ(got[0].words[2], 10u);
  EXPECT_EQ(got[0].words[3], 0u);
  EXPECT_EQ(got[0].weight, 0.5f);
  EXPECT_EQ(got[2].kind, 1u);
  f32 value;
  std::memcpy(&value, &got[2].words[3], sizeof(value));
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(got[2].weight, 0.75f);
}

TEST_F(Events, FetchesTakeTheOldestFirstAndRespectTheirLimits) {
  std::vector<KR::TriggeredDiscreteEvent> five;
  for (u32 i = 0; i < 5; ++i) five.push_back({i, 0, 0, 1.0f});
  Place(five, {});
  n->GatherQueuedEvents();
  EXPECT_EQ(Fetch(0).size(), 0u);  // nothing moved
  EXPECT_EQ(Fetch(-3).size(), 0u);
  EXPECT_EQ(n->NumQueuedEvents(), 5u);
  std::vector<QueuedEventRecord> first = Fetch(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].words[0], 1u);
  std::vector<QueuedEventRecord> rest = Fetch(10);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].words[0], 2u);
  EXPECT_EQ(Fetch(10).size(), 0u);
}

TEST_F(Events, AnUpdateWithoutSampledEventsEmptiesTheQueue) {
  Place({{1, 0, 0, 1.0f}}, {});
  n->GatherQueuedEvents();
  EXPECT_EQ(n->NumQueuedEvents(), 1u);
  // The next update's root has no sampled events of its frame: unfetched events are dropped.
  KinetManager::FastHeap(3)->reset();
  n->RuntimeNetwork()->setTempAllocator(KinetManager::FastHeap(3));
  n->Update(1.0f / 30, 1, nullptr);
  EXPECT_EQ(n->NumQueuedEvents(), 0u);
}

// Levels of detail for animations an instance misses: requested once, bound when loaded and
// fixed up on demand, kept alive while used, unbound when they expire.
class LevelsOfDetail : public Instances {
 protected:
  void SetUp() override {
    Instances::SetUp();
    ak::NetworkDesc d = si::standInTree(si::registerStandIns(), 3);
    // The pose leaf is an animation source without its animation.
    for (size_t i = 1; i < d.nodes.size(); ++i)
      if (d.nodes[i].typeID == si::kPoseNodeType) {
        d.nodes[i].typeID = KR::NODE_TYPE_ANIMATION_SOURCE;
        d.nodes[i].attribs.push_back({KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(kAnim, kTestFormat)});
        node = static_cast<u32>(i);
      }
    kb::BundleDesc b;
    b.entries = {Entry(kb::kTypeRig, si::kRigObjectID, ChainRig(kBones)), Entry(kb::kTypeNetworkDef, 0x200, ak::NetworkDef(d))};
    const i32 pending = M().GetPendingNetworkId("Hero", 0, 0);
    ASSERT_NE(Load("Hero", b), 0u);
    id = M().CreateNetwork("Hero", 0, pending);
    ASSERT_GT(id, 0);
    def = M().FindNetworkDef(M().GetNetworkDef("Hero"));
  }
  void Frame() {
    KinetManager::FastHeap(3)->reset();
    M().GetNetwork(id)->Update(1.0f / 30, 0xFFFFFFFFu, nullptr);
  }
  static constexpr u32 kAnim = 5000;
  i32 id = 0;
  u32 node = 0;
  corvane::KinetNetworkDef* def = nullptr;
};

TEST_F(LevelsOfDetail, MissingAnimationsAreAskedForOnceAndBoundWhenLoaded) {
  ASSERT_NE(node, 0u);
  u32 out[4] = {};
  EXPECT_EQ(M().GetAssetsToLoad(out, 0), KinetManager::kFailed);  // no room: not recorded
  EXPECT_EQ(M().NumAnimLoDWaiting(kAnim), 0u);
  Frame();
  EXPECT_EQ(M().GetAssetsToLoad(out, 4), 1u);
  EXPECT_EQ(out[0], kAnim);
  EXPECT_EQ(M().NumAnimLoDWaiting(kAnim), 1u);
  Frame();
  EXPECT_EQ(M().GetAssetsToLoad(out, 4), 0u);  // already waiting
  // Not loaded yet: it keeps waiting.
  M().FixupAnimationOnDemand();
  EXPECT_EQ(M().NumAnimLoDWaiting(kAnim), 1u);
  const std::vector<u8> block = ks::AnimBlock(kTestFormat, 48);
  ASSERT_EQ(M().LoadAnimLoD(kAnim, block.data(), static_cast<u32>(block.size())), 0u);
  M().FixupAnimationOnDemand();
  EXPECT_EQ(M().NumAnimLoDWaiting(kAnim), 0u);
  EXPECT_EQ(M().NumAnimLoDBound(kAnim), 1u);
  ASSERT_NE(SourceOf(def, node)->m_anim, nullptr);
  EXPECT_EQ(static_cast<const u8*>(SourceOf(def, node)->m_anim)[28], kLocatedMark);
  // Used: each on-demand fixup renews its time.
  M().UpdateAnimLoD(100.0f);
  Frame();
  M().FixupAnimationOnDemand();
  EXPECT_EQ(M().AnimLoDTtl(kAnim), KinetManager::kAnimLoDSeconds);
  // Expired: the definition lets go before the data is freed.
  M().UpdateAnimLoD(KinetManager::kAnimLoDSeconds + 1.0f);
  EXPECT_FALSE(M().IsAnimLoDLoaded(kAnim));
  EXPECT_EQ(SourceOf(def, node)->m_anim, nullptr);
  EXPECT_EQ(M().NumAnimLoDBound(kAnim), 0u);
}

TEST_F(LevelsOfDetail, ARefusedLevelOfDetailIsBoundToNothing) {
  u32 out[4] = {};
  ASSERT_EQ(M().GetAssetsToLoad(out, 4), 1u);
  for (u8 refusal : {kRefusedByCheck, kRefusedByLocate}) {
    const std::vector<u8> block = ks::AnimBlock(kTestFormat, 48, refusal);
    ASSERT_EQ(M().LoadAnimLoD(kAnim, block.data(), static_cast<u32>(block.size())), 0u);
    M().FixupAnimationOnDemand();
    EXPECT_EQ(SourceOf(def, node)->m_anim, nullptr);
    EXPECT_EQ(M().NumAnimLoDBound(kAnim), 0u);
    M().ReleaseAnimLoD(kAnim);
    Frame();
    ASSERT_EQ(M().GetAssetsToLoad(out, 4), 1u);  // asked for again
  }
}

}  // namespace
}  // namespace managertest
