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
};

struct Quat {
  f32 x, y, z, w;

  static Quat identity() { return {0, 0, 0, 1}; }
  Quat conjugate() const { return {-x, -y, -z, w}; }
  Quat negated() const { return {-x, -y, -z, -w}; }
  f32 dot(const Quat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }

  // this = this * q (Hamilton product, w last).
  void multiply(const Quat& q);
  static Quat product(const Quat& a, const Quat& b) {
    Quat r = a;
    r.multiply(b);
    return r;
  }

  // out = v * (2w^2 - 1) + 2 (u.v) u + 2w (u x v), u the vector part; out.w = 0.
  static void rotateVector(const Quat& q, Vector3& out, const Vector3& v);
  // The same with u negated: v rotated by the conjugate of q.
  static void inverseRotateVector(const Quat& q, Vector3& out, const Vector3& v);

  // The polynomial slerp: out = a * from + b * to, a = f(1 - t), b = f(t), where
  // f(u) = (((u^2 P3 + P2) u^2 + P1) u^2 + P0) u / (1 + cosine) and Pk is a cubic in the cosine.
  // `cosine` is the caller's four-component dot of from and to, already made non-negative (the
  // caller negates `to` when the dot is negative).
  static void fastSlerp(Quat& out, const Quat& from, const Quat& to, f32 t, f32 cosine);
  // The two weights a (of from) and b (of to) of fastSlerp.
  static void fastSlerpWeights(f32 t, f32 cosine, f32& a, f32& b);
};

// The 16 coefficients of fastSlerp: kFastSlerpCoefficients[k] = {P_k constant, c, c^2, c^3}.
extern const f32 kFastSlerpCoefficients[4][4];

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
