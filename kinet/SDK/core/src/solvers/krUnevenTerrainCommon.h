#pragma once
// What the uneven-terrain tasks share: the records' vectors and transforms as the IK maths'
// types, world up, the leg joints checked against the pose, the pose measurement (pelvis, legs,
// foot contact points) and the ground probe through the network's character controller, whose
// hits count only when finite and with a usable normal.
#include "krIKTaskCommon.h"
#include "kinet/krCharacterControllerInterface.h"
#include "kinet/solvers/krUnevenTerrainState.h"

namespace KR {

class Network;

namespace terrain {

using namespace iktask;

inline Vector3 vec(const UnevenTerrainVector& v) { return {v.x, v.y, v.z, 0}; }
inline UnevenTerrainVector uv(const Vector3& v) { return {v.x, v.y, v.z, 0}; }
inline UnevenTerrainQuat uq(const Quat& q) { return {q.x, q.y, q.z, q.w}; }
inline Quat quatOf(const UnevenTerrainQuat& q) { return {q.x, q.y, q.z, q.w}; }

// Rows: the rotated axes, then the translation. Each axis is the quaternion rotation of a unit
// vector written out with the zero terms dropped, so the rows equal rotating each axis in turn.
inline UnevenTerrainTransform rowsOf(const IKTransform& t) {
  const f32 x = t.rot.x, y = t.rot.y, z = t.rot.z, w = t.rot.w;
  const f32 s = 2 * w * w - 1, x2 = 2 * x, y2 = 2 * y, z2 = 2 * z, w2 = 2 * w;
  return {{{s + x2 * x, x2 * y + w2 * z, x2 * z - w2 * y, 0},
           {y2 * x - w2 * z, s + y2 * y, y2 * z + w2 * x, 0},
           {z2 * x + w2 * y, z2 * y - w2 * x, s + z2 * z, 0},
           uv(t.pos)}};
}
// The point v of frame t: t.compose({v, identity}).pos without the rotation product.
inline Vector3 pointOf(const IKTransform& t, const Vector3& v) { return t.pos + rotate(t.rot, v); }
// a ∘ b (IKTransform::compose), kept inline in the measurement walks.
[[gnu::always_inline]] inline IKTransform cat(const IKTransform& a, const IKTransform& b) {
  IKTransform r;
  KNP::Vector3 p;
  KNP::Quat::rotateVector(a.rot, p, b.pos);
  r.pos = a.pos + p;
  r.rot = KNP::Quat::product(a.rot, b.rot);
  return r;
}
IKTransform transformOf(const UnevenTerrainTransform& m);
bool isFinite(const UnevenTerrainTransform& m);
using KR::isFinite;

// The set-up's up axis turned by the rotation rows of the world root (not normalised again).
inline Vector3 worldUp(const AttribDataBasicUnevenTerrainSetup& s, const UnevenTerrainTransform& root) {
  const Vector3 u = vec(s.m_upAxis);
  return vec(root.rows[0]) * u.x + vec(root.rows[1]) * u.y + vec(root.rows[2]) * u.z;
}

// The network the task runs for, and the character properties of its own node (null when the
// network has none of the expected size).
Network* networkOf(const TaskParameters* p);
const AttribDataCharacterProperties* networkCharacterProperties(const Network* net);

struct LegJoints {
  u32 hip, knee, ankle;
  u32 foot[3];
  u32 numFoot;
};

// The chain's joints inside the pose: the pelvis an ancestor of each hip, knee below hip, ankle
// below knee, the first foot joint the ankle and each further one below the one before. False
// otherwise.
bool chainJoints(const Pose& pose, const AttribDataBasicUnevenTerrainChain& chain, LegJoints legs[2]);

// The world transform of `j` from the world transform of its ancestor `stop`: the local
// transforms from j up to, but not including, stop, times stopWorld (stopWorld for j = -1 or
// j = stop).
IKTransform worldBelow(const Pose& pose, i64 j, i64 stop, const IKTransform& stopWorld);

struct LegMeasure {
  IKTransform hipParent, hip, knee, ankle;
  Vector3 contact;       // world
  Vector3 contactLocal;  // in the ankle's frame
  f32 length;
};
struct PoseMeasure {
  IKTransform pelvisParent, pelvis;
  LegMeasure legs[2];
};
// The pose's pelvis, legs and foot contacts in world space under the world root.
void measurePose(const Pose& pose, u32 pelvis, const LegJoints legs[2], const IKTransform& root, PoseMeasure& m);
// The leg's transforms below a given pelvis world transform and the foot contact; only the hip's
// parent, the hip and the length when not `whole` (the rest is left as it was).
void measureLeg(const Pose& pose, u32 pelvis, const LegJoints& leg, const IKTransform& pelvisWorld, LegMeasure& m,
                bool whole = true);

// Casts start .. start + delta. True on a hit whose position and normal are finite and whose
// normal is at least 1e-6 long; the normal comes back unit.
bool probeGround(Network* net, const Vector3& start, const Vector3& delta, Vector3& position, Vector3& normal);

// The root of smaller magnitude of |from + s up - to| = reach; 0 when |from - to|^2 - reach^2
// is at most 0.0001, when there is no real root, or when nothing is finite.
f32 reachRoot(const Vector3& from, const Vector3& to, const Vector3& up, f32 reach);

// A task's output record: created now with two legs, or last update's reused from the node's
// bin; null when neither gives a two-legged record of the type.
template <typename T>
T* terrainOutput(TaskParameters* p, u32 index, u16 type) {
  AttribData* a = nullptr;
  if (needsCreate(p, index)) {
    a = Task::createUnevenTerrainOutputAttrib(p, index, type);
  } else if (index < p->m_numParameters) {
    a = p->m_parameters[index].m_attribDataHandle.m_attribData;
    if (!attribIsCreated(a) || a->m_type != type) a = nullptr;
  }
  T* t = static_cast<T*>(a);
  return t && t->m_numLimbs == 2 ? t : nullptr;
}

inline const AttribDataBasicUnevenTerrainSetup* setupOf(const TaskParameters* p, u32 index) {
  return defOf<AttribDataBasicUnevenTerrainSetup>(p, index, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
}
inline const AttribDataBasicUnevenTerrainChain* chainOf(const TaskParameters* p, u32 index) {
  return defOf<AttribDataBasicUnevenTerrainChain>(p, index, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN);
}

// The pose measurement of tasks 82 and 86 (their slots 0 to 6 agree), with the trajectory delta
// at `deltaIndex`; the output record, or null when it could not be made.
AttribDataBasicUnevenTerrainIKSetup* measureIKSetup(TaskParameters* p, u32 deltaIndex);

// No ground: the animation's own ground point with world up.
inline void unprobed(UnevenTerrainLiftingLeg& l, const Vector3& G, const Vector3& up) {
  l.groundProbePoint = uv(Vector3::zero());
  l.targetPosition = uv(G);
  l.targetNormal = uv(up);
  l.groundFound = 0;
  l.footPlanted = 0;
}

}  // namespace terrain
}  // namespace KR
