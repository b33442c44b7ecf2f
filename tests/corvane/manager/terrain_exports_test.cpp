// A walk under the basic uneven-terrain node, loaded and run through the built libCorvane the
// way the game does it. The library's networks get a character controller that answers no hit
// for every ray and their ground-probe settings stay as created, so every foot target is the
// animation's own ground point: the feet follow the walk, the pelvis too, and nothing in the
// pose is non-finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/corvane/manager/legged_exports_util.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/legged_rig_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "tools/host/library_node_functions.h"

namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace kb = assetkit::bundle;
using leggedexports::LeggedExports;

constexpr u32 kJoints = ak::kLeggedJoints;
constexpr u32 kClipId = 0x660, kSetId = 0x7E00, kRigId = 0x160;
constexpr f32 kStep = 1.0f / 30;
const char* const kName = "TerrainWalk";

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

TEST_F(LeggedExports, EveryRayMissingLeavesTheTerrainWalkAndEverythingFinite) {
  // A short stride keeps every leg within the chain's reach factor: no leg asks the pelvis down.
  ak::WalkDesc walk;
  walk.stride = 0.4f;
  u32 definition = 0;
  const std::vector<i32> ids =
      Load(kName, kSetId, {{kClipId, an::EncodeASA(ak::LeggedWalkClip(Proportions(), walk)).bytes}}, Bundle(), {0},
           &definition);
  ASSERT_NE(definition, 0u);
  ASSERT_GT(ids[0], 0);
  const ak::LeggedProportions p = Proportions();
  // Without ground the node still smooths feet and pelvis with its follower (blend 0.4 towards
  // the animation, from last frame's motion), so they trail the walk by a fraction of a frame's
  // motion (at most 0.016 m here); a foot sent anywhere else would be off by far more.
  constexpr double kTolerance = 0.025;
  for (u32 frame = 1; frame <= 45; ++frame) {
    Frame(ids, kStep);
    std::vector<f32> out;
    ASSERT_TRUE(World(ids[0], kJoints, &out)) << frame;
    for (f32 v : out) ASSERT_TRUE(std::isfinite(v)) << frame;
    for (u32 j : {u32(ak::kLegPelvis), ak::LegJoint(0, 1), ak::LegJoint(0, 2), ak::LegJoint(0, 3), ak::LegJoint(1, 1),
                  ak::LegJoint(1, 2), ak::LegJoint(1, 3)}) {
      const ak::WalkPoint want = ak::LeggedWalkJoint(p, walk, j, frame * double(kStep));
      const double d[3] = {out[8 * j] - want.x, out[8 * j + 1] - want.y, out[8 * j + 2] - want.z};
      EXPECT_LE(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), kTolerance) << "frame " << frame << " joint " << j;
    }
  }
}

}  // namespace
