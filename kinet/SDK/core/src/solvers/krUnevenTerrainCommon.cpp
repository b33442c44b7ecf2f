// Shared pieces of the uneven-terrain tasks: transforms of the records, joints, the pose
// measurement and the ground probe.
#include "krUnevenTerrainCommon.h"

#include <cmath>

#include "kinet/krNetwork.h"
#include "kinet/krTaskQueue.h"

namespace KR {
namespace terrain {

IKTransform transformOf(const UnevenTerrainTransform& m) {
  f32 q[4];
  QuatFromRotationMatrix(&m.rows[0].x, q);
  Quat r{q[0], q[1], q[2], q[3]};
  r.normaliseOrIdentity();
  return {vec(m.rows[3]), r};
}

// The fourth lane of a row is not examined, as vec drops it.
bool isFinite(const UnevenTerrainTransform& m) {
  for (const UnevenTerrainVector& r : m.rows)
    if (!KR::isFinite(vec(r))) return false;
  return true;
}

Network* networkOf(const TaskParameters* p) {
  const auto* d = static_cast<const DispatcherBasic*>(p->m_dispatcher);
  const TaskQueue* q = d ? d->getTaskQueue() : nullptr;
  return q ? q->network() : nullptr;
}

const AttribDataCharacterProperties* networkCharacterProperties(const Network* net) {
  if (!net) return nullptr;
  const NodeBinEntry* e =
      NodeBinFindEntry(net->getNodeBin(0), ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, INVALID_NODE_ID, VALID_FOREVER,
                       ANIMATION_SET_ANY);
  const AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  // Type and size are both checked before the cast, so callers may read any field of the record
  // they get back.
  if (!a || a->m_type != ATTRIB_TYPE_CHARACTER_PROPERTIES ||
      e->m_attribDataHandle.m_size < sizeof(AttribDataCharacterProperties))
    return nullptr;
  return static_cast<const AttribDataCharacterProperties*>(a);
}

namespace {
// True when `ancestor` lies on j's parent chain (j itself excluded); the walk is bounded by the
// joint count.
bool below(const Pose& pose, i64 j, i64 ancestor) {
  i64 k = pose.parent(j);
  for (u32 n = 0; k >= 0 && n <= pose.numJoints; ++n, k = pose.parent(k))
    if (k == ancestor) return true;
  return false;
}
}  // namespace

bool chainJoints(const Pose& pose, const AttribDataBasicUnevenTerrainChain& chain, LegJoints legs[2]) {
  // On any false return legs may be partly filled, so callers must not use it then.
  if (!pose.bind || chain.m_numLimbs != AttribDataBasicUnevenTerrainChain::kNumLimbs) return false;
  const i64 pelvis = chain.m_hipsJointIndex;
  if (!pose.inside(pelvis)) return false;
  for (u32 i = 0; i < 2; ++i) {
    const UnevenTerrainLimbDef* d = chain.m_limbs[i];
    if (!d || d->m_numFootJoints < 1 || d->m_numFootJoints > 3) return false;
    LegJoints& l = legs[i];
    l = {d->m_hipIndex, d->m_kneeIndex, d->m_footJointIndices[0], {}, d->m_numFootJoints};
    if (!pose.inside(l.hip) || !pose.inside(l.knee) || !pose.inside(l.ankle)) return false;
    // Knee and ankle must be direct children because measureLeg composes their local transforms
    // straight onto the hip. The hip may sit any number of joints below the pelvis, since
    // worldBelow walks that gap.
    if (pose.parent(l.knee) != i64(l.hip) || pose.parent(l.ankle) != i64(l.knee) || !below(pose, l.hip, pelvis))
      return false;
    for (u32 k = 0; k < l.numFoot; ++k) {
      l.foot[k] = d->m_footJointIndices[k];
      if (!pose.inside(l.foot[k])) return false;
      // Joints may lie between two foot joints, but the earlier one must be an ancestor:
      // measureLeg uses it as the stop of its walk.
      if (k > 0 && !below(pose, l.foot[k], l.foot[k - 1])) return false;
    }
  }
  return true;
}

IKTransform worldBelow(const Pose& pose, i64 j, i64 stop, const IKTransform& stopWorld) {
  // Nothing between: stopWorld itself (composing it with the identity would only round it).
  if (j < 0 || j == stop) return stopWorld;
  IKTransform t = pose.local(u32(j));
  j = pose.parent(j);
  // Parents are multiplied on the left while climbing. For a chain 5, 3, 1 with stop 1 this gives
  // local(3) * local(5), and stopWorld goes in front at the end. If stop is not an ancestor, the
  // walk runs to the top of the hierarchy and stopWorld is still applied.
  for (u32 n = 1; j >= 0 && j != stop && n <= pose.numJoints; ++n, j = pose.parent(j)) t = cat(pose.local(u32(j)), t);
  return cat(stopWorld, t);
}

namespace {
f32 length(const Vector3& v) { return std::sqrt(v.dot(v)); }
}  // namespace

[[gnu::flatten]] void measureLeg(const Pose& pose, u32 pelvis, const LegJoints& l, const IKTransform& pelvisWorld, LegMeasure& m,
                bool whole) {
  m.hipParent = worldBelow(pose, pose.parent(l.hip), pelvis, pelvisWorld);
  m.hip = cat(m.hipParent, pose.local(l.hip));
  const IKTransform knee = pose.local(l.knee), ankle = pose.local(l.ankle);
  // The sum of both segment lengths is the straight leg's length; joint rotations do not affect
  // it.
  m.length = length(knee.pos) + length(ankle.pos);
  if (!whole) return;
  m.knee = cat(m.hip, knee);
  m.ankle = cat(m.knee, ankle);
  // The first foot joint is the ankle, so the sum starts there and the loop at 1. Each further
  // joint continues from the previous one's world transform rather than from the pelvis.
  IKTransform world = m.ankle;
  Vector3 sum = world.pos;
  for (u32 k = 1; k < l.numFoot; ++k) {
    world = worldBelow(pose, l.foot[k], l.foot[k - 1], world);
    sum = sum + world.pos;
  }
  // The contact is the plain average of the foot joints. chainJoints admits only 1 to 3 of them,
  // so the division is defined.
  m.contact = sum * (1.0f / f32(l.numFoot));
  // In the ankle's frame the contact stays fixed while the foot's own joints keep their pose, so
  // it can be found again after the leg has moved.
  m.contactLocal = inverseRotate(m.ankle.rot, m.contact - m.ankle.pos);
}

void measurePose(const Pose& pose, u32 pelvis, const LegJoints legs[2], const IKTransform& root, PoseMeasure& m) {
  // root stands for the world transform of joint 0, so the walk stops there without composing that
  // joint's local transform. With pelvis 2 under joint 1, the parent is root * local(1).
  m.pelvisParent = worldBelow(pose, pose.parent(pelvis), 0, root);
  if (pelvis == 0) m.pelvisParent = root;
  m.pelvis = cat(m.pelvisParent, pose.local(pelvis));
  for (u32 i = 0; i < 2; ++i) measureLeg(pose, pelvis, legs[i], m.pelvis, m.legs[i]);
}

bool probeGround(Network* net, const Vector3& start, const Vector3& delta, Vector3& position, Vector3& normal) {
  auto* cc = net ? static_cast<CharacterControllerInterface*>(net->getCharacterController()) : nullptr;
  if (!cc || !isFinite(start) || !isFinite(delta)) return false;
  const f32 s[3] = {start.x, start.y, start.z}, d[3] = {delta.x, delta.y, delta.z};
  // Zeroed so that a reported hit with no normal written fails the length test below. position and
  // normal are written only on success.
  f32 out[4][4] = {};
  if (!cc->castRay(s, d, out, net)) return false;
  const Vector3 p{out[CharacterControllerInterface::kRayPosition][0], out[CharacterControllerInterface::kRayPosition][1],
                  out[CharacterControllerInterface::kRayPosition][2], 0};
  const Vector3 n{out[CharacterControllerInterface::kRayNormal][0], out[CharacterControllerInterface::kRayNormal][1],
                  out[CharacterControllerInterface::kRayNormal][2], 0};
  if (!isFinite(p) || !isFinite(n)) return false;
  const f32 l2 = n.dot(n);
  // The lower bound is 1e-6 squared. The upper one rejects a squared length that overflowed to
  // infinity, which would otherwise scale the normal to zero.
  if (!(l2 >= 1e-12f) || !(l2 <= 3.4028235e38f)) return false;
  position = p;
  normal = n * (1.0f / std::sqrt(l2));
  return true;
}

f32 reachRoot(const Vector3& from, const Vector3& to, const Vector3& up, f32 reach) {
  const Vector3 d = from - to;
  // A positive c means that the point is out of reach; within reach, no shift is needed and 0
  // comes back.
  const f32 c = d.dot(d) - reach * reach;
  const f32 a = up.dot(up), b = 2.0f * up.dot(d);
  if (!(c > 0.0001f) || !(a > 1e-12f) || !isFinite(c) || !isFinite(b)) return 0.0f;
  const f32 disc = b * b - 4.0f * a * c;
  // No real root means that the sideways distance alone exceeds the reach, so no shift along up
  // can help.
  if (!(disc >= 0.0f)) return 0.0f;
  f32 r1, r2;
  IKSolveQuadratic(a, b, c, r1, r2);
  // c and a are positive, so real roots share a sign and the smaller one is the least shift. An
  // offset of 1.3 straight along a unit up with reach 1 gives s^2 + 2.6 s + 0.69 = 0, roots -0.3
  // and -2.3, and -0.3 is returned.
  const f32 s = std::fabs(r1) < std::fabs(r2) ? r1 : r2;
  return isFinite(s) ? s : 0.0f;
}

}  // namespace terrain
}  // namespace KR
