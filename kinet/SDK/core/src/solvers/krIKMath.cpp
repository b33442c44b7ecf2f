// Geometric routines shared by the point-IK, two-bone and hips solvers.
#include "kinet/solvers/krIKMath.h"

#include <cmath>

namespace KR {

using KNP::Quat;
using KNP::Vector3;

// Free functions without shared state, each doing one geometric step for the IK solvers. The first
// builds a quaternion from half-angle terms about a unit axis, measuring the turn from one vector
// to the other across that axis; its w comes out negative, so equal directions give minus the
// identity and lockFoot flips the sign before blending. The others solve quadratics, change frames
// and find the nearest point on an ellipse by iteration.
void IKRotationAboutAxis(Quat& out, const Vector3& from, const Vector3& to, const Vector3& axis) {
  const Vector3 c = axis.cross(from);
  const f32 u = to.dot(axis.cross(c));
  const f32 v = -to.dot(c);
  out = {axis.x * v, axis.y * v, axis.z * v, u - KNP::refinedSqrt(u * u + v * v)};
  out.normaliseOrIdentity();
}

void IKSolveQuadratic(f32 a, f32 b, f32 c, f32& root1, f32& root2) {
  const f32 disc = b * b - 4.0f * a * c;
  const f32 s = std::sqrt(disc > 0.0f ? disc : 0.0f);
  // Giving the square root b's sign avoids cancellation. For 1, -3, 2: s = 1, q = 2, and the roots
  // are 2 and 2 / 2 = 1.
  const f32 q = -0.5f * (b + (b >= 0.0f ? s : -s));
  const bool smallA = std::fabs(a) < 1e-6f, smallQ = std::fabs(q) < 1e-6f;
  if (smallA && smallQ) {
    // 0/0: no equation to solve; the caller's zero turn.
    root1 = root2 = 0.0f;
    return;
  }
  // A vanishing a leaves a linear equation, and both roots become its one solution.
  root1 = smallA ? c / q : q / a;
  root2 = smallQ ? q / a : c / q;
}

void IKTransformToLocal(IKTransform& x, const IKTransform& frame) {
  x.pos = inverseRotate(frame.rot, x.pos - frame.pos);
  x.rot = Quat::product(frame.rot.conjugate(), x.rot);
}

void IKTransformPrepend(IKTransform& x, const IKTransform& t) { x = t.compose(x); }

void IKClosestPointOnEllipse(f32 x, f32 y, f32 a, f32 b, f32& outX, f32& outY) {
  const f32 ax = std::fabs(x), ay = std::fabs(y);
  if (!(a > 0.0f) || !(b > 0.0f)) {
    // A flat ellipse is a segment along its other axis.
    outX = a > 0.0f ? std::copysign(ax < a ? ax : a, x) : 0.0f;
    outY = b > 0.0f ? std::copysign(ay < b ? ay : b, y) : 0.0f;
    return;
  }
  f32 X = ax < a ? ax : a, Y = ay < b ? ay : b;
  const f32 radial = (X / a) * (X / a) + (Y / b) * (Y / b);
  if (radial > 1e-12f) {
    const f32 k = 1.0f / std::sqrt(radial);
    X *= k;
    Y *= k;
  } else {
    X = 0.0f;
  }
  const f32 ratio = X / a;
  // The start angle as a half-angle tangent, tan^2 = (1 - cos) / (1 + cos), so tau in [0, 1] spans
  // the quadrant.
  const f32 start = (1.0f - ratio) / (ratio + 1.0f);
  f32 tau = std::sqrt(start > 0.0f ? start : 0.0f);
  for (int i = 0; i < 100; ++i) {
    const f32 t2 = tau * tau, d = 1.0f + t2, d2 = d * d, d3 = d2 * d;
    const f32 c = (1.0f - t2) / d, s = 2.0f * tau / d;
    const f32 dc = -4.0f * tau / d2, ds = 2.0f * (1.0f - t2) / d2;
    const f32 ddc = (12.0f * t2 - 4.0f) / d3, dds = (4.0f * t2 * tau - 12.0f * tau) / d3;
    const f32 px = a * c - ax, py = b * s - ay;
    // Newton's method on the derivative of half the squared distance; df is the second derivative.
    const f32 f = px * a * dc + py * b * ds;
    const f32 df = a * a * dc * dc + b * b * ds * ds + px * a * ddc + py * b * dds;
    if (!(std::fabs(df) > 1e-20f)) break;
    f32 next = tau - f / df;
    next = next < 0.0f ? 0.0f : (next > 1.0f ? 1.0f : next);
    const f32 step = std::fabs(next - tau);
    tau = next;
    if (step <= 1e-7f) break;
  }
  const f32 t2 = tau * tau;
  outX = std::copysign(a * (1.0f - t2) / (1.0f + t2), x);
  outY = std::copysign(b * 2.0f * tau / (1.0f + t2), y);
}

}  // namespace KR
