// A walk retargeted through the built libCorvane: the kit's two-set bundle (set 1 on the rig the
// walk was made for, set 0 on a rig with longer legs and a shorter spine) loaded as the game
// loads it, one character in each set. The set-1 character plays the walk as made; the set-0
// character's stance feet stay on the ground with its pelvis scaled by the rigs' sizes. Hostile
// bundles either are refused whole or run with the walk passing through unretargeted; nothing
// in any pose is non-finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/corvane/manager/legged_exports_util.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/network/legged_retarget_bundle.h"
#include "tools/host/library_node_functions.h"

namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
using leggedexports::LeggedExports;

constexpr u32 kJoints = ak::kLeggedJoints;
constexpr u32 kSetId = 0x7E10;
constexpr f32 kStep = 1.0f / 30;
const char* const kName = "RetargetWalk";

ak::LeggedProportions Longer() {
  ak::LeggedProportions p;
  p.thigh = 0.5f, p.shin = 0.5f;
  p.spine = 0.09f, p.chest = 0.1f, p.neck = 0.12f, p.head = 0.11f;
  return p;
}

std::vector<u8> BundleOf(const ak::LeggedRetargetBundleDesc& d) {
  std::vector<u8> bytes;
  std::string missing;
  EXPECT_TRUE(ak::LeggedRetargetBundle(d, host::LibraryNodeFunctionId, &bytes, &missing)) << missing;
  return bytes;
}

double Distance(const f32* a, const ak::WalkPoint& b) {
  const double d[3] = {a[0] - b.x, a[1] - b.y, a[2] - b.z};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

TEST_F(LeggedExports, TheRetargetedWalkKeepsItsFeetOnTheGroundAndTheSourceSetPassesThrough) {
  const ak::LeggedProportions source{}, target = Longer();
  const ak::LeggedRetargetBundleDesc d = ak::LeggedRetargetBundleFor(source, target, 0.7f);
  const ak::WalkDesc walk;
  u32 definition = 0;
  const std::vector<i32> ids = Load(kName, kSetId, {{d.clipId, an::EncodeASA(ak::LeggedWalkClip(source, walk)).bytes}},
                                    BundleOf(d), {1, 0}, &definition);
  ASSERT_NE(definition, 0u);
  ASSERT_GT(ids[0], 0);
  ASSERT_GT(ids[1], 0);
  u32 standing = 0;
  for (u32 frame = 1; frame <= 45; ++frame) {
    Frame(ids, kStep);
    const double t = frame * double(kStep);
    std::vector<f32> played, retargeted;
    ASSERT_TRUE(World(ids[0], kJoints, &played));
    ASSERT_TRUE(World(ids[1], kJoints, &retargeted));
    for (f32 v : retargeted) ASSERT_TRUE(std::isfinite(v)) << frame;
    for (u32 j = 1; j < kJoints; ++j)
      EXPECT_LE(Distance(&played[8 * j], ak::LeggedWalkJoint(source, walk, j, t)), 1e-5) << frame << " " << j;
    EXPECT_NEAR(retargeted[8 * ak::kLegPelvis + 1],
                ak::LeggedWalkJoint(source, walk, ak::kLegPelvis, t).y * target.pelvisHeight() / source.pelvisHeight(),
                1e-4)
        << frame;
    for (u32 leg = 0; leg < 2; ++leg) {
      if (!ak::LeggedWalkStance(walk, leg, t)) continue;
      ++standing;
      EXPECT_NEAR(retargeted[8 * ak::LegJoint(leg, 2) + 1], 0.0, 0.01) << frame << " leg " << leg;
    }
    // The shorter spine carries the head lower than the longer legs lift it.
    EXPECT_LT(retargeted[8 * ak::kLegHead + 1], target.height()) << frame;
  }
  EXPECT_GT(standing, 45u);
}

TEST_F(LeggedExports, HostileRetargetBundlesAreRefusedOrPassTheWalkThrough) {
  using ak::HostileMapping;
  struct Row {
    const char* what;
    void (*edit)(ak::LeggedRetargetBundleDesc&);
    bool loads;
  };
  const Row rows[] = {
      {"target mapping a joint short",
       [](ak::LeggedRetargetBundleDesc& d) {
         d.targetMapping = ak::HostileRetargetMapping(d.targetMapping, HostileMapping::kOneJointShort);
       },
       true},
      {"source scale 0",
       [](ak::LeggedRetargetBundleDesc& d) {
         d.sourceMapping = ak::HostileRetargetMapping(d.sourceMapping, HostileMapping::kZeroScale);
       },
       true},
      {"negative target scale",
       [](ak::LeggedRetargetBundleDesc& d) {
         d.targetMapping = ak::HostileRetargetMapping(d.targetMapping, HostileMapping::kNegativeScale);
       },
       true},
      {"retarget index past the entries",
       [](ak::LeggedRetargetBundleDesc& d) {
         d.sourceMapping = ak::HostileRetargetMapping(d.sourceMapping, HostileMapping::kIndexPastEntries);
       },
       true},
      {"statistics for fewer joints than the rigs",
       [](ak::LeggedRetargetBundleDesc& d) { d.stats = ak::RetargetStatsCovering(kJoints, kJoints - 4); }, true},
      {"NaN scale", [](ak::LeggedRetargetBundleDesc& d) {
         d.targetMapping = ak::HostileRetargetMapping(d.targetMapping, HostileMapping::kNaNScale);
       },
       false},
      {"NaN offset", [](ak::LeggedRetargetBundleDesc& d) {
         d.sourceMapping = ak::HostileRetargetMapping(d.sourceMapping, HostileMapping::kNaNOffset);
       },
       false},
  };
  const ak::LeggedProportions source{}, target = Longer();
  const ak::WalkDesc walk;
  const std::vector<u8> clip = an::EncodeASA(ak::LeggedWalkClip(source, walk)).bytes;
  u32 n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ak::LeggedRetargetBundleDesc d = ak::LeggedRetargetBundleFor(source, target);
    d.definitionId += n, d.tableId += n, d.targetRigId += 2 * n, d.sourceRigId += 2 * n;
    row.edit(d);
    const std::string name = std::string(kName) + std::to_string(n++);
    u32 definition = 0;
    const std::vector<i32> ids = Load(name.c_str(), kSetId + n, {{d.clipId, clip}}, BundleOf(d), {1, 0}, &definition);
    EXPECT_EQ(definition != 0, row.loads);
    if (!row.loads) {
      EXPECT_LE(ids[1], 0);
      continue;
    }
    ASSERT_GT(ids[1], 0);
    for (u32 frame = 1; frame <= 4; ++frame) {
      Frame(ids, kStep);
      std::vector<f32> out;
      ASSERT_TRUE(World(ids[1], kJoints, &out));
      for (f32 v : out) ASSERT_TRUE(std::isfinite(v)) << frame;
      // Unprepared data passes the source pose through: the target rig shows the walk as made.
      for (u32 j = 1; j < kJoints; ++j)
        EXPECT_LE(Distance(&out[8 * j], ak::LeggedWalkJoint(source, walk, j, frame * double(kStep))), 1e-5)
            << frame << " " << j;
    }
    for (i32 id : ids) Fn<i32 (*)(u32)>("ReleaseNetwork")(u32(id));
  }
}

}  // namespace
