// The kit's legged rigs and walk as retarget data: the walk clip is the construction the demo
// and the terrain tests check against, its stance feet stand on the ground, the legged mappings
// carry it onto a rig with longer legs and a shorter spine as the double-precision reference
// does with the feet still on the ground, and every hostile variant of a mapping is refused by
// the check or by the preparation.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/corvane/kinet/retarget/retarget_test_util.h"
#include "tools/assetkit/network/legged_rig_builder.h"

namespace {

namespace kit = assetkit::network;
using namespace retarget_test;
using kinet_test::PoseD;
using kinet_test::Quatd;
using kinet_test::Vec3d;

constexpr u32 kJoints = kit::kLeggedJoints;

kit::LeggedProportions Longer() {
  kit::LeggedProportions p;
  p.thigh = 0.5f, p.shin = 0.5f;
  p.spine = 0.09f, p.chest = 0.1f, p.neck = 0.12f, p.head = 0.11f;
  return p;
}

Rig LeggedHierarchy(const kit::LeggedProportions& p) { return {kit::LeggedRig(p).parents}; }

// Frame f of the clip as a local pose; channel c of the clip is joint c + 1, the root is bind.
PoseD ClipPose(const kit::LeggedProportions& p, const assetkit::animation::ClipDesc& clip, u32 f) {
  PoseD pose;
  for (u32 j = 0; j < kJoints; ++j) {
    const kit::Vec4 b = kit::LeggedBindPosition(p, j);
    Vec3d pos{b.x, b.y, b.z};
    Quatd rot{0, 0, 0, 1};
    if (j > 0) {
      const auto& k = clip.channels[j - 1];
      pos = {k.positions[f].x, k.positions[f].y, k.positions[f].z};
      rot = {k.orientations[f].x, k.orientations[f].y, k.orientations[f].z, k.orientations[f].w};
    }
    pose.pos.push_back(pos);
    pose.rot.push_back(rot);
    pose.used.push_back(true);
  }
  pose.full = true;
  return pose;
}

std::vector<Vec3d> World(const PoseD& local, const std::vector<u32>& parents) {
  std::vector<Vec3d> pos(local.pos.size());
  std::vector<Quatd> rot(local.pos.size());
  for (size_t j = 0; j < local.pos.size(); ++j) {
    const u32 parent = parents[j];
    const Quatd pq = parent < j ? rot[parent] : Quatd{0, 0, 0, 1};
    const Vec3d pp = parent < j ? pos[parent] : Vec3d{0, 0, 0};
    const Vec3d r = kinet_test::QRotate(pq, local.pos[j]);
    pos[j] = {pp[0] + r[0], pp[1] + r[1], pp[2] + r[2]};
    rot[j] = kinet_test::QMul(pq, local.rot[j]);
  }
  return pos;
}

TEST(LeggedRigs, TheWalkClipIsItsConstructionAndPlantsEachStanceFoot) {
  const kit::WalkDesc walk;
  for (const kit::LeggedProportions& p : {kit::LeggedProportions{}, Longer()}) {
    const assetkit::animation::ClipDesc clip = kit::LeggedWalkClip(p, walk);
    ASSERT_EQ(clip.numFrames, 31u);
    ASSERT_EQ(clip.channels.size(), kJoints - 1);
    const std::vector<u32> parents = kit::LeggedRig(p).parents;
    u32 planted[2] = {};
    for (u32 f = 0; f + 1 < clip.numFrames; ++f) {
      const double t = f / 30.0;
      const std::vector<Vec3d> w = World(ClipPose(p, clip, f), parents);
      for (u32 j = 0; j < kJoints; ++j) {
        const kit::WalkPoint want = kit::LeggedWalkJoint(p, walk, j, t);
        EXPECT_NEAR(w[j][0], want.x, 1e-5) << f << " " << j;
        EXPECT_NEAR(w[j][1], want.y, 1e-5) << f << " " << j;
        EXPECT_NEAR(w[j][2], want.z, 1e-5) << f << " " << j;
      }
      for (u32 leg = 0; leg < 2; ++leg) {
        const Vec3d& ankle = w[kit::LegJoint(leg, 2)];
        const Vec3d& toe = w[kit::LegJoint(leg, 3)];
        EXPECT_NEAR(toe[1], ankle[1], 1e-5) << "the foot stays level";
        if (!kit::LeggedWalkStance(walk, leg, t)) {
          EXPECT_GT(ankle[1], 0.0) << f;
          continue;
        }
        ++planted[leg];
        EXPECT_NEAR(ankle[1], 0.0, 1e-5) << f;
        // Sliding back under the hip at the walking speed.
        const kit::WalkPoint next = kit::LeggedWalkJoint(p, walk, kit::LegJoint(leg, 2), t + 1e-3);
        if (kit::LeggedWalkStance(walk, leg, t + 1e-3)) {
          EXPECT_NEAR((ankle[2] - next.z) / 1e-3, walk.speed(), 1e-3);
        }
      }
    }
    // 0.6 of 30 frames, and the lift-off frame itself.
    EXPECT_EQ(planted[0], 19u);
    EXPECT_EQ(planted[1], 19u);
  }
  // The footstep tracks: the stance spans in clip fractions, the sync track at the touch-downs.
  const kit::WalkTracks tracks = kit::LeggedWalkTracks(walk, 40);
  EXPECT_EQ(tracks.sync.events.size(), 2u);
  for (u32 leg = 0; leg < 2; ++leg) {
    ASSERT_EQ(tracks.footsteps[leg].events.size(), 1u);
    EXPECT_EQ(tracks.footsteps[leg].userData, 40u + leg);
    EXPECT_EQ(tracks.footsteps[leg].events[0].start, leg ? 0.5f : 0.0f);
    EXPECT_EQ(tracks.footsteps[leg].events[0].durationOrValue, walk.stanceFraction);
  }
}

TEST(LeggedRigs, TheMappingsRetargetTheWalkOntoLongerLegsAsTheReference) {
  const kit::LeggedProportions sp{}, tp = Longer();
  Mapping source(kit::LeggedRetargetMapping(sp)), target(kit::LeggedRetargetMapping(tp, 0.7f));
  ASSERT_NE(source.m, nullptr);
  ASSERT_NE(target.m, nullptr);
  Stats stats(kit::RetargetStatsCovering(kJoints, kJoints));
  State state(stats);
  const Rig sr = LeggedHierarchy(sp), tr = LeggedHierarchy(tp);
  ASSERT_EQ(KR::Retarget::prepare(state.solver(), *source.m, kJoints, sr.hierarchy(), *target.m, kJoints, tr.hierarchy()),
            KR::Retarget::PrepareResult::kOk);
  const kit::WalkDesc walk;
  const assetkit::animation::ClipDesc clip = kit::LeggedWalkClip(sp, walk);
  PoseD bind;
  for (u32 j = 0; j < kJoints; ++j) {
    const kit::Vec4 b = kit::LeggedBindPosition(tp, j);
    bind.pos.push_back({b.x, b.y, b.z});
    bind.rot.push_back({0, 0, 0, 1});
    bind.used.push_back(true);
  }
  bind.full = true;
  std::vector<u8> heap(1 << 18);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  for (u32 f = 0; f + 1 < clip.numFrames; f += 3) {
    const PoseD in = ClipPose(sp, clip, f);
    Buffer src(kJoints), out(kJoints);
    for (u32 j = 0; j < kJoints; ++j) {
      src.pos(j) = {f32(in.pos[j][0]), f32(in.pos[j][1]), f32(in.pos[j][2]), 0};
      src.rot(j) = {f32(in.rot[j][0]), f32(in.rot[j][1]), f32(in.rot[j][2]), f32(in.rot[j][3])};
      out.pos(j) = {f32(bind.pos[j][0]), f32(bind.pos[j][1]), f32(bind.pos[j][2]), 0};
    }
    temp.reset();
    ASSERT_TRUE(KR::Retarget::retarget(state.solver(), *src.b, *out.b, &temp));
    const PoseD want = kinet_test::RetargetReference(state.solver(), src.toD(), bind);
    const std::vector<Vec3d> got = World(out.toD(), tr.parents), ref = World(want, tr.parents);
    for (u32 j = 0; j < kJoints; ++j)
      for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(got[j][k], ref[j][k], 1e-4 * tp.height()) << f << " " << j;
    // The pelvis scales with the rigs, the legs keep their own lengths and the source's angles:
    // a stance foot stays on the ground, the head lower by the shorter spine.
    for (u32 leg = 0; leg < 2; ++leg) {
      if (kit::LeggedWalkStance(walk, leg, f / 30.0)) {
        EXPECT_NEAR(got[kit::LegJoint(leg, 2)][1], 0.0, 0.01) << f;
      }
    }
    EXPECT_NEAR(got[kit::kLegPelvis][1], in.pos[kit::kLegPelvis][1] * tp.pelvisHeight() / sp.pelvisHeight(), 1e-5);
  }
}

TEST(LeggedRigs, HostileMappingsAreRefusedByTheCheckOrThePreparation) {
  using kit::HostileMapping;
  using R = KR::Retarget::PrepareResult;
  struct Row {
    HostileMapping kind;
    bool passesCheck;
    R prepared;  // when it passes the check
  };
  const Row rows[] = {
      {HostileMapping::kOneJointShort, true, R::kJointCountMismatch},
      {HostileMapping::kIndexPastEntries, true, R::kBadIndex},
      {HostileMapping::kZeroScale, true, R::kBadScale},
      {HostileMapping::kNegativeScale, true, R::kBadScale},
      {HostileMapping::kNaNScale, false, R::kBadScale},
      {HostileMapping::kNaNOffset, false, R::kOk},
      {HostileMapping::kInfiniteWeight, false, R::kOk},
  };
  const kit::LeggedProportions p{};
  const Rig rig = LeggedHierarchy(p);
  Mapping good(kit::LeggedRetargetMapping(p));
  ASSERT_NE(good.m, nullptr);
  for (const Row& row : rows) {
    const kit::RetargetMappingDesc bad = kit::HostileRetargetMapping(kit::LeggedRetargetMapping(p), row.kind);
    const std::vector<u8> bytes = kit::RigRetargetMapping(bad).bytes;
    EXPECT_EQ(validateMapping(bytes), row.passesCheck) << int(row.kind);
    if (!row.passesCheck) continue;
    Mapping m(bad);
    ASSERT_NE(m.m, nullptr) << int(row.kind);
    Stats stats(kit::RetargetStatsCovering(kJoints, kJoints));
    for (bool asSource : {true, false}) {
      State state(stats);
      const R r = asSource ? KR::Retarget::prepare(state.solver(), *m.m, kJoints, rig.hierarchy(), *good.m, kJoints,
                                                   rig.hierarchy())
                           : KR::Retarget::prepare(state.solver(), *good.m, kJoints, rig.hierarchy(), *m.m, kJoints,
                                                   rig.hierarchy());
      EXPECT_EQ(r, row.prepared) << int(row.kind) << (asSource ? " as source" : " as target");
      EXPECT_FALSE(state.solver().prepared) << int(row.kind);
    }
  }
}

}  // namespace
