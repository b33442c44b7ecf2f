#pragma once
// The animation runtime's own vector, quaternion and affine-matrix operations. Pure functions of
// their arguments: they run on any thread and allocate nothing. Quaternions are x, y, z, w (w
// last); vectors carry a fourth float that whole-vector writes set to 0. Nothing here
// normalises its result except the helpers named normalise*.
#include <xmmintrin.h>

#include "common/base/types.h"

namespace KNP {

// Reciprocal square root: the processor's estimate refined by one Newton step,
// r' = 0.5 r (3 - x r r) (about 23 bits).
inline f32 refinedRsqrt(f32 x) {
  const f32 r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
  return 0.5f * r * (3.0f - x * r * r);
}
// Square root through refinedRsqrt; 0 (and anything not above 0) gives 0.
inline f32 refinedSqrt(f32 x) { return x > 0.0f ? x * refinedRsqrt(x) : 0.0f; }

struct Vector3 {
  f32 x, y, z, w;

  static Vector3 zero() { return {0, 0, 0, 0}; }
  Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z, 0}; }
  Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z, 0}; }
  Vector3 operator*(f32 s) const { return {x * s, y * s, z * s, 0}; }
  f32 dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  Vector3 cross(const Vector3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x, 0}; }
  // Rotational blend: the direction turns from a's to b's by t of the angle between them, the
  // length goes linearly; a near-zero vector or (anti)parallel directions blend linearly.
  static Vector3 blendRotational(const Vector3& a, const Vector3& b, f32 t);
  // Normalises in place (refined reciprocal square root); a vector whose squared length is
  // below the smallest normal float, or not finite, becomes (1, 0, 0).
  void normaliseOrDefault() {
    const f32 l2 = x * x + y * y + z * z;
    if (!(l2 >= 1.1754944e-38f) || !(l2 <= 3.4028235e38f)) {
      *this = {1, 0, 0, 0};
      return;
    }
    const f32 r = refinedRsqrt(l2);
    x *= r, y *= r, z *= r;
  }
  Vector3 normalisedOrDefault() const {
    Vector3 v = *this;
    v.normaliseOrDefault();
    return v;
  }
};

struct Quat {
  f32 x, y, z, w;

  static Quat identity() { return {0, 0, 0, 1}; }
  Quat conjugate() const { return {-x, -y, -z, w}; }
  Quat negated() const { return {-x, -y, -z, -w}; }
  f32 dot(const Quat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }

  // this = this * q (Hamilton product, w last).
  void multiply(const Quat& q) {
    const f32 x1 = x, y1 = y, z1 = z, w1 = w;
    w = w1 * q.w - x1 * q.x - y1 * q.y - z1 * q.z;
    x = w1 * q.x + x1 * q.w + y1 * q.z - z1 * q.y;
    y = w1 * q.y + y1 * q.w + z1 * q.x - x1 * q.z;
    z = w1 * q.z + z1 * q.w + x1 * q.y - y1 * q.x;
  }
  static Quat product(const Quat& a, const Quat& b) {
    Quat r = a;
    r.multiply(b);
    return r;
  }

  // out = v * (2w^2 - 1) + 2 (u.v) u + 2w (u x v), u the vector part; out.w = 0.
  static void rotateVector(const Quat& q, Vector3& out, const Vector3& v) { rotateBy(q.x, q.y, q.z, q.w, out, v); }
  // The same with u negated: v rotated by the conjugate of q.
  static void inverseRotateVector(const Quat& q, Vector3& out, const Vector3& v) {
    rotateBy(-q.x, -q.y, -q.z, q.w, out, v);
  }
  static void rotateBy(f32 ux, f32 uy, f32 uz, f32 w, Vector3& out, const Vector3& v) {
    const f32 s = 2 * w * w - 1;
    const f32 d2 = 2 * (ux * v.x + uy * v.y + uz * v.z);
    const f32 w2 = 2 * w;
    const f32 cx = uy * v.z - uz * v.y, cy = uz * v.x - ux * v.z, cz = ux * v.y - uy * v.x;
    out = {v.x * s + d2 * ux + w2 * cx, v.y * s + d2 * uy + w2 * cy, v.z * s + d2 * uz + w2 * cz, 0};
  }

  // The polynomial slerp: out = a * from + b * to, a = f(1 - t), b = f(t), where
  // f(u) = (((u^2 P3 + P2) u^2 + P1) u^2 + P0) u / (1 + cosine) and Pk is a cubic in the cosine.
  // `cosine` is the caller's four-component dot of from and to, already made non-negative (the
  // caller negates `to` when the dot is negative).
  static void fastSlerp(Quat& out, const Quat& from, const Quat& to, f32 t, f32 cosine);
  // The two weights a (of from) and b (of to) of fastSlerp.
  static void fastSlerpWeights(f32 t, f32 cosine, f32& a, f32& b);

  // The vector part scaled to the half angle atan2(|v|, w) (a polynomial arctangent) over |v|:
  // the half-angle rotation vector; the zero vector when |v| is below 1.1920929e-7. w = 0.
  static Vector3 toRotationVector(const Quat& q);
  // The inverse of toRotationVector: for v of length theta (the half angle) the rotation
  // (v sin(theta) / theta, cos(theta)), sine and cosine by polynomials after reducing theta by
  // the nearest multiple of pi / 2; identity below a length of 1.1920929e-7.
  static Quat fromRotationVector(const Vector3& v);

  // Normalises in place (refined reciprocal square root); below a squared length of
  // 1.1920929e-7, or not finite, it becomes identity.
  void normaliseOrIdentity() {
    const f32 l2 = x * x + y * y + z * z + w * w;
    if (!(l2 >= 1.1920929e-7f) || !(l2 <= 3.4028235e38f)) {
      *this = identity();
      return;
    }
    const f32 r = refinedRsqrt(l2);
    x *= r, y *= r, z *= r, w *= r;
  }
  Quat normalisedOrIdentity() const {
    Quat q = *this;
    q.normaliseOrIdentity();
    return q;
  }
  // The shortest-arc unit rotation turning `from` onto `to`: identity when the product of their
  // lengths is below 1.1920929e-7; for (nearly) opposite vectors two quarter-ish turns through a
  // vector perpendicular to `from` (the axis of its smallest component crossed with it).
  static void forRotation(Quat& out, const Vector3& from, const Vector3& to);
  static Quat forRotation(const Vector3& from, const Vector3& to) {
    Quat q;
    forRotation(q, from, to);
    return q;
  }
  // this = a this + b to with the fastSlerp weights of t and fromDotTo (the caller has made the
  // dot non-negative by flipping this); not normalised.
  void fastSlerpInPlace(const Quat& to, f32 t, f32 fromDotTo);
  // fastSlerpInPlace on the shorter arc: this is negated first when its dot with `to` is negative.
  void fastSlerpShortest(const Quat& to, f32 t) {
    f32 d = dot(to);
    if (d < 0.0f) {
      *this = negated();
      d = -d;
    }
    fastSlerpInPlace(to, t, d);
  }
  // out = v rotated by the conjugate of q (inverseRotateVector); out.w is not meaningful.
  static void inverseRotateVectorW(const Quat& q, const Vector3& v, Vector3& out) { inverseRotateVector(q, out, v); }
};

// The 16 coefficients of fastSlerp: kFastSlerpCoefficients[k] = {P_k constant, c, c^2, c^3}.
inline constexpr f32 kFastSlerpCoefficients[4][4] = {
    {1.5709944f, 0.56429297f, -0.17836577f, 0.043199494f},
    {-0.6461396f, 0.5945658f, 0.08610324f, -0.03465123f},
    {0.07949824f, -0.1730437f, 0.10792796f, -0.014393978f},
    {-0.004354103f, 0.014189627f, -0.015671898f, 0.0058487062f},
};

inline void Quat::fastSlerpWeights(f32 t, f32 c, f32& a, f32& b) {
  f32 p[4];
  for (int k = 0; k < 4; ++k) {
    const f32* k4 = kFastSlerpCoefficients[k];
    p[k] = ((k4[3] * c + k4[2]) * c + k4[1]) * c + k4[0];
  }
  const f32 r = 1.0f / (1.0f + c);
  const f32 u = 1.0f - t, u2 = u * u, t2 = t * t;
  a = (((u2 * p[3] + p[2]) * u2 + p[1]) * u2 + p[0]) * u * r;
  b = (((t2 * p[3] + p[2]) * t2 + p[1]) * t2 + p[0]) * t * r;
}

inline void Quat::fastSlerp(Quat& out, const Quat& from, const Quat& to, f32 t, f32 cosine) {
  f32 a, b;
  fastSlerpWeights(t, cosine, a, b);
  out = {a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z, a * from.w + b * to.w};
}

inline void Quat::fastSlerpInPlace(const Quat& to, f32 t, f32 fromDotTo) {
  f32 a, b;
  fastSlerpWeights(t, fromDotTo, a, b);
  x = a * x + b * to.x, y = a * y + b * to.y, z = a * z + b * to.z, w = a * w + b * to.w;
}

// Affine map with row vectors: rows 0 to 2 the rotation, row 3 the translation; the fourth
// element of every row is 0.
struct Matrix34 {
  f32 r[4][4];

  static Matrix34 identity();
  // this = this * other: rotation rows R_i = sum_k this[i][k] other[k]; t = this.t * other.R + other.t.
  void multiply(const Matrix34& other);
  // Rotation rows of q (row i is basis vector i rotated by q, so v * R == rotateVector(q, v)).
  // The translation row is left as it is.
  void setRotationFromQuat(const Quat& q);
  // v * R + t.
  Vector3 transformPoint(const Vector3& v) const;
};

}  // namespace KNP
