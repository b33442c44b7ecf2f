// Game-side math: quaternion and matrix conventions agree with each other, slerp and
// normalisation edge cases, boxes, the rotational blend and the gradient noise.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/math/aabb.h"
#include "core/math/math_constants.h"
#include "core/math/matrix44.h"
#include "core/math/noise.h"
#include "core/math/quat.h"
#include "core/math/vector.h"

using namespace corvane;

namespace {

constexpr f32 kTol = 1e-5f;

// Compares component by component; a tolerance of 0 demands equal values.
void ExpectNear(const Vector3& a, const Vector3& b, f32 tol = kTol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}
// A quaternion and its negation are the same rotation but differ here, so a caller that may get
// either sign has to align them first.
void ExpectNear(const Quat& a, const Quat& b, f32 tol = kTol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}

// Some callers pass axes that are not unit length, such as {1, 2, 3}; the comparisons in the
// matrix round trip rely on a unit quaternion coming back.
Quat AngleAxis(f32 degrees, Vector3 axis) {
  Quat q;
  Quat::FromAngleAxisDegrees(q, degrees, axis);
  return q;
}

TEST(Vector, Operations) {
  Vector3 a, b, c;
  a.Set(1, 2, 3);
  b.Copy(a);
  Vector3::Scale(c, a, 2);
  ExpectNear(c, {2, 4, 6});
  Vector3::Add(c, a, b);
  ExpectNear(c, {2, 4, 6});
  c.AddInPlace(a);
  ExpectNear(c, {3, 6, 9});
  EXPECT_FLOAT_EQ(Vector3::Distance({0, 0, 0}, {3, 4, 0}), 5.0f);
  c.SetZero();
  ExpectNear(c, {0, 0, 0});

  Vector4 v, w, r;
  v.Set(1, 2, 3, 4);
  w.FromVector3(a, 9);
  EXPECT_TRUE(w.Equals({1, 2, 3, 9}));
  // Equals must not accept a difference as small as 0.0001, so it is no substitute for a
  // comparison with a normal tolerance.
  EXPECT_FALSE(w.Equals({1, 2, 3, 9.0001f}));
  Vector4::Sub(r, v, w);
  EXPECT_TRUE(r.Equals({0, 0, 0, -5}));
  Vector4::Negate(r, v);
  EXPECT_TRUE(r.Equals({-1, -2, -3, -4}));
  Vector4::Divide(r, v, 2);
  EXPECT_TRUE(r.Equals({0.5f, 1, 1.5f, 2}));
  Vector4::Add(r, v, v);
  r.AddInPlace(v);
  // Source and destination are the same object here. The steps give 2v, then 3v, then 6v, so the
  // last component is 6 x 4 = 24.
  Vector4::Scale(r, r, 2);
  EXPECT_TRUE(r.Equals({6, 12, 18, 24}));
}

TEST(Quat, MatrixAndRotationAgree) {
  // 90 degrees about y takes x to -z (right-handed rotation of the axis).
  const Quat q = AngleAxis(90, {0, 1, 0});
  ExpectNear(Quat::Rotate(q, {1, 0, 0}), {0, 0, -1});
  Matrix44 m;
  Quat::ToMatrix44(m, q);
  ExpectNear(m.TransformVector({1, 0, 0}), {0, 0, -1});
  EXPECT_EQ(m.m[3][0], 0.0f);
  EXPECT_EQ(m.m[3][3], 1.0f);
  // And back through the trace method, for rotations that take every branch.
  const Quat rows[] = {AngleAxis(30, {1, 2, 3}), AngleAxis(179, {1, 0, 0}), AngleAxis(179, {0, 1, 0}),
                       AngleAxis(179, {0, 0, 1}), Quat::Identity(), AngleAxis(-120, {1, 1, 0})};
  for (const Quat& r : rows) {
    Quat::ToMatrix44(m, r);
    Quat back;
    Quat::FromRotationMatrix(back, m);
    // The matrix is the same for r and -r, so the sign that comes back is arbitrary and is aligned
    // before comparing.
    if (Quat::Dot(back, r) < 0) back = {-back.x, -back.y, -back.z, -back.w};
    ExpectNear(back, r);
  }
}

TEST(Quat, ProductComposesRotations) {
  const Quat a = AngleAxis(90, {0, 0, 1});
  const Quat b = AngleAxis(90, {1, 0, 0});
  Quat ab = a;
  ab.MultiplyInPlace(b);  // b first, then a
  // b takes y to z, and a turns about z and leaves it there, so both sides are {0, 0, 1}. The
  // opposite order would give a different vector.
  ExpectNear(Quat::Rotate(ab, {0, 1, 0}), Quat::Rotate(a, Quat::Rotate(b, {0, 1, 0})));
  Quat conj;
  Quat::Conjugate(conj, a);
  ExpectNear(Quat::Multiply(a, conj), Quat::Identity());
}

TEST(Quat, EulerAnglesApplyZThenXThenY) {
  const f32 x = 0.3f, y = -1.1f, z = 0.7f;
  Quat e;
  Quat::FromEulerAngles(e, x, y, z);
  // FromEulerAngles takes radians and AngleAxis degrees, hence the factor 57.29578. The rightmost
  // factor acts first, so this product turns about z, then x, then y.
  const Quat composed = Quat::Multiply(Quat::Multiply(AngleAxis(y * 57.29578f, {0, 1, 0}), AngleAxis(x * 57.29578f, {1, 0, 0})),
                                       AngleAxis(z * 57.29578f, {0, 0, 1}));
  ExpectNear(e, composed);
}

// The variants differ on a zero quaternion: Normalize turns it into the identity, while Normalized
// and NormalizeOrZero leave it zero.
TEST(Quat, NormalizeVariants) {
  Quat zero{0, 0, 0, 0};
  Quat q = zero;
  q.Normalize();
  ExpectNear(q, Quat::Identity(), 0);
  ExpectNear(zero.Normalized(), zero, 0);
  q = zero;
  q.NormalizeOrZero();
  ExpectNear(q, zero, 0);
  Quat r{0, 3, 0, 4};
  EXPECT_FLOAT_EQ(r.Length(), 5.0f);
  ExpectNear(r.Normalized(), {0, 0.6f, 0, 0.8f});
}

TEST(Quat, ExpAndLog) {
  Quat q;
  Quat::Exp(q, {0, 0, 0});
  ExpectNear(q, Quat::Identity());
  // Exp takes half the rotation angle: a vector of length 0.4 gives sin 0.4 and cos 0.4, a turn of
  // 0.8 radians. Log returns the same vector, with w set to 1.
  const f32 h = 0.4f;
  Quat::Exp(q, {0, h, 0});
  ExpectNear(q, {0, std::sin(h), 0, std::cos(h)});
  Quat l;
  Quat::Log(l, q);
  ExpectNear(l, {0, h, 0, 1});
  Quat::Log(l, {0, 1.0000001f, 0, 0});  // no NaN just above unit length
  EXPECT_FALSE(std::isnan(l.y));
}

TEST(Quat, SlerpEdgeCases) {
  const Quat q = AngleAxis(40, {0, 1, 0});
  const Quat neg{-q.x, -q.y, -q.z, -q.w};
  for (f32 t : {0.0f, 0.3f, 1.0f}) {
    ExpectNear(Quat::Slerp(q, q, t), q);
    // The negated end is the same rotation, so the blend must stay on q for every t, and at t = 1
    // the result is q and not its negation.
    ExpectNear(Quat::Slerp(q, neg, t), q);
  }
  const Quat a = Quat::Identity();
  const Quat b = AngleAxis(90, {0, 0, 1});
  ExpectNear(Quat::Slerp(a, b, 0.5f), AngleAxis(45, {0, 0, 1}));
  ExpectNear(Quat::Slerp(a, b, 0.0f), a);
  ExpectNear(Quat::Slerp(a, b, 1.0f), b);
  // At a cosine of exactly 0.95 the normalised linear blend is taken.
  const Quat c{0, 0, std::sqrt(1.0f - 0.95f * 0.95f), 0.95f};
  // The case tests the boundary only if the cosine is exactly 0.95, so the test stops here if
  // rounding moves it.
  ASSERT_EQ(Quat::Dot(a, c), 0.95f);
  Quat lerp{c.x * 0.25f, c.y * 0.25f, c.z * 0.25f, 1.0f + (c.w - 1.0f) * 0.25f};
  lerp.Normalize();
  // Zero tolerance: the blend has to match the hand-made one exactly, so even a reordering of its
  // arithmetic can fail this check.
  ExpectNear(Quat::Slerp(a, c, 0.25f), lerp, 0);
}

TEST(Matrix44, MultiplyTransformAndConstants) {
  Matrix44 s;
  // The result is the last argument here, while the other static functions used in this test take
  // it first.
  Matrix44::Multiply(kScaleSwapYZMatrix, kScaleSwapYZInverseMatrix, s);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(s.m[i][j], i == j ? 1.0f : 0.0f, 1e-6f);
  Matrix44 m;
  Matrix44::FromQuatTranslation(m, {10, 20, 30}, AngleAxis(90, {0, 1, 0}));
  // The rotation takes x to -z, and adding the translation gives 30 - 1 = 29. TransformVector
  // below leaves the translation out.
  ExpectNear(m.TransformPoint({1, 0, 0}), {10, 20, 29});
  ExpectNear(m.TransformVector({1, 0, 0}), {0, 0, -1});
  Matrix44 n = m;
  // The right-hand matrix acts after the left: the point first becomes {10, 20, 29}, then its x is
  // mirrored. This is the reverse of the quaternion product, where the right-hand factor acts
  // first.
  n.MultiplyInPlace(kMirrorXMatrix);
  ExpectNear(n.TransformPoint({1, 0, 0}), {-10, 20, 29});
  Matrix44 same;
  same.SetFromQuatTranslation(AngleAxis(90, {0, 1, 0}), {10, 20, 30});
  EXPECT_EQ(same, m);
  const f32 values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  m.Set(values);
  // Values are stored row by row: row 1 starts at the fifth value, and element 2 of row 3 is the
  // fifteenth.
  EXPECT_TRUE(m.GetRow(1).Equals({5, 6, 7, 8}));
  EXPECT_EQ(m.GetRowPointer(3)[2], 15.0f);
  Matrix44 k;
  Matrix44::CrossProductMatrix(k, {1, 2, 3});
  // The matrix built from v maps u to u x v, not v x u. Here that is {3, -6, 3}; the other order
  // flips every sign.
  ExpectNear(k.TransformVector({4, 5, 6}), Vector3::Cross({4, 5, 6}, {1, 2, 3}));
  // The rotation constants are the rotations they name.
  ExpectNear(Quat::Rotate(kQuatRotateXPlus90, {0, 1, 0}), {0, 0, 1});
  ExpectNear(Quat::Rotate(kQuatRotateXMinus90, {0, 1, 0}), {0, 0, -1});
}

TEST(Aabb, EmptyStaysEmpty) {
  Aabb empty, box, out;
  empty.SetEmpty();
  // An empty box has min at the largest float and max at the lowest, so min stays above max when
  // it is intersected with a real box.
  EXPECT_EQ(empty.min.x, 3.4028235e38f);
  EXPECT_EQ(empty.max.y, -3.4028235e38f);
  box.min = {-1, -1, -1, 0};
  box.max = {1, 1, 1, 0};
  Aabb::Intersect(out, empty, box);
  EXPECT_TRUE(out.IsEmpty());
  Aabb other{{0, 0, 0, 0}, {2, 2, 2, 0}};
  Aabb::Intersect(out, box, other);
  EXPECT_TRUE(out.min.Equals({0, 0, 0, 0}));
  EXPECT_TRUE(out.max.Equals({1, 1, 1, 0}));
}

TEST(BlendRotational, RotatesAndBlendsTheLength) {
  const Vector3 a{2, 0, 0}, b{0, 4, 0};
  const Vector3 mid = Vector3::BlendRotational(a, b, 0.5f);
  // The length goes from 2 to 4 and is 3 halfway, and the direction is at 45 degrees, so x and y
  // are both 3 x sqrt(0.5).
  ExpectNear(mid, {3 * std::sqrt(0.5f), 3 * std::sqrt(0.5f), 0});
  ExpectNear(Vector3::BlendRotational(a, b, 0), a);
  ExpectNear(Vector3::BlendRotational(a, b, 1), b);
  // Linear where no rotation is defined.
  ExpectNear(Vector3::BlendRotational({0, 0, 0}, b, 0.5f), {0, 2, 0});
  ExpectNear(Vector3::BlendRotational(a, {4, 0, 0}, 0.5f), {3, 0, 0});
  // Opposite vectors define no single plane to turn in, so the blend is linear: 2 + (-2 - 2) x
  // 0.25 = 1.
  ExpectNear(Vector3::BlendRotational(a, {-2, 0, 0}, 0.25f), {1, 0, 0});
  Vector3 out;
  Vector3::BlendRotational(out, a, b, 0.5f);
  ExpectNear(out, mid);
}

TEST(Noise, PermutationTable) {
  const NoiseTable& t = GetNoisePermutationTable();
  EXPECT_EQ(&t, &GetNoisePermutationTable());
  EXPECT_EQ(t.period, 0);
  EXPECT_EQ(t.perm[0], 151);
  EXPECT_EQ(t.perm[1], 160);
  EXPECT_EQ(t.perm[5], 15);
  EXPECT_EQ(t.perm[255], 180);
  // 256 distinct values from 0 to 255 make the first half a true permutation. The second half
  // repeats it, so a lookup one past index 255 needs no wrap.
  std::set<i32> seen(t.perm, t.perm + 256);
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 255);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t.perm[i + 256], t.perm[i]);
}

TEST(Noise, GradientNoise) {
  const NoiseTable& t = GetNoisePermutationTable();
  // At whole numbers the distance to the lattice point is 0, so the noise is 0 whatever the
  // gradient.
  for (f32 x : {0.0f, 1.0f, 7.0f, 255.0f, 256.0f, -3.0f, 1e6f}) EXPECT_EQ(GradientNoise1D(t, x), 0.0f) << x;
  // x = 0.5: table[0] = 151 (odd), table[1] = 160 (even); fade 0.5.
  EXPECT_FLOAT_EQ(GradientNoise1D(t, 0.5f), 0.5f * -0.5f + 0.5f * -0.5f);
  // The value at 0.5 above is -0.5, right on this bound, so the bound cannot be tightened.
  for (f32 x = 0.0f; x < 20.0f; x += 0.37f) {
    const f32 n = GradientNoise1D(t, x);
    EXPECT_LE(std::fabs(n), 0.5f) << x;
  }
  EXPECT_EQ(GradientNoise1D(t, NAN), 0.0f);
  EXPECT_EQ(GradientNoise1D(t, INFINITY), 0.0f);
  // 3e9 is above the largest i32, 2147483647, so a plain conversion of the cell number would
  // overflow. Only a result that is not NaN is required.
  EXPECT_FALSE(std::isnan(GradientNoise1D(t, 3e9f)));
  NoiseTable periodic = t;
  // With period 4, cell 4 uses the gradients of cell 0, so 4.25 and 0.25 give the same value. The
  // change is made on a copy because the table is shared.
  periodic.period = 4;
  EXPECT_FLOAT_EQ(GradientNoise1D(periodic, 4.25f), GradientNoise1D(periodic, 0.25f));
}

}  // namespace
