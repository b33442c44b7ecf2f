// Hips IK: the hips moved by an offset (a translation and a rotation blended in by a weight),
// both legs bent again so that each foot keeps its place, the feet optionally turning with the
// hips. Modify joint: one joint's position and rotation offset or replaced in its parent frame,
// character space or world space.
#include <cmath>

#include "kinet/solvers/krHipsIK.h"
#include "kinet/solvers/krIKTaskSlots.h"
#include "kinet/solvers/krIKTasks.h"
#include "kinet/solvers/krPointIK.h"
#include "krIKTaskCommon.h"

namespace KR {

using namespace iktask;

namespace {

// Both tasks copy the input pose to the output before editing it, so a return through
// reportPassThrough still hands on the input pose. hipsIK brings the weighted offset into the
// hips' own frame, moves the hips, works out where each foot lies as seen from the moved hips and
// bends the legs to reach it. modifyJoint builds a frame for the chosen space, edits one transform
// through it and writes the result to the joint or to the trajectory delta. The entry points at
// the end pass a flag that tells whether the trajectory is merged into the pose buffer.
constexpr f32 kPi = 3.1415927f;

void hipsIK(TaskParameters* p, bool merged) {
  using S = IKSlots::HipsIK;
  const char* name = merged ? "TaskHipsIKTrajectoryDeltaAndTransforms" : "TaskHipsIKTransforms";
  const TransformBuffer* in = bufferOf(p, S::In);
  if (!in) return;
  TransformBuffer* out = createBuffer(p, S::Out, in->getNumChannels());
  if (!out) return;
  copyChannels(*out, *in);
  const AnimRigDef* rig = rigOf(p, S::Rig);
  auto* def = defOf<AttribDataHipsIKDef>(p, S::Def, ATTRIB_TYPE_HIPS_IK_DEF);
  auto* legs = defOf<AttribDataHipsIKAnimSetDef>(p, S::AnimSetDef, ATTRIB_TYPE_HIPS_IK_ANIM_SET_DEF);
  Pose pose(out, rig);
  if (!def || !legs || !pose.bind) return reportPassThrough(p, S::Out, name, "no definition, legs or rig");
  const u32 hips = legs->m_hipsJointIndex;
  const bool effector = legs->m_hasEffectorJoint != 0;
  bool inside = pose.inside(hips);
  for (u32 l = 0; l < 2; ++l)
    for (u32 k = 0; k < (effector ? 4u : 3u); ++k) inside = inside && pose.inside(legs->m_legJoints[l][k]);
  if (!inside) return reportPassThrough(p, S::Out, name, "a leg joint outside the rig");

  Vector3 D = Vector3::zero();
  vector3CP(p, S::PositionOffset, D);
  Quat R = Quat::identity();
  Vector3 euler;
  // A quaternion wins over Euler angles, which are in degrees: 90 becomes 90 * 3.14159 / 180 =
  // 1.5708 radians. With neither present the rotation stays the identity.
  if (vector4CP(p, S::RotationOffset, R)) {
    R.normaliseOrIdentity();
  } else if (vector3CP(p, S::EulerOffset, euler)) {
    EulerAnglesToQuat(R, euler * (kPi * 0.0055555557f));
  } else {
    R = Quat::identity();
  }
  const f32 wf = weightCP(p, S::FootTurnWeight, def->m_footTurnWeight);
  const f32 wh = weightCP(p, S::HipsWeight, 1.0f);

  const IKTransform H = pose.accumulate(hips, 1);
  const Vector3 u = inverseRotate(H.rot, def->m_footTurnAxis);
  // From here on R and D are in the hips' own frame. An offset given in character space is carried
  // there by H^-1 * R * H for the rotation and by the inverse rotation for the translation.
  if (!def->m_offsetInHipsSpace) {
    R = Quat::product(Quat::product(H.rot.conjugate(), R), H.rot);
    D = inverseRotate(H.rot, D);
  }
  D = D * wh;
  // q and -q are the same rotation, so the identity takes the sign of R.w. The blend then runs the
  // short way, and a weight of 0 ends at no turn.
  const Quat unit{0, 0, 0, R.w < 0.0f ? -1.0f : 1.0f};
  R.fastSlerpInPlace(unit, 1.0f - wh, std::fabs(R.w));
  R.normaliseOrIdentity();

  const IKTransform hipsLocal = pose.fill(hips);
  pose.setPosition(hips, hipsLocal.pos + rotate(hipsLocal.rot, D));
  pose.setRotation(hips, Quat::product(hipsLocal.rot, R));

  // Keeping just the part of R's vector along the axis, together with R.w, and normalising gives
  // the turn about that axis alone. When R turns purely about the axis, tw equals R.
  const Vector3 v = inverseRotate(R, u);
  const f32 along = v.x * R.x + v.y * R.y + v.z * R.z;
  Quat tw{v.x * along, v.y * along, v.z * along, R.w};
  const f32 l2 = tw.dot(tw);
  if (!(l2 >= 1.1920929e-7f)) {
    tw = Quat::identity();
  } else {
    const f32 inv = 1.0f / std::sqrt(l2);
    tw = {tw.x * inv, tw.y * inv, tw.z * inv, tw.w * inv};
  }

  for (u32 leg = 0; leg < 2; ++leg) {
    const u32* ids = legs->m_legJoints[leg];
    // The leg root's parent relative to the hips (before the move).
    IKTransform L = IKTransform::identity();
    // The walk stops at the hips by index, so a parent needs a lower index than its child. A leg
    // root directly under the hips leaves L as the identity.
    for (i64 j = pose.parent(ids[0]); j > i64(hips) && pose.inside(j); j = pose.parent(j)) L = pose.local(u32(j)).compose(L);
    IKTransform j[4] = {pose.fill(ids[0]), pose.fill(ids[1]), pose.fill(ids[2]),
                        effector ? pose.fill(ids[3]) : IKTransform::identity()};
    const IKTransform F = j[0].compose(j[1]).compose(j[2]).compose(j[3]);
    // The old foot place seen from the moved hips: p_new = R^-1 * (p_old - D). With the hips
    // lowered by 10 and no turn, a foot at y = -90 comes to -80, so the leg has to bend.
    IKTransform G;
    G.rot = Quat::product(Quat::product(R.conjugate(), L.rot), F.rot);
    G.pos = inverseRotate(R, L.pos + rotate(L.rot, F.pos) - D);
    IKTransform target{inverseRotate(L.rot, G.pos - L.pos), Quat::product(L.rot.conjugate(), G.rot)};
    // The foot's rotation with the hips' twist put back. A turn weight of 0 keeps the foot's old
    // orientation, 1 takes the whole twist along.
    const Quat S2 = Quat::product(Quat::product(Quat::product(L.rot.conjugate(), tw), L.rot), target.rot);
    if (S2.dot(target.rot) < 0.0f) target.rot = target.rot.negated();
    target.rot.fastSlerpInPlace(S2, wf, std::fabs(S2.dot(target.rot)));
    target.rot.normaliseOrIdentity();

    TwoBoneIKParams params = TwoBoneIKParams::defaults(legs->m_hingeAxis[leg]);
    params.endOrientationWeight = 1.0f;
    params.twistWeight = isFinite(def->m_legTwistWeight) ? clamp01(def->m_legTwistWeight) : 0.0f;
    params.maxReachFraction = 0.99999f;
    params.preventHingeFlip = true;
    if (def->m_keepFootOrientation)
      TwoBoneIK::solve(params, j, target);
    else
      HipsIK::solve(params, j, target);
    // Only rotations are written back, so bone lengths stay as they were; the effector joint keeps
    // its own local transform.
    for (u32 k = 0; k < 3; ++k) pose.setRotation(ids[k], j[k].rot);
  }
  out->calculateFullFlag();
}

// --- modify joint ---

u32 jointIndexOf(const TaskParameters* p, u32 index) {
  // A negative or too large value becomes 0xFFFFFFFF, which pose.inside refuses. A bare cast would
  // turn 4294967297 into joint 1.
  const i64 v = integerValue(p, index, -1);
  return v >= 0 && v <= 0xFFFFFFFF ? u32(v) : 0xFFFFFFFFu;
}

void modifyJoint(TaskParameters* p, bool merged) {
  const auto S = IKSlots::ModifyJoint::of(merged);
  const char* name = merged ? "TaskModifyJointTransformTrajectoryDeltaAndTransforms" : "TaskModifyJointTransformTransforms";
  const TransformBuffer* in = bufferOf(p, S.in);
  if (!in) return;
  TransformBuffer* out = createBuffer(p, S.out, in->getNumChannels());
  if (!out) return;
  copyChannels(*out, *in);
  AttribDataTrajectoryDeltaTransform* outDelta = nullptr;
  const AttribDataTrajectoryDeltaTransform* inDelta = nullptr;
  // The separate delta is copied before any pass-through return, so the trajectory goes on even
  // when the joint is refused.
  if (!merged) {
    outDelta = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, S.outDelta));
    inDelta = inputAs<const AttribDataTrajectoryDeltaTransform>(p, S.delta, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    if (outDelta && inDelta) {
      outDelta->m_deltaPos = inDelta->m_deltaPos;
      outDelta->m_deltaAtt = inDelta->m_deltaAtt;
      outDelta->m_filteredOut = inDelta->m_filteredOut;
    }
  }
  const AnimRigDef* rig = rigOf(p, S.rig);
  auto* def = defOf<AttribDataModifyJointDef>(p, S.def, ATTRIB_TYPE_MODIFY_JOINT_DEF);
  Pose pose(out, rig);
  const u32 joint = jointIndexOf(p, S.joint);
  if (!def || !pose.bind) return reportPassThrough(p, S.out, name, "no definition or rig");
  if (!pose.inside(joint)) return reportPassThrough(p, S.out, name, "the joint lies outside the rig");

  const bool trajectory = !merged && joint == 0;
  IKTransform t;
  if (trajectory) {
    t = inDelta && !inDelta->m_filteredOut ? IKTransform{vec(inDelta->m_deltaPos), quat(inDelta->m_deltaAtt)}
                                           : IKTransform::identity();
  } else {
    t = pose.fill(joint);
  }
  const IKTransform delta = merged ? channel0Of(in) : deltaOf(p, S.delta);
  const i64 parent = pose.parent(joint);
  const IKTransform world = worldOf(characterPropertiesOf(p, S.characterProperties));
  IKTransform F = IKTransform::identity();
  if (def->m_space == 2) {
    F = parent >= 0 ? pose.accumulate(parent, 1) : IKTransform::identity();
  } else if (def->m_space == 3) {
    F = parent >= 0 ? world.compose(delta).compose(pose.accumulate(parent, 1)) : world;
  }
  const bool frameSpace = def->m_space == 2 || def->m_space == 3;

  Vector3 v;
  // Mode 2 replaces the position, any other mode adds to it. An added offset is only turned into
  // the parent frame, not moved: with F turned 90 degrees about z, (1, 0, 0) adds (0, -1, 0)
  // locally.
  if (vector3CP(p, S.position, v)) {
    if (def->m_positionMode == 2)
      t.pos = frameSpace ? inverseRotate(F.rot, v - F.pos) : v;
    else
      t.pos = frameSpace ? inverseRotate(F.rot, rotate(F.rot, t.pos) + v) : t.pos + v;
  }
  Quat q;
  bool hasRotation = false;
  if (def->m_rotationUnits == 1) {
    Vector3 e;
    Quat raw;
    bool hasAngles = vector3CP(p, S.rotation, e);
    if (!hasAngles && vector4CP(p, S.rotation, raw)) e = {raw.x, raw.y, raw.z, 0}, hasAngles = true;
    if (hasAngles) {
      const f32 k = kPi / 180.0f;
      EulerAnglesToQuat(q, {std::fmod(e.x, 360.0f) * k, std::fmod(e.y, 360.0f) * k, std::fmod(e.z, 360.0f) * k, 0});
      hasRotation = true;
    }
  } else {
    hasRotation = vector4CP(p, S.rotation, q);
  }
  if (hasRotation) {
    q.normaliseOrIdentity();
    // In a frame the added rotation acts about the frame's axes, since F * new = q * F * old.
    // Without one it acts about the joint's own axes.
    if (def->m_rotationMode == 2)
      t.rot = frameSpace ? Quat::product(F.rot.conjugate(), q) : q;
    else
      t.rot = frameSpace ? Quat::product(Quat::product(Quat::product(F.rot.conjugate(), q), F.rot), t.rot)
                         : Quat::product(t.rot, q);
  }
  t.rot.normaliseOrIdentity();
  if (trajectory) {
    if (outDelta) {
      outDelta->m_deltaPos = v4(t.pos);
      outDelta->m_deltaAtt = v4(t.rot);
      // An edited delta has to count, even when the incoming one was filtered out.
      outDelta->m_filteredOut = 0;
    }
  } else {
    pose.setPosition(joint, t.pos);
    pose.setRotation(joint, t.rot);
  }
  out->getUsedFlags()->setBit(joint);
  out->calculateFullFlag();
}

}  // namespace

void TaskHipsIKTransforms(TaskParameters* p) { hipsIK(p, false); }
void TaskHipsIKTrajectoryDeltaAndTransforms(TaskParameters* p) { hipsIK(p, true); }
void TaskModifyJointTransformTransforms(TaskParameters* p) { modifyJoint(p, false); }
void TaskModifyJointTransformTrajectoryDeltaAndTransforms(TaskParameters* p) { modifyJoint(p, true); }

}  // namespace KR
