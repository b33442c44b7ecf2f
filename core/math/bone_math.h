#pragma once
// Bone helpers shared by the characters and the secondary motion. Inline: they run per bone
// every frame.
#include "core/math/quat.h"
#include "core/math/vector.h"

namespace corvane {

// Rotates x, y, z of v by the unit quaternion q; w is copied.
inline Vector4 QuatRotateVector(const Quat& q, const Vector4& v) {
  // v + 2w (u x v) + 2 u x (u x v), u the vector part.
  const f32 tx = 2.0f * (q.y * v.z - q.z * v.y);
  const f32 ty = 2.0f * (q.z * v.x - q.x * v.z);
  const f32 tz = 2.0f * (q.x * v.y - q.y * v.x);
  return {v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
          v.z + q.w * tz + (q.x * ty - q.y * tx), v.w};
}

// Hamilton product a x b of (x, y, z, w) quaternions.
inline Quat QuatMultiply(const Quat& a, const Quat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The 4x4 matrix of a bone in column-vector form: rows i = 0..2 are
// (R_i0 sx, R_i1 sy, R_i2 sz, position_i sw), R the rotation matrix of q, and row 3 (0, 0, 0, 1).
inline void MatrixFromPosQuatScale(Vector4 rows[4], const Vector4& position, const Quat& q, const Vector4& scale) {
  const f32 xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const f32 xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const f32 wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  rows[0] = {(1.0f - 2.0f * (yy + zz)) * scale.x, 2.0f * (xy - wz) * scale.y, 2.0f * (xz + wy) * scale.z,
             position.x * scale.w};
  rows[1] = {2.0f * (xy + wz) * scale.x, (1.0f - 2.0f * (xx + zz)) * scale.y, 2.0f * (yz - wx) * scale.z,
             position.y * scale.w};
  rows[2] = {2.0f * (xz - wy) * scale.x, 2.0f * (yz + wx) * scale.y, (1.0f - 2.0f * (xx + yy)) * scale.z,
             position.z * scale.w};
  rows[3] = {0.0f, 0.0f, 0.0f, 1.0f};
}

}  // namespace corvane
