#pragma once
// Unit quaternions (x, y, z vector part, w scalar part) of the game-side code.
// Conventions: Hamilton product; rotations act on row vectors through ToMatrix44, and
// FromEulerAngles composes like the engine: about z first, then x, then y.
#include "common/base/types.h"
#include "core/math/vector.h"

namespace corvane {

struct Matrix44;

struct Quat {
  f32 x, y, z, w;

  static constexpr Quat Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

  // this = this x q.
  void MultiplyInPlace(const Quat& q);
  static Quat Multiply(const Quat& a, const Quat& b);
  static void Conjugate(Quat& out, const Quat& q) { out = {-q.x, -q.y, -q.z, q.w}; }
  static f32 Dot(const Quat& a, const Quat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

  f32 Length() const;
  // In place; a quaternion of length 0 becomes the identity.
  void Normalize();
  // A normalised copy; length 0 gives all zero.
  Quat Normalized() const;
  // In place; length 0 gives all zero.
  void NormalizeOrZero();

  // From a rotation vector v: (sin(len)/len x v, cos(len)).
  static void Exp(Quat& out, const Vector3& v);
  // Vector part scaled by asin(len)/len (1 when len is tiny), w 1.
  static void Log(Quat& out, const Quat& q);
  // Angle in degrees about an axis (normalised here; a zero axis gives the identity).
  static void FromAngleAxisDegrees(Quat& out, f32 degrees, const Vector3& axis);
  // Angles in radians about x, y and z, applied z first, then x, then y.
  static void FromEulerAngles(Quat& out, f32 ax, f32 ay, f32 az);
  // From the rotation rows of a matrix (trace method), normalised.
  static void FromRotationMatrix(Quat& out, const Matrix44& m);
  // Rotation matrix with zero translation.
  static void ToMatrix44(Matrix44& out, const Quat& q);
  // Rotates v by q.
  static Vector3 Rotate(const Quat& q, const Vector3& v);

  // Shorter-arc spherical blend; the normalised linear blend when the cosine is 0.95 or more.
  static Quat Slerp(const Quat& q1, const Quat& q2, f32 t);
};

static_assert(sizeof(Quat) == 16);

}  // namespace corvane
