// The predictive uneven-terrain node over the kit's legged walk on the ground stand-in, the root
// moved along the path by the test as a game would: at 30 and 60 updates a second it casts two
// rays a frame, times each foot's steps from the walk's footstep tracks (its targets mark a
// stance foot planted, a swinging one not), and keeps every stance foot planted on the slope
// and the step. The basic node on the same walk plants them too.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kinet/krCharacterControllerInterface.h"
#include "kinet/krRegistry.h"
#include "kinet/krTransformBuffer.h"
#include "tests/support/retarget_reference.h"
#include "tests/support/task_queue_recorder.h"
#include "tools/kinet_standins/legged_walk.h"
#include "tools/terrain/terrain_world.h"

namespace {

namespace ak = assetkit::network;
namespace si = kinetstandins;
using kinet_test::Quatd;
using kinet_test::Vec3d;

constexpr u32 kJoints = ak::kLeggedJoints;

// Along +z: flat, a 12 degree climb from 0.5 to 1.8, flat, a 0.15 m step up at 2.4.
struct Ground {
  // The climb covers 1.8 - 0.5 = 1.3 m, so it rises 1.3 * tan(12 degrees), about 0.276 m.
  double top = 1.3 * std::tan(12.0 * 3.14159265358979323846 / 180.0);
  // The two points at z = 2.4 form the vertical face of the step.
  std::vector<std::pair<double, double>> points{{-2, 0}, {0.5, 0}, {1.8, top}, {2.4, top}, {2.4, top + 0.15}, {5, top + 0.15}};
  double height(double z) const {
    double h = 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const auto [z0, y0] = points[i];
      const auto [z1, y1] = points[i + 1];
      // The vertical segment is skipped, which avoids a division by zero. Where two segments meet
      // the later one wins, so z = 2.4 gives the top of the step, about 0.426. Outside -2 to 5 the
      // height stays 0.
      if (z1 > z0 && z >= z0 && z <= z1) h = y0 + (y1 - y0) * (z - z0) / (z1 - z0);
    }
    return h;
  }
  std::vector<terrain::Triangle> triangles() const {
    std::vector<terrain::Triangle> t;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const auto [z0, y0] = points[i];
      const auto [z1, y1] = points[i + 1];
      // Each segment becomes a 4 m wide quad of two triangles, the vertical one included, so the
      // step has a solid face.
      t.push_back({{-2, y0, z0}, {2, y0, z0}, {2, y1, z1}});
      t.push_back({{-2, y0, z0}, {2, y1, z1}, {-2, y1, z1}});
    }
    return t;
  }
};

std::vector<Vec3d> World(const KR::TransformBuffer& pose, const ak::RigDesc& rig) {
  // Composes each joint's local transform with its parent's in one pass, so a parent must come
  // before its children. The results are relative to the character's root; the caller adds the
  // root's world position.
  std::vector<Vec3d> pos(kJoints);
  std::vector<Quatd> rot(kJoints);
  for (u32 j = 0; j < kJoints; ++j) {
    const bool used = pose.getUsedFlags()->isBitSet(j);
    const KR::Vector4f p = *pose.getPosQuatChannelPos(j), q = *pose.getPosQuatChannelQuat(j);
    const ak::Vec4& b = rig.bindPose.positions[j];
    // A joint the pose does not set takes its bind position and no rotation.
    const Vec3d lp = used ? Vec3d{p.x, p.y, p.z} : Vec3d{b.x, b.y, b.z};
    const Quatd lq = used ? Quatd{q.x, q.y, q.z, q.w} : Quatd{0, 0, 0, 1};
    const u32 parent = rig.parents[j];
    // A parent index that is not below j marks a joint without a parent, which starts from the
    // identity.
    const Quatd pq = parent < j ? rot[parent] : Quatd{0, 0, 0, 1};
    const Vec3d pp = parent < j ? pos[parent] : Vec3d{0, 0, 0};
    const Vec3d r = kinet_test::QRotate(pq, lp);
    pos[j] = {pp[0] + r[0], pp[1] + r[1], pp[2] + r[2]};
    rot[j] = kinet_test::QMul(pq, lq);
  }
  return pos;
}

struct WalkResult {
  // stances counts only the stances that have ended, and one still running at the last frame is
  // left out.
  u32 frames = 0, stances = 0, plantedStances = 0, phaseChecks = 0, phaseMismatches = 0;
  bool twoRays = true, finite = true;
  // Depth below the ground in metres, positive downwards; 0 means no standing foot went under.
  double deepestStanding = 0;
};

WalkResult Walk(bool predictive, f32 hz) {
  WalkResult r;
  EXPECT_TRUE(KR::initialiseRuntime());
  si::registerStandIns();
  const Ground ground;
  terrain::TerrainWorld world({}, ground.triangles());
  si::LeggedWalkDesc desc;
  desc.proportions.thigh = 0.5f, desc.proportions.shin = 0.5f;
  desc.predictive = predictive;
  std::unique_ptr<si::LeggedWalk> w = si::LeggedWalk::make(desc, kinettest::registryResolver());
  EXPECT_NE(w, nullptr);
  if (!w || !w->createInstance(static_cast<KR::CharacterControllerInterface*>(&world))) return r;
  const ak::RigDesc rig = ak::LeggedRig(desc.proportions);
  const f32 dt = 1.0f / hz;
  // 2.8 seconds give 84 frames at 30 Hz and 168 at 60 Hz, not counting frame 0.
  const u32 frames = u32(2.8f * hz);
  f32 prev[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // run is the current count of consecutive frames within 1 cm of the ground, best the longest
  // such count in the present stance.
  u32 run[2] = {}, best[2] = {};
  bool inStance[2] = {};
  double z = 0;
  for (u32 frame = 0; frame <= frames; ++frame) {
    if (frame > 0) z += desc.walk.speed() * dt;
    const double y = ground.height(z);
    if (KR::AttribDataCharacterProperties* p = w->properties()) {
      // The previous transform is stored before the current one is built, and prev then takes the
      // new matrix for the next frame. On frame 0 it is the identity.
      std::copy(prev, prev + 16, p->m_prevWorldRootTransform);
      f32* m = p->m_worldRootTransform;
      // Every fifth element is on the diagonal of the 4x4 matrix; elements 12 to 14 hold the
      // translation.
      for (u32 i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
      m[13] = f32(y), m[14] = f32(z);
      std::copy(m, m + 16, prev);
      p->m_groundProbeEnabled = 1;
      p->m_groundProbeThreshold = 0;
    }
    // Reset right before the update, so the count read afterwards belongs to this frame alone.
    world.resetQueryCount();
    w->update(frame == 0 ? 0.0f : dt);
    // Frame 0 updates with a zero time step to start the network and is not measured. The walk's
    // time after frame n is therefore n * dt.
    if (frame == 0) continue;
    ++r.frames;
    r.twoRays = r.twoRays && world.queryCount() == 2;
    const KR::TransformBuffer* pose = w->pose();
    EXPECT_NE(pose, nullptr);
    if (!pose) return r;
    const std::vector<Vec3d> pos = World(*pose, rig);
    const double t = frame * double(dt);
    const KR::AttribDataBasicUnevenTerrainFootLiftingTarget* targets = w->liftingTargets();
    EXPECT_NE(targets, nullptr);
    for (u32 leg = 0; leg < 2; ++leg) {
      const Vec3d& a = pos[ak::LegJoint(leg, 2)];
      // The pose is relative to the root at (0, y, z), so y is added to the joint's height and the
      // ground is sampled under the foot, not under the root.
      const double h = a[1] + y - ground.height(a[2] + z);
      r.finite = r.finite && std::isfinite(h);
      const bool stance = ak::LeggedWalkStance(desc.walk, leg, t);
      // Away from lift-off and touch-down, the node's phase says what the walk does.
      const bool clear = stance == ak::LeggedWalkStance(desc.walk, leg, t - 1.5 * dt) &&
                         stance == ak::LeggedWalkStance(desc.walk, leg, t + 1.5 * dt);
      // The phase must be the same 1.5 frames before and after, which is 0.05 s at 30 Hz, so a
      // step of timing slack at a transition is no mismatch. The first two frames are left out.
      if (predictive && targets && clear && frame > 2) {
        ++r.phaseChecks;
        r.phaseMismatches += stance != (targets->limbArray()[leg]->footPlanted != 0);
      }
      if (stance) {
        r.deepestStanding = std::max(r.deepestStanding, -h);
        // One frame more than 1 cm off the ground restarts the count.
        run[leg] = std::fabs(h) <= 0.01 ? run[leg] + 1 : 0;
        best[leg] = std::max(best[leg], run[leg]);
      } else if (inStance[leg]) {
        ++r.stances;
        // The first swing frame closes the stance, which counts as planted if the foot held for at
        // least 3 frames in a row, 0.1 s at 30 Hz.
        r.plantedStances += best[leg] >= 3;
        run[leg] = best[leg] = 0;
      }
      // Set last, because the branch above needs the previous frame's value to see a stance end.
      inStance[leg] = stance;
    }
  }
  return r;
}

TEST(LeggedTerrain, ThePredictiveNodeTimesTheStepsAndPlantsTheFeetAt30And60Hz) {
  for (f32 hz : {30.0f, 60.0f}) {
    SCOPED_TRACE(hz);
    const WalkResult r = Walk(true, hz);
    EXPECT_GT(r.frames, 80u);
    EXPECT_TRUE(r.twoRays);
    EXPECT_TRUE(r.finite);
    EXPECT_GE(r.stances, 4u);
    EXPECT_EQ(r.plantedStances, r.stances);
    EXPECT_LE(r.deepestStanding, 0.01);
    // Two legs give at most two checks a frame, so this shows that over half of the leg samples
    // were compared and that the zero mismatches mean something.
    EXPECT_GT(r.phaseChecks, r.frames);
    EXPECT_EQ(r.phaseMismatches, 0u);
  }
}

TEST(LeggedTerrain, TheBasicNodePlantsTheSameWalk) {
  // Phase checks are made for the predictive node only, so none are expected here.
  const WalkResult r = Walk(false, 30.0f);
  EXPECT_TRUE(r.twoRays);
  EXPECT_TRUE(r.finite);
  EXPECT_GE(r.stances, 4u);
  EXPECT_EQ(r.plantedStances, r.stances);
  EXPECT_LE(r.deepestStanding, 0.01);
}

}  // namespace
