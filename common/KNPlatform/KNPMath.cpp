/*
 * Implements the longer vector, quaternion and matrix operations of the animation runtime. Points
 * are row vectors, so in a matrix product the left factor acts first, while in a quaternion
 * product the right factor does. Inputs too short to give a direction take an explicit fallback
 * instead of a division by nearly zero.
 */
#include "common/KNPlatform/KNPMath.h"

#include <cmath>

namespace KNP {

Vector3 Vector3::blendRotational(const Vector3& a, const Vector3& b, f32 t) {
  const Vector3 linear{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 0};
  const f32 la = std::sqrt(a.dot(a));
  const f32 lb = std::sqrt(b.dot(b));
  if (la < 1e-6f || lb < 1e-6f) return linear;
  const Vector3 na = a * (1.0f / la);
  const Vector3 nb = b * (1.0f / lb);
  const Vector3 axis = na.cross(nb);
  const f32 sinAngle = std::sqrt(axis.dot(axis));
  if (sinAngle < 1e-6f) return linear;
  // The axis has length sinAngle, so dividing by that makes it unit inside the half-angle
  // quaternion. For a = (1,0,0), b = (0,2,0) and t = 0.5 the direction turns 45 degrees and the
  // length is 1.5, giving about (1.06, 1.06, 0).
  const f32 half = 0.5f * t * std::atan2(sinAngle, na.dot(nb));
  const f32 s = std::sin(half) / sinAngle;
  Vector3 direction;
  Quat::rotateVector({axis.x * s, axis.y * s, axis.z * s, std::cos(half)}, direction, na);
  return direction * (la + (lb - la) * t);
}

Matrix34 Matrix34::identity() {
  Matrix34 m{};
  m.r[0][0] = m.r[1][1] = m.r[2][2] = 1;
  return m;
}

void Matrix34::multiply(const Matrix34& o) {
  // Built in a temporary because later elements still read the old rows, and o may be this same
  // matrix.
  Matrix34 res;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) res.r[i][j] = r[i][0] * o.r[0][j] + r[i][1] * o.r[1][j] + r[i][2] * o.r[2][j];
    res.r[i][3] = 0;
  }
  for (int j = 0; j < 3; ++j) res.r[3][j] = r[3][0] * o.r[0][j] + r[3][1] * o.r[1][j] + r[3][2] * o.r[2][j] + o.r[3][j];
  res.r[3][3] = 0;
  *this = res;
}

// Holds for a unit q only. A quarter turn about z, q = (0, 0, 0.7071, 0.7071), has zz = wz = 0.5,
// so row 0 becomes (0, 1, 0): x turns onto y.
void Matrix34::setRotationFromQuat(const Quat& q) {
  const f32 xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const f32 xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const f32 wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  r[0][0] = 1 - 2 * (yy + zz), r[0][1] = 2 * (xy + wz), r[0][2] = 2 * (xz - wy), r[0][3] = 0;
  r[1][0] = 2 * (xy - wz), r[1][1] = 1 - 2 * (xx + zz), r[1][2] = 2 * (yz + wx), r[1][3] = 0;
  r[2][0] = 2 * (xz + wy), r[2][1] = 2 * (yz - wx), r[2][2] = 1 - 2 * (xx + yy), r[2][3] = 0;
}

Vector3 Matrix34::transformPoint(const Vector3& v) const {
  Vector3 o;
  o.x = v.x * r[0][0] + v.y * r[1][0] + v.z * r[2][0] + r[3][0];
  o.y = v.x * r[0][1] + v.y * r[1][1] + v.z * r[2][1] + r[3][1];
  o.z = v.x * r[0][2] + v.y * r[1][2] + v.z * r[2][2] + r[3][2];
  o.w = 0;
  return o;
}

Vector3 Quat::toRotationVector(const Quat& q) {
  const f32 s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (s < 1.1920929e-7f) return Vector3::zero();
  auto series = [](f32 t) {
    const f32 t2 = t * t;
    return t * (0.999314725f + t2 * (-0.322266698f + t2 * (0.148980781f - 0.040826574f * t2)));
  };
  f32 angle;
  // Dividing the smaller magnitude by the larger keeps the series argument within -1 to 1. The
  // angle runs from 0 to pi, so q and its negation give different vectors: s = 0.1 with w = -0.995
  // gives about 3.04.
  if (std::fabs(q.w) > s) {
    angle = (q.w >= 0.0f ? 0.0f : 3.14159265358979323846f) + series(s / q.w);
  } else {
    angle = 1.57079632679489661923f - series(q.w / s);
  }
  const f32 k = angle / s;
  return {q.x * k, q.y * k, q.z * k, 0};
}

Quat Quat::fromRotationVector(const Vector3& v) {
  const f32 l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // Written as negated comparisons so that a NaN length also ends in identity.
  if (!(l2 >= 1.1920929e-7f * 1.1920929e-7f) || !(l2 <= 3.4028235e38f)) return identity();
  const f32 inv = refinedRsqrt(l2);
  const f32 theta = l2 * inv;
  const f32 n = std::nearbyint(theta * 0.63661975f);
  // For theta = 2, n is 1 and r about 0.429, so case 1 gives s = cos(r) = 0.909 and c = -sin(r) =
  // -0.416, the sine and cosine of 2.
  const i64 quadrant = i64(n) & 3;
  // theta = r + n pi / 2 with |r| <= pi / 4; each quadrant takes sine and cosine of r in turn.
  const f32 r = theta - n * 1.5707964f;
  const f32 r2 = r * r;
  f32 sr = r * (1.0f + r2 * (-0.166134119f + r2 * 0.00766729703f));
  f32 cr = 1.0f + r2 * (-0.500058115f + r2 * (0.0416572578f - 0.00131822447f * r2));
  f32 s, c;
  switch (quadrant) {
    case 0: s = sr, c = cr; break;
    case 1: s = cr, c = -sr; break;
    case 2: s = -sr, c = -cr; break;
    default: s = -cr, c = sr; break;
  }
  const f32 k = s * inv;
  return {v.x * k, v.y * k, v.z * k, c};
}

namespace {
// (from x to, |from||to| + from . to) normalised: the shortest arc, well defined away from the
// opposite direction.
Quat halfwayRotation(const Vector3& from, const Vector3& to, f32 lengths) {
  const Vector3 c = from.cross(to);
  // For perpendicular unit vectors the cross product has length 1 and w is 1, which normalises to
  // a quarter turn.
  Quat q{c.x, c.y, c.z, lengths + from.dot(to)};
  q.normaliseOrIdentity();
  return q;
}
}  // namespace

void Quat::forRotation(Quat& out, const Vector3& from, const Vector3& to) {
  const f32 lengths = std::sqrt(from.dot(from) * to.dot(to));
  if (!(lengths >= 1.1920929e-7f)) {
    out = identity();
    return;
  }
  // Close to opposite, both the cross product and w shrink towards zero and the axis is lost.
  if (from.dot(to) > -0.99f * lengths) {
    out = halfwayRotation(from, to, lengths);
    return;
  }
  // Nearly opposite: through a vector perpendicular to `from`, each half well conditioned.
  const f32 ax = std::fabs(from.x), ay = std::fabs(from.y), az = std::fabs(from.z);
  const Vector3 axis = ax <= ay && ax <= az ? Vector3{1, 0, 0, 0} : (ay <= az ? Vector3{0, 1, 0, 0} : Vector3{0, 0, 1, 0});
  Vector3 mid = from.cross(axis);
  const f32 lm = std::sqrt(mid.dot(mid));
  const f32 lf = std::sqrt(from.dot(from)), lt = std::sqrt(to.dot(to));
  mid = mid * (1.0f / lm);
  // mid has unit length, so the product of lengths is just lf here and lt below. From (1,0,0) to
  // (-1,0,0), mid is (0,0,1) and two quarter turns make the half turn.
  const Quat first = halfwayRotation(from, mid, lf);
  out = halfwayRotation(mid, to, lt);
  // The right operand acts first, so the turn from `from` to mid must be multiplied in on the
  // right.
  out.multiply(first);
  out.normaliseOrIdentity();
}

}  // namespace KNP
