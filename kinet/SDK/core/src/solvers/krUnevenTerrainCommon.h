#pragma once
// What the uneven-terrain tasks share: the records' vectors and transforms as the IK maths'
// types, world up, the leg joints checked against the pose, the pose measurement (pelvis, legs,
// foot contact points) and the ground probe through the network's character controller, whose
// hits count only when finite and with a usable normal.
#include <immintrin.h>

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
// a ∘ b (IKTransform::compose) on four lanes, kept inline in the measurement walks. Every lane
// takes the scalar form's operations in the scalar form's order (sums left to right, a
// subtraction as the addition of the negated product), so the result is the same to the bit.
[[gnu::always_inline]] inline IKTransform cat(const IKTransform& a, const IKTransform& b) {
  const __m128 ap = _mm_loadu_ps(&a.pos.x), q = _mm_loadu_ps(&a.rot.x);
  const __m128 bp = _mm_loadu_ps(&b.pos.x), bq = _mm_loadu_ps(&b.rot.x);
  const __m128 w = _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 3));
  // Rotation of b.pos: v (2 w^2 - 1) + 2 (u . v) u + 2 w (u x v).
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 s = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(two, w), w), _mm_set1_ps(1.0f));
  const __m128 uv = _mm_mul_ps(q, bp);
  const __m128 dot = _mm_add_ss(_mm_add_ss(uv, _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 1, 1, 1))),
                                _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(2, 2, 2, 2)));
  const __m128 d2 = _mm_mul_ps(two, _mm_shuffle_ps(dot, dot, 0));
  const __m128 w2 = _mm_mul_ps(two, w);
  const __m128 cross =
      _mm_sub_ps(_mm_mul_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(bp, bp, _MM_SHUFFLE(3, 1, 0, 2))),
                 _mm_mul_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 1, 0, 2)), _mm_shuffle_ps(bp, bp, _MM_SHUFFLE(3, 0, 2, 1))));
  const __m128 rotated = _mm_add_ps(_mm_add_ps(_mm_mul_ps(bp, s), _mm_mul_ps(d2, q)), _mm_mul_ps(w2, cross));
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  // Hamilton product a.rot * b.rot, lanes x y z w.
  const __m128 t1 = _mm_mul_ps(w, bq);
  const __m128 t2 = _mm_mul_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(0, 2, 1, 0)), _mm_shuffle_ps(bq, bq, _MM_SHUFFLE(0, 3, 3, 3)));
  const __m128 t3 = _mm_mul_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 0, 2, 1)), _mm_shuffle_ps(bq, bq, _MM_SHUFFLE(1, 1, 0, 2)));
  const __m128 t4 = _mm_mul_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 1, 0, 2)), _mm_shuffle_ps(bq, bq, _MM_SHUFFLE(2, 0, 2, 1)));
  const __m128 signW = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, 0, 0));
  const __m128 r = _mm_sub_ps(_mm_add_ps(_mm_add_ps(t1, _mm_xor_ps(t2, signW)), _mm_xor_ps(t3, signW)), t4);
  IKTransform out;
  _mm_storeu_ps(&out.pos.x, _mm_and_ps(_mm_add_ps(ap, rotated), xyz));
  _mm_storeu_ps(&out.rot.x, r);
  return out;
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
