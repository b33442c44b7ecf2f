#pragma once
// 4x4 float matrices in four rows of four. Points are row vectors: rows 0 to 2 hold the
// rotation, row 3 the translation, and p' = p x M.
#include "common/base/types.h"
#include "core/math/quat.h"
#include "core/math/vector.h"

namespace corvane {

struct Matrix44 {
  f32 m[4][4];

  static constexpr Matrix44 Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

  // 16 floats, row by row.
  void Set(const f32* values);
  void Copy(const Matrix44& other) { *this = other; }
  f32* GetRowPointer(int row) { return m[row]; }
  const f32* GetRowPointer(int row) const { return m[row]; }
  Vector4 GetRow(int row) const { return {m[row][0], m[row][1], m[row][2], m[row][3]}; }

  // out = a x b (out may be a or b).
  static void Multiply(const Matrix44& a, const Matrix44& b, Matrix44& out);
  // this = this x other.
  void MultiplyInPlace(const Matrix44& other);
  // Rotation and translation.
  Vector3 TransformPoint(const Vector3& p) const;
  // Rotation only.
  Vector3 TransformVector(const Vector3& v) const;

  // Rotation rows from a quaternion, row 3 from a translation (w 1).
  static void FromQuatTranslation(Matrix44& out, const Vector3& translation, const Quat& rotation);
  void SetFromQuatTranslation(const Quat& rotation, const Vector3& translation) {
    FromQuatTranslation(*this, translation, rotation);
  }
  // The skew-symmetric matrix of v (row 3 and column 3 zero): a x v == a times it, a a row vector.
  static void CrossProductMatrix(Matrix44& out, const Vector3& v);

  bool operator==(const Matrix44&) const = default;
};

static_assert(sizeof(Matrix44) == 64);

}  // namespace corvane
