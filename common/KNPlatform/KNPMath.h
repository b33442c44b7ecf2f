#pragma once
// The animation runtime's own vector, quaternion and affine-matrix operations. Pure functions of
// their arguments: they run on any thread and allocate nothing. Quaternions are x, y, z, w (w
// last); vectors carry a fourth float that whole-vector writes set to 0. Nothing here
// normalises its result.
#include "common/base/types.h"

namespace KNP {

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
