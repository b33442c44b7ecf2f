/*
 * Rotates vectors by unit quaternions and builds bone matrices for column vectors, so the rotation
 * part is the transpose of what Quat::ToMatrix44 writes.
 */
#include "core/math/bone_math.h"

namespace corvane {

Vector4 QuatRotateVector(const Quat& q, const Vector4& v) {
  // v + 2w (u x v) + 2 u x (u x v), u the vector part.
  const f32 tx = 2.0f * (q.y * v.z - q.z * v.y);
  const f32 ty = 2.0f * (q.z * v.x - q.x * v.z);
  const f32 tz = 2.0f * (q.x * v.y - q.y * v.x);
  // The t terms already hold 2 (u x v), so no factor 2 is left here. A quarter turn about z takes
  // (1, 0, 0) to (0, 1, 0).
  return {v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
          v.z + q.w * tz + (q.x * ty - q.y * tx), v.w};
}

void MatrixFromPosQuatScale(Vector4 rows[4], const Vector4& position, const Quat& q, const Vector4& scale) {
  const f32 xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const f32 xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const f32 wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  // Each scale multiplies a column, so scaling acts before rotation; scale.w scales the position.
  rows[0] = {(1.0f - 2.0f * (yy + zz)) * scale.x, 2.0f * (xy - wz) * scale.y, 2.0f * (xz + wy) * scale.z,
             position.x * scale.w};
  rows[1] = {2.0f * (xy + wz) * scale.x, (1.0f - 2.0f * (xx + zz)) * scale.y, 2.0f * (yz - wx) * scale.z,
             position.y * scale.w};
  rows[2] = {2.0f * (xz - wy) * scale.x, 2.0f * (yz + wx) * scale.y, (1.0f - 2.0f * (xx + yy)) * scale.z,
             position.z * scale.w};
  rows[3] = {0.0f, 0.0f, 0.0f, 1.0f};
}

}  // namespace corvane
