/*
 * Builds, combines and converts quaternions. ToMatrix44 and FromRotationMatrix share the
 * row-vector layout and must change together, or a round trip would invert the rotation. Multiply,
 * ToMatrix44, Rotate and Slerp do not normalise their inputs, so callers have to pass unit
 * quaternions to get pure rotations.
 */
#include "core/math/quat.h"

#include <cmath>

#include "core/math/matrix44.h"

namespace corvane {

namespace {
constexpr f32 kDegreesToRadians = 0.017453292519943295f;
}

// Through Rotate, the product turns a vector by b first and then by a.
Quat Quat::Multiply(const Quat& a, const Quat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

void Quat::MultiplyInPlace(const Quat& q) { *this = Multiply(*this, q); }

f32 Quat::Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }

void Quat::Normalize() {
  const f32 len = Length();
  if (len == 0.0f) {
    *this = Identity();
    return;
  }
  const f32 inv = 1.0f / len;
  *this = {x * inv, y * inv, z * inv, w * inv};
}

Quat Quat::Normalized() const {
  Quat q = *this;
  // Keeps a zero quaternion zero, where Normalize would turn it into the identity.
  q.NormalizeOrZero();
  return q;
}

void Quat::NormalizeOrZero() {
  const f32 len = Length();
  if (len == 0.0f) {
    *this = {0.0f, 0.0f, 0.0f, 0.0f};
    return;
  }
  const f32 inv = 1.0f / len;
  *this = {x * inv, y * inv, z * inv, w * inv};
}

void Quat::Exp(Quat& out, const Vector3& v) {
  const f32 len = v.Length();
  // Below 1e-6 the ratio is 1 to float precision, and the test avoids 0 / 0. The result turns by
  // twice len: a length of pi/4 gives 90 degrees.
  const f32 s = len < 1e-6f ? 1.0f : std::sin(len) / len;
  out = {v.x * s, v.y * s, v.z * s, std::cos(len)};
}

void Quat::Log(Quat& out, const Quat& q) {
  const f32 len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  // asin is defined up to 1; a slightly denormalised input must not give NaN.
  const f32 s = len < 1e-6f ? 1.0f : std::asin(len < 1.0f ? len : 1.0f) / len;
  // The sign of q.w is not read, so Exp of this vector part returns q only when q.w is not
  // negative.
  out = {q.x * s, q.y * s, q.z * s, 1.0f};
}

void Quat::FromAngleAxisDegrees(Quat& out, f32 degrees, const Vector3& axis) {
  const f32 len = axis.Length();
  if (len == 0.0f) {
    out = Identity();
    return;
  }
  const f32 half = 0.5f * degrees * kDegreesToRadians;
  // Dividing by len normalises the axis in the same step: 90 degrees about (0, 0, 2) gives s =
  // 0.3536 and z = 0.7071.
  const f32 s = std::sin(half) / len;
  out = {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

void Quat::FromEulerAngles(Quat& out, f32 ax, f32 ay, f32 az) {
  const f32 sx = std::sin(0.5f * ax), cx = std::cos(0.5f * ax);
  const f32 sy = std::sin(0.5f * ay), cy = std::cos(0.5f * ay);
  const f32 sz = std::sin(0.5f * az), cz = std::cos(0.5f * az);
  // qy x qx x qz written out.
  out = {cz * cy * sx + cx * sy * sz, cz * cx * sy - cy * sx * sz, cx * cy * sz - cz * sx * sy,
         cx * cy * cz + sx * sy * sz};
}

void Quat::FromRotationMatrix(Quat& out, const Matrix44& mat) {
  const auto& m = mat.m;
  // For a rotation matrix this is 4w², so s in the first branch is 4w. The other branches start
  // from the largest diagonal entry, which keeps the divisor away from zero. A half turn about x
  // has the diagonal (1, -1, -1): t = 0, s = 4, x = 1.
  const f32 t = 1.0f + m[0][0] + m[1][1] + m[2][2];
  Quat q;
  if (t > 1.0f) {
    const f32 s = 2.0f * std::sqrt(t);
    q = {(m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s, s / 4.0f};
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const f32 s = 2.0f * std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
    q = {s / 4.0f, (m[1][0] + m[0][1]) / s, (m[2][0] + m[0][2]) / s, (m[1][2] - m[2][1]) / s};
  } else if (m[1][1] > m[2][2]) {
    const f32 s = 2.0f * std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
    q = {(m[1][0] + m[0][1]) / s, s / 4.0f, (m[2][1] + m[1][2]) / s, (m[2][0] - m[0][2]) / s};
  } else {
    const f32 s = 2.0f * std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
    q = {(m[2][0] + m[0][2]) / s, (m[2][1] + m[1][2]) / s, s / 4.0f, (m[0][1] - m[1][0]) / s};
  }
  // Takes out the rounding error carried by the matrix entries.
  q.Normalize();
  out = q;
}

void Quat::ToMatrix44(Matrix44& out, const Quat& q) {
  const f32 xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const f32 xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const f32 wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  // Row 0 is where the x axis goes: a quarter turn about z makes it (0, 1, 0).
  out = {{{1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy), 0.0f},
          {2.0f * (xy - wz), 1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx), 0.0f},
          {2.0f * (xz + wy), 2.0f * (yz - wx), 1.0f - 2.0f * (xx + yy), 0.0f},
          {0.0f, 0.0f, 0.0f, 1.0f}}};
}

Vector3 Quat::Rotate(const Quat& q, const Vector3& v) {
  // v + 2w (u x v) + 2 u x (u x v), u the vector part.
  const Vector3 u{q.x, q.y, q.z};
  const Vector3 c = Vector3::Cross(u, v);
  const Vector3 cc = Vector3::Cross(u, c);
  return {v.x + 2.0f * (q.w * c.x + cc.x), v.y + 2.0f * (q.w * c.y + cc.y), v.z + 2.0f * (q.w * c.z + cc.z)};
}

Quat Quat::Slerp(const Quat& q1, const Quat& q2in, f32 t) {
  Quat q2 = q2in;
  f32 c = Dot(q1, q2);
  // q and -q are the same rotation; flipping one picks the shorter arc.
  if (c < 0.0f) {
    q2 = {-q2.x, -q2.y, -q2.z, -q2.w};
    c = -c;
  }
  // Near c = 1 the sine tends to 0 and its inverse grows without bound, so close inputs take the
  // linear path. For c = 0 and t = 0.5 both weights are 0.7071.
  if (c < 0.95f) {
    const f32 angle = std::acos(c);
    const f32 inv = 1.0f / std::sin(angle);
    const f32 a = std::sin((1.0f - t) * angle) * inv;
    const f32 b = std::sin(t * angle) * inv;
    return {a * q1.x + b * q2.x, a * q1.y + b * q2.y, a * q1.z + b * q2.z, a * q1.w + b * q2.w};
  }
  Quat r{q1.x + (q2.x - q1.x) * t, q1.y + (q2.y - q1.y) * t, q1.z + (q2.z - q1.z) * t, q1.w + (q2.w - q1.w) * t};
  // A straight blend cuts inside the unit sphere, so the length is restored.
  r.Normalize();
  return r;
}

}  // namespace corvane
