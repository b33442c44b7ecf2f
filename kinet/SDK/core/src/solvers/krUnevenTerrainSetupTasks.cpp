// Task 82: the input pose measured for the uneven-terrain legs (world transforms of pelvis and
// leg joints, leg lengths, hip heights, foot contacts on the animation's ground plane), and task
// 83: a ground probe straight below each foot through the character controller.
#include <cmath>

#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "krUnevenTerrainCommon.h"

namespace KR {

using namespace terrain;

namespace terrain {

// Fills one setup record per call and returns null only when the output itself can't be had; with
// any other input missing the record is still complete, through the unmeasured fallback. The input
// at deltaIndex is read only when the chain aligns its ground to the trajectory.
[[gnu::flatten]] AttribDataBasicUnevenTerrainIKSetup* measureIKSetup(TaskParameters* p, u32 deltaIndex) {
  using S = UnevenTerrainSlots::Setup;
  auto* out = terrainOutput<AttribDataBasicUnevenTerrainIKSetup>(p, S::Out, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  if (!out) return nullptr;
  const auto* setup = setupOf(p, S::Def);
  const auto* chain = chainOf(p, S::Chain);
  const AttribDataCharacterProperties* cp = characterPropertiesOf(p, S::CharacterProperties);
  const TransformBuffer* in = bufferOf(p, S::Pose);
  const AnimRigDef* rig = rigOf(p, S::Rig);

  const IKTransform root = worldOf(cp);
  const UnevenTerrainTransform rootOwnRows = rowsOf(root);
  // With character properties present the stored root matrix is copied as it is; otherwise the
  // rows built from root stand in.
  const UnevenTerrainTransform rootRows =
      cp ? *reinterpret_cast<const UnevenTerrainTransform*>(cp->m_worldRootTransform) : rootOwnRows;
  out->m_worldRootTransform = rootRows;
  // The threshold test is strict, so 0 allows the probe while -0.1 or less, or a NaN, turns it
  // off, as do null properties.
  out->m_groundProbeEnabled = cp && cp->m_groundProbeEnabled && cp->m_groundProbeThreshold > -0.1f ? 1 : 0;
  // Identity rotation and zero averages are written before the first early return, so the fallback
  // needn't set them.
  out->m_groundRotation = {0, 0, 0, 1};
  out->m_averageLegLength = out->m_averageHipHeight = 0.0f;
  // Without a measurable pose every transform is the root's and every foot at the root.
  auto unmeasured = [&] {
    out->m_hipsParentWorldTransform = out->m_hipsWorldTransform = rootOwnRows;
    for (u32 i = 0; i < 2; ++i) {
      UnevenTerrainLegPose& l = *out->limb(i);
      l.hipParentWorld = l.hipWorld = l.kneeWorld = l.ankleWorld = rootOwnRows;
      l.footContactLocal = uv(Vector3::zero());
      l.footGroundPoint = uv(root.pos);
      l.footHeight = 0.0f;
    }
    return out;
  };
  if (!setup || !chain || !in || !rig) return unmeasured();
  Pose pose(const_cast<TransformBuffer*>(in), rig);
  LegJoints legs[2];
  if (!chainJoints(pose, *chain, legs)) return unmeasured();

  const Vector3 up = worldUp(*setup, rootRows);
  PoseMeasure m;
  measurePose(pose, chain->m_hipsJointIndex, legs, root, m);
  out->m_hipsParentWorldTransform = rowsOf(m.pelvisParent);
  out->m_hipsWorldTransform = rowsOf(m.pelvis);
  f32 hipHeights = 0.0f, lengths = 0.0f;
  // Hip height is the hip's offset from the root along up: hips at 0.9 and 1.0 average to 0.95.
  for (const LegMeasure& l : m.legs) hipHeights += (l.hip.pos - root.pos).dot(up);
  out->m_averageHipHeight = hipHeights * 0.5f;

  // The animation's ground plane: world up, or tilted with the trajectory's direction of travel.
  Vector3 normal = up;
  if (chain->m_alignGroundToTrajectory) {
    const IKTransform delta = deltaOf(p, deltaIndex);
    // D is the translation of the inverted delta, turned into world space by the root's rotation.
    const Vector3 D = rotate(root.rot, inverseRotate(delta.rot, delta.pos) * -1.0f);
    // The double cross product leaves the part of up at right angles to D, scaled by D's squared
    // length. With up (0,1,0) and D (1,1,0), F is (-1,1,0), so the plane it is normal to contains
    // the travel direction.
    const Vector3 F = D.cross(up).cross(D);
    Quat q = Quat::forRotation(F, up);
    // For a unit quaternion 2w²-1 is the cosine of its angle. A 45 degree tilt gives about 0.71,
    // so a cutoff of 0.8 drops it and the ground stays level.
    if (2.0f * q.w * q.w - 1.0f < chain->m_footAlignCutoffCos) q = Quat::identity();
    normal = inverseRotate(q, up);
    out->m_groundRotation = uq(q);
  }
  const f32 upDotNormal = up.dot(normal);
  for (u32 i = 0; i < 2; ++i) {
    const LegMeasure& l = m.legs[i];
    UnevenTerrainLegPose& o = *out->limb(i);
    o.hipParentWorld = rowsOf(l.hipParent);
    o.hipWorld = rowsOf(l.hip);
    o.kneeWorld = rowsOf(l.knee);
    o.ankleWorld = rowsOf(l.ankle);
    o.footContactLocal = uv(l.contactLocal);
    // t is the foot's distance from the plane through the root, measured along up and not along
    // the normal. For normal (-0.71,0.71,0) and a contact at (1,1.2,0) from the root, t is 0.2 and
    // the ground point (1,1,0) lies on the slope. A plane almost parallel to up would make the
    // division blow up, so t is 0 and the contact serves as its own ground point.
    const f32 t = std::fabs(upDotNormal) > 1e-6f ? (l.contact - root.pos).dot(normal) / upDotNormal : 0.0f;
    o.footGroundPoint = uv(l.contact - up * t);
    o.footHeight = t;
    lengths += l.length;
  }
  out->m_averageLegLength = lengths * 0.5f;
  return out;
}

}  // namespace terrain

void TaskBasicUnevenTerrainIKSetup(TaskParameters* p) { measureIKSetup(p, UnevenTerrainSlots::Setup::Delta); }

[[gnu::flatten]] void TaskBasicUnevenTerrainFootLiftingTarget(TaskParameters* p) {
  using S = UnevenTerrainSlots::Lifting;
  auto* out = terrainOutput<AttribDataBasicUnevenTerrainFootLiftingTarget>(
      p, S::Out, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET);
  if (!out) return;
  const auto* setup = setupOf(p, S::Def);
  const auto* chain = chainOf(p, S::Chain);
  const auto* ik = inputAs<const AttribDataBasicUnevenTerrainIKSetup>(p, S::IKSetup,
                                                                       ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  // Both legs are written even here, with the origin and +Y in place of a measured ground point
  // and up.
  if (!setup || !chain || !ik || ik->m_numLimbs != 2) {
    for (u32 i = 0; i < 2; ++i) unprobed(*out->limb(i), Vector3::zero(), {0, 1, 0, 0});
    return;
  }
  const Vector3 up = worldUp(*setup, ik->m_worldRootTransform);
  Network* net = networkOf(p);
  const AttribDataCharacterProperties* cp = networkCharacterProperties(net);
  const bool enabled = cp && cp->m_groundProbeEnabled;
  const f32 f = chain->m_footLiftingHeightFactor, L = ik->m_averageLegLength, H = ik->m_averageHipHeight;
  // A negative product counts as 0, so the probe never starts below the ground point.
  const f32 lift = f * H > 0.0f ? f * H : 0.0f;
  for (u32 i = 0; i < 2; ++i) {
    UnevenTerrainLiftingLeg& l = *out->limb(i);
    const Vector3 G = vec(ik->limb(i)->footGroundPoint);
    // The unprobed values go in first; a disabled or missed probe leaves them standing, and a hit
    // overwrites them.
    unprobed(l, G, up);
    Vector3 hit, normal;
    // The cast starts lift above the ground point and ends f * L below it. With f 0.5, H 0.9 and L
    // 1.0 it starts 0.45 above and runs 0.95 down, to 0.5 below.
    if (enabled && probeGround(net, G + up * lift, up * -(f * L + lift), hit, normal)) {
      l.groundProbePoint = l.targetPosition = uv(hit);
      l.targetNormal = uv(normal);
      l.groundFound = 1;
    }
  }
}

}  // namespace KR
