#pragma once
// Matrix helpers of the skinning code, shared with the secondary motion. Matrix44 is in
// row-vector form (translation in row 3).
#include "core/math/matrix44.h"
#include "core/math/vector.h"

namespace corvane {

// Conjugation by a reflection of the X axis: the six entries that share exactly one index
// with 0 are negated ([0][1], [0][2], [0][3], [1][0], [2][0], [3][0]).
void MirrorMatrixX(Matrix44& out, const Matrix44& m);
// Axes Y and Z exchanged with sign changes, translation scaled by 100 and the projective
// column by 0.01.
void ConvertTransformToFbxSpace(Matrix44& out, const Matrix44& m);
// MirrorMatrixX of the transpose of the matrix whose rows are the three given rows (a bone
// matrix in column-vector form) and (0, 0, 0, 1).
void MatrixFromRowsMirrored(Matrix44& out, const Vector4& row0, const Vector4& row1, const Vector4& row2);

// Ghost copies of a character: for each position k of the bone list, bone matrix
// matrices[bones[k]] (mirrored, first entry of each row negated, when mirror is set) times
// ghost matrix k; columns 0..2 go to texel rows 0..2 of matrix k (out + 4k + r x rowStride).
// Bones outside [0, matrixCount) are skipped.
void UpdateCompositeMatricesForGhosting(const Matrix44* matrices, u32 matrixCount, const i32* bones, u32 boneCount,
                                        const Matrix44* ghosts, bool mirror, f32* out, size_t rowStride);

}  // namespace corvane
