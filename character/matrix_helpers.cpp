/*
 * Rearranges 4x4 matrices for skinning: sign flips for a mirrored X axis, a change of axes and
 * units, and a product per bone written out as three texel rows. The mirror is the shared step,
 * used by the row-based builder and the ghosting loop.
 */
#include "character/matrix_helpers.h"

namespace corvane {

void MirrorMatrixX(Matrix44& out, const Matrix44& m) {
  out = m;
  out.m[0][1] = -m.m[0][1];
  out.m[0][2] = -m.m[0][2];
  out.m[0][3] = -m.m[0][3];
  out.m[1][0] = -m.m[1][0];
  out.m[2][0] = -m.m[2][0];
  out.m[3][0] = -m.m[3][0];
}

void ConvertTransformToFbxSpace(Matrix44& out, const Matrix44& in) {
  const auto& m = in.m;
  const Matrix44 r{{{m[0][0], -m[2][0], m[1][0], 100.0f * m[3][0]},
                    {-m[0][2], m[2][2], -m[1][2], -100.0f * m[3][2]},
                    {m[0][1], -m[2][1], m[1][1], 100.0f * m[3][1]},
                    {0.01f * m[0][3], -0.01f * m[2][3], 0.01f * m[1][3], m[3][3]}}};
  out = r;
}

void MatrixFromRowsMirrored(Matrix44& out, const Vector4& row0, const Vector4& row1, const Vector4& row2) {
  const Matrix44 transposed{{{row0.x, row1.x, row2.x, 0.0f},
                             {row0.y, row1.y, row2.y, 0.0f},
                             {row0.z, row1.z, row2.z, 0.0f},
                             {row0.w, row1.w, row2.w, 1.0f}}};
  MirrorMatrixX(out, transposed);
}

void UpdateCompositeMatricesForGhosting(const Matrix44* matrices, u32 matrixCount, const i32* bones, u32 boneCount,
                                        const Matrix44* ghosts, bool mirror, f32* out, size_t rowStride) {
  for (u32 k = 0; k < boneCount; ++k) {
    if (bones[k] < 0 || static_cast<u32>(bones[k]) >= matrixCount) continue;
    Matrix44 m = matrices[bones[k]];
    if (mirror) {
      MirrorMatrixX(m, m);
      // The mirror has already negated column 0 of rows 1 to 3, so this restores them; the net
      // effect is that row 0 alone is negated.
      for (auto& row : m.m) row[0] = -row[0];
    }
    m.MultiplyInPlace(ghosts[k]);
    for (int r = 0; r < 3; ++r) {
      // Matrix 2 writes its row 1 at out + 8 + rowStride. Skipped bones leave their texels
      // untouched.
      f32* texel = out + 4 * static_cast<size_t>(k) + static_cast<size_t>(r) * rowStride;
      for (int i = 0; i < 4; ++i) texel[i] = m.m[i][r];
    }
  }
}

}  // namespace corvane
