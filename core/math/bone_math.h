#pragma once
// Bone helpers shared by the characters and the secondary motion.
#include "core/math/quat.h"
#include "core/math/vector.h"

namespace corvane {

// Rotates x, y, z of v by the unit quaternion q; w is copied.
Vector4 QuatRotateVector(const Quat& q, const Vector4& v);

// The 4x4 matrix of a bone in column-vector form: rows i = 0..2 are
// (R_i0 sx, R_i1 sy, R_i2 sz, position_i sw), R the rotation matrix of q, and row 3 (0, 0, 0, 1).
void MatrixFromPosQuatScale(Vector4 rows[4], const Vector4& position, const Quat& q, const Vector4& scale);

}  // namespace corvane
