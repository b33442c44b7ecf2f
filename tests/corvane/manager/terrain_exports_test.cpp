// A walk under the basic uneven-terrain node, loaded and run through the built libCorvane the
// way the game does it. The library's networks get a character controller that answers no hit
// for every ray and their ground-probe settings stay as created, so every foot target is the
// animation's own ground point: the feet follow the walk, the pelvis too, and nothing in the
// pose is non-finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/legged_rig_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "tools/host/library_node_functions.h"

namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace kb = assetkit::bundle;
namespace ks = assetkit::animset;

constexpr u32 kJoints = ak::kLeggedJoints;
constexpr u32 kClipId = 0x660, kSetId = 0x7E00, kRigId = 0x160;
constexpr f32 kStep = 1.0f / 30;
const char* const kName = "TerrainWalk";

testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

ak::LeggedProportions Proportions() {
  ak::LeggedProportions p;
  p.thigh = 0.48f, p.shin = 0.46f;
  return p;
}

ak::UnevenTerrainChainDesc Chain() {
  ak::UnevenTerrainChainDesc c;
  c.hipsJoint = ak::kLegPelvis;
  for (u32 leg = 0; leg < 2; ++leg) {
    ak::UnevenTerrainLimbDesc l;
    l.kneeRotationAxis = {1, 0, 0, 0};
    l.hip = ak::LegJoint(leg, 0), l.knee = ak::LegJoint(leg, 1);
    l.footJoints = {ak::LegJoint(leg, 2), ak::LegJoint(leg, 3)};
    c.limbs.push_back(l);
  }
  return c;
}

// The network node, the terrain node, the looping walk.
std::vector<u8> Bundle() {
  enum : u16 { kNetwork, kTerrain, kWalk, kNodes };
  std::vector<ak::GraphNode> g(kNodes);
  g[kNetwork] = host::LibraryNetworkNode(kTerrain, kRigId);
  g[kTerrain] = ak::BasicUnevenTerrainNode(kNetwork, kWalk, {0, 1, 0, 0}, Chain());
  g[kTerrain].node.name = "Terrain";
  g[kWalk] = host::LibraryPlaybackNode(kTerrain, "Walk", kClipId, false);
  ak::NetworkDesc d;
  std::string missing;
  EXPECT_TRUE(ak::buildGraph(d, g, host::LibraryNodeFunctionId, &missing)) << missing;
  ak::UseUpdateTables(d, kTerrain, {});
  kb::BundleDesc b;
  auto add = [&](u32 type, u32 id, std::vector<u8> data) {
    kb::EntryDesc e;
    e.type = type;
    e.id = id;
    e.data = std::move(data);
    b.entries.push_back(std::move(e));
  };
  add(kb::kTypeRig, kRigId, ak::Rig(ak::LeggedRig(Proportions())));
  add(kb::kTypeRigToAnimMap, u32(ak::kDefaultRigToAnimMapID), an::RigToAnimMap(an::IdentityMapDesc(kJoints)));
  add(kb::kTypeNetworkDef, 0x260, ak::NetworkDef(d));
  add(kb::kTypeIdStringTable, 0x360, ak::IdStringTableAsset({{kClipId, "Walk"}}));
  return kb::Bundle(b);
}

class TerrainThroughExports : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(lib.loaded()) << lib.error(); }
  template <typename F>
  F Fn(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  testsupport::LibraryUnderTest& lib = Library();
};

TEST_F(TerrainThroughExports, EveryRayMissingLeavesTheWalkAndEverythingFinite) {
  Fn<void (*)(void*)>("UnityPluginLoad")(nullptr);
  Fn<void (*)()>("RestartThread")();
  const std::vector<u8> table = ks::DependencyTable({{ks::DependsKey(kName, 0), {{kSetId, 0, 0}}}});
  Fn<i32 (*)(const u32*, u32)>("KinetReloadConfig")(reinterpret_cast<const u32*>(table.data()), u32(table.size()));
  // A short stride keeps every leg within the chain's reach factor: no leg asks the pelvis down.
  ak::WalkDesc walk;
  walk.stride = 0.4f;
  ks::SetDesc set;
  set.id = kSetId;
  set.anims = {{kClipId, an::EncodeASA(ak::LeggedWalkClip(Proportions(), walk)).bytes}};
  const std::vector<u8> pas = ks::Pas(set);
  ak::AlignedBlob bundle(Bundle());
  const i32 pending = Fn<i32 (*)(const char*, u32, i32)>("KinetGetPendingNetworkId")(kName, 0, 0);
  u32 newIds[4], allIds[4], refs = 0, counts[2] = {};
  Fn<void (*)(const char*, u32, i32, u32*, u32*, u32*, u32*)>("KinetGetDependsAndIncRefForLoadingAsync")(
      kName, 0, 4, newIds, allIds, &refs, counts);
  Fn<i32 (*)(u32, const void*, u32)>("KinetLoadPAS")(kSetId, pas.data(), u32(pas.size()));
  ASSERT_NE(Fn<u32 (*)(const char*, const void*, u32)>("KinetCreateNetworkDefFromKNB")(kName, bundle.data(),
                                                                                       u32(bundle.size())),
            0u);
  Fn<i32 (*)(i32)>("KinetEnqueuePendingNetworkToFixupAnimations")(pending);
  auto fixup = Fn<i32 (*)()>("KinetFixupAnimationsPerFrame");
  for (u32 i = 0; i < 8 && fixup() != 0; ++i) {
  }
  const i32 id = Fn<i32 (*)(const char*, u32, i32)>("CreateNetwork")(kName, 0, pending);
  ASSERT_GT(id, 0);
  auto enqueue = Fn<u32 (*)(i32, f32)>("EnqueueNetworkUpdate");
  auto before = Fn<void (*)(f32)>("KinetBeforeUpdate");
  auto after = Fn<void (*)(f32)>("KinetAfterUpdate");
  auto post = Fn<void (*)(u8)>("PostUpdateAnimationSystem");
  auto wait = Fn<void (*)()>("WaitAllWorkerUpdated");
  auto world = Fn<i32 (*)(u32, f32*, u32)>("GetWorldTransforms");
  const ak::LeggedProportions p = Proportions();
  // Without ground the node still smooths feet and pelvis with its follower (blend 0.4 towards
  // the animation, from last frame's motion), so they trail the walk by a fraction of a frame's
  // motion (at most 0.016 m here); a foot sent anywhere else would be off by far more.
  constexpr double kTolerance = 0.025;
  for (u32 frame = 1; frame <= 45; ++frame) {
    enqueue(id, kStep);
    before(kStep);
    after(kStep);
    post(0);
    wait();
    f32 out[kJoints * 8];
    ASSERT_EQ(world(u32(id), out, sizeof(out)), 0) << frame;
    for (f32 v : out) ASSERT_TRUE(std::isfinite(v)) << frame;
    for (u32 j : {u32(ak::kLegPelvis), ak::LegJoint(0, 1), ak::LegJoint(0, 2), ak::LegJoint(0, 3), ak::LegJoint(1, 1),
                  ak::LegJoint(1, 2), ak::LegJoint(1, 3)}) {
      const ak::WalkPoint want = ak::LeggedWalkJoint(p, walk, j, frame * double(kStep));
      const double d[3] = {out[8 * j] - want.x, out[8 * j + 1] - want.y, out[8 * j + 2] - want.z};
      EXPECT_LE(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), kTolerance) << "frame " << frame << " joint " << j;
    }
  }

  Fn<i32 (*)(u32)>("ReleaseNetwork")(u32(id));
  Fn<i32 (*)()>("KinetReleaseAll")();
  Fn<void (*)()>("UnityPluginUnload")();
}

}  // namespace
