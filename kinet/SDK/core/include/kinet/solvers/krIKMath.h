#pragma once
// Small geometric routines the IK solvers share: joint transforms (position then rotation, local
// to the parent), the rotation about an axis between two vectors, a stable quadratic and the
// closest point on an ellipse. Pure functions; nothing allocates.
#include "common/KNPlatform/KNPMath.h"

namespace KR {

struct alignas(16) IKTransform {
  KNP::Vector3 pos;
  KNP::Quat rot;

  static IKTransform identity() { return {KNP::Vector3::zero(), KNP::Quat::identity()}; }
  // this ∘ t: t taken in this frame.
  IKTransform compose(const IKTransform& t) const {
    IKTransform r;
    KNP::Vector3 p;
    KNP::Quat::rotateVector(rot, p, t.pos);
    r.pos = pos + p;
    r.rot = KNP::Quat::product(rot, t.rot);
    return r;
  }
};
static_assert(sizeof(IKTransform) == 32, "a joint transform is a position and a rotation");

inline KNP::Vector3 rotate(const KNP::Quat& q, const KNP::Vector3& v) {
  KNP::Vector3 o;
  KNP::Quat::rotateVector(q, o, v);
  return o;
}
inline KNP::Vector3 inverseRotate(const KNP::Quat& q, const KNP::Vector3& v) {
  KNP::Vector3 o;
  KNP::Quat::inverseRotateVector(q, o, v);
  return o;
}

// The rotation about `axis` turning the part of `from` perpendicular to it onto the
// perpendicular part of `to`; identity when either part vanishes.
void IKRotationAboutAxis(KNP::Quat& out, const KNP::Vector3& from, const KNP::Vector3& to, const KNP::Vector3& axis);
inline KNP::Quat IKRotationAboutAxis(const KNP::Vector3& from, const KNP::Vector3& to, const KNP::Vector3& axis) {
  KNP::Quat q;
  IKRotationAboutAxis(q, from, to, axis);
  return q;
}

// Roots of a t^2 + b t + c = 0 in the cancellation-free form. Without real roots the
// discriminant counts as 0. When a and the intermediate q both vanish (no usable equation) both
// roots are 0.
void IKSolveQuadratic(f32 a, f32 b, f32 c, f32& root1, f32& root2);

// x becomes frame^-1 x.
void IKTransformToLocal(IKTransform& x, const IKTransform& frame);
// x becomes t x.
void IKTransformPrepend(IKTransform& x, const IKTransform& t);

// The closest point to (x, y) on the ellipse with semi-axes a and b (Newton steps on the
// half-angle-tangent parameter).
void IKClosestPointOnEllipse(f32 x, f32 y, f32 a, f32 b, f32& outX, f32& outY);

inline bool isFinite(f32 v) { return v - v == 0.0f; }
inline bool isFinite(const KNP::Vector3& v) { return isFinite(v.x) && isFinite(v.y) && isFinite(v.z); }
inline bool isFinite(const KNP::Quat& q) { return isFinite(q.x) && isFinite(q.y) && isFinite(q.z) && isFinite(q.w); }
inline f32 clamp01(f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace KR
