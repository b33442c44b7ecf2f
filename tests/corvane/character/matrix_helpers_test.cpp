// The skinning code's matrix helpers.
#include <gtest/gtest.h>

#include "character/matrix_helpers.h"
#include "core/math/bone_math.h"

using namespace corvane;

TEST(MatrixHelpers, FbxSpaceOfIdentityAndATranslation) {
  Matrix44 out;
  ConvertTransformToFbxSpace(out, Matrix44::Identity());
  EXPECT_EQ(out, Matrix44::Identity());
  Matrix44 t = Matrix44::Identity();
  t.m[3][0] = 1;
  t.m[3][1] = 2;
  t.m[3][2] = 3;
  ConvertTransformToFbxSpace(out, t);
  EXPECT_FLOAT_EQ(out.m[0][3], 100.0f);
  EXPECT_FLOAT_EQ(out.m[1][3], -300.0f);
  EXPECT_FLOAT_EQ(out.m[2][3], 200.0f);
  EXPECT_EQ(out.m[3][0], 0.0f);
}

TEST(MatrixHelpers, MirrorNegatesTheEntriesSharingOneIndexWithZero) {
  Matrix44 m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<f32>(1 + 4 * r + c);
  Matrix44 out;
  MirrorMatrixX(out, m);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const bool negated = (r == 0) != (c == 0);
      EXPECT_EQ(out.m[r][c], negated ? -m.m[r][c] : m.m[r][c]) << r << "," << c;
    }
  // Mirroring twice gives the matrix back.
  MirrorMatrixX(out, out);
  EXPECT_EQ(out, m);
}

TEST(MatrixHelpers, RowsMirroredIsTheMirroredRowVectorFormOfABoneMatrix) {
  Vector4 rows[4];
  const Quat q{0, 0, 0.6f, 0.8f};
  MatrixFromPosQuatScale(rows, {1, 2, 3, 0}, q, {1, 1, 1, 1});
  Matrix44 out;
  MatrixFromRowsMirrored(out, rows[0], rows[1], rows[2]);
  // The translation moves to row 3, x negated by the mirror.
  EXPECT_FLOAT_EQ(out.m[3][0], -1.0f);
  EXPECT_FLOAT_EQ(out.m[3][1], 2.0f);
  EXPECT_FLOAT_EQ(out.m[3][3], 1.0f);
  EXPECT_FLOAT_EQ(out.m[1][2], rows[2].y);
  EXPECT_FLOAT_EQ(out.m[0][1], -rows[1].x);
}

TEST(MatrixHelpers, GhostingWritesColumnsOfTheProduct) {
  Matrix44 bonesM[2] = {Matrix44::Identity(), Matrix44::Identity()};
  bonesM[1].m[3][0] = 5;
  Matrix44 ghosts[3] = {Matrix44::Identity(), Matrix44::Identity(), Matrix44::Identity()};
  ghosts[0].m[3][1] = 7;
  const i32 list[3] = {1, 9, 1};
  const size_t stride = 16;
  std::vector<f32> out(3 * stride, -1.0f);
  UpdateCompositeMatricesForGhosting(bonesM, 2, list, 3, ghosts, false, out.data(), stride);
  // Matrix 0: translation (5, 7, 0) appears as the fourth value of texel rows 0 and 1.
  EXPECT_EQ(out[3], 5.0f);
  EXPECT_EQ(out[stride + 3], 7.0f);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[4], -1.0f);  // bone 9 does not exist: matrix 1 untouched
  UpdateCompositeMatricesForGhosting(bonesM, 2, list, 1, ghosts, true, out.data(), stride);
  // Mirrored: the translation's x is negated twice (mirror, then the first entry of row 3),
  // and the first entry of row 0 once.
  EXPECT_EQ(out[3], 5.0f);
  EXPECT_EQ(out[0], -1.0f);
}
