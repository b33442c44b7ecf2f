/*
 * Multiplies and applies 4x4 matrices for row vectors, so in a x b the transform a acts first.
 */
#include "core/math/matrix44.h"

#include <cstring>


namespace corvane {

// Reads 64 bytes, which must not overlap m.
void Matrix44::Set(const f32* values) { std::memcpy(m, values, sizeof m); }

void Matrix44::Multiply(const Matrix44& a, const Matrix44& b, Matrix44& out) {
  // The local result lets out be a or b, as MultiplyInPlace needs.
  Matrix44 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  out = r;
}

void Matrix44::MultiplyInPlace(const Matrix44& other) { Multiply(*this, other, *this); }

// Column 3 is not read and there is no divide by w, so the matrix must be affine.
Vector3 Matrix44::TransformPoint(const Vector3& p) const {
  return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0], p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
          p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}

Vector3 Matrix44::TransformVector(const Vector3& v) const {
  return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
          v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

void Matrix44::FromQuatTranslation(Matrix44& out, const Vector3& translation, const Quat& rotation) {
  // Goes first, because it writes the whole matrix, row 3 included.
  Quat::ToMatrix44(out, rotation);
  out.m[3][0] = translation.x;
  out.m[3][1] = translation.y;
  out.m[3][2] = translation.z;
  out.m[3][3] = 1.0f;
}

// Check with a = (1, 0, 0) and v = (0, 0, 1): row 0 gives (0, -1, 0), which is a x v.
void Matrix44::CrossProductMatrix(Matrix44& out, const Vector3& v) {
  out = {{{0.0f, -v.z, v.y, 0.0f}, {v.z, 0.0f, -v.x, 0.0f}, {-v.y, v.x, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}}};
}

}  // namespace corvane
