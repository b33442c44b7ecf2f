#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "strands/step.h"
#include "tests/hollin/test_bodies.h"

namespace hollin::test {
namespace {

constexpr float kTol = 1e-5f;

// One link of rest length 1 stretched to 2 with restitution 1: each node moves by a quarter of
// the stretched length towards the other (up to the shortening by epsilon).
TEST(LinkLengths, LoneStretchedLinkReturnsToRest) {
  Body b = BodyAt({{0, 0, 0}, {1, 0, 0}}, kOptionLinks, 1);
  AddLink(b.get(), 0, 1);
  InitializeEnd(b.get());
  SetPos(b.get(), 1, {2, 0, 0});
  SetLinkUniformFloat(b.get(), BrindleLengthRestitutionAttribute, 1.0f);
  SolveLinkLengths(b.get());
  // L = s / sqrt(s + eps) with s = 4; k = (L - 1) * 0.5 / sqrt(s + eps).
  const float s = 4.0f, inv = 1.0f / std::sqrt(s + kEpsilon), k = (s * inv - 1.0f) * 0.5f * inv;
  EXPECT_FLOAT_EQ(GetPos(b.get(), 0).x, 2.0f * k);
  EXPECT_FLOAT_EQ(GetPos(b.get(), 1).x, 2.0f - 2.0f * k);
  EXPECT_NEAR(GetPos(b.get(), 0).x, 0.5f, 1e-6f);
}

TEST(LinkLengths, PerLinkRestitutionAndDegenerateLinks) {
  Body b = BodyAt({{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {5, 0, 0}}, kOptionLinks, 3, 0, 0,
                  1u << BrindleLengthRestitutionAttribute);
  AddLink(b.get(), 0, 1);
  AddLink(b.get(), 2, 3);  // both nodes at one point
  AddLink(b.get(), 2, 2);  // head is tail
  InitializeEnd(b.get());
  SetPos(b.get(), 1, {3, 0, 0});
  SetLinkVaryingFloat(b.get(), 0, BrindleLengthRestitutionAttribute, 0.5f);
  SetLinkVaryingFloat(b.get(), 1, BrindleLengthRestitutionAttribute, 1.0f);
  SetLinkVaryingFloat(b.get(), 2, BrindleLengthRestitutionAttribute, 1.0f);
  SolveLinkLengths(b.get());
  // Error 2, half of 0.5 of it per node: 0.5 each.
  EXPECT_NEAR(GetPos(b.get(), 0).x, 0.5f, kTol);
  EXPECT_NEAR(GetPos(b.get(), 1).x, 2.5f, kTol);
  EXPECT_THAT(GetPos(b.get(), 2), NearV3(V3{5, 0, 0}, 0.0f));
  EXPECT_THAT(GetPos(b.get(), 3), NearV3(V3{5, 0, 0}, 0.0f));
}

TEST(LinkLengths, RestitutionZeroMovesNothing) {
  Body b = Chain(6, 1.0f, 0);
  InitializeEnd(b.get());
  SetPos(b.get(), 5, {0, -9, 0});
  SetLinkUniformFloat(b.get(), BrindleLengthRestitutionAttribute, 0.0f);
  SolveLinkLengths(b.get());
  EXPECT_THAT(GetPos(b.get(), 5), NearV3(V3{0, -9, 0}, 0.0f));
}

Quat AboutZ(float angle) { return {0, 0, std::sin(angle / 2), std::cos(angle / 2)}; }
void SetOrientation(BrindleBody* b, u16 node, Quat q, int id = BrindleOrientationAttribute) {
  const float v[4] = {q.x, q.y, q.z, q.w};
  SetNodeVaryingUnitQuaternion(b, node, id, v);
}
Quat GetOrientation(BrindleBody* b, u16 node, int id = BrindleOrientationAttribute) {
  float v[4];
  GetNodeVaryingUnitQuaternion(b, node, id, v);
  return {v[0], v[1], v[2], v[3]};
}
float AngleZ(Quat q) { return 2.0f * std::atan2(q.z, q.w); }

// Rest: both nodes at the identity. The tail is turned by 0.4 rad about z. Torsion 0.5 (k =
// 0.25): the head turns towards the tail by 0.1 and the tail back by 0.1, leaving 0.2 between.
TEST(LinkTorsion, TurnsTowardsTheRestRotation) {
  Body b = BodyAt({{0, 0, 0}, {1, 0, 0}}, kOptionLinks | kOptionOrientations | kOptionRestRotations, 1);
  AddLink(b.get(), 0, 1);
  InitializeEnd(b.get());
  SetOrientation(b.get(), 1, AboutZ(0.4f));
  SetLinkUniformFloat(b.get(), BrindleTorsionAttribute, 0.5f);
  SolveLinkTorsion(b.get());
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 0)), 0.1f, 1e-5f);
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 1)), 0.3f, 1e-5f);

  // Torsion 1 restores the rest rotation of a lone link in one pass.
  SetLinkUniformFloat(b.get(), BrindleTorsionAttribute, 1.0f);
  SetOrientation(b.get(), 0, AboutZ(0.0f));
  SetOrientation(b.get(), 1, AboutZ(0.8f));
  SolveLinkTorsion(b.get());
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 1)) - AngleZ(GetOrientation(b.get(), 0)), 0.0f, 1e-5f);
}

TEST(LinkTorsion, AtRestAndTorsionZeroStayPut) {
  Body b = BodyAt({{0, 0, 0}, {1, 0, 0}}, kOptionLinks | kOptionOrientations | kOptionRestRotations, 1, 0, 0,
                  1u << BrindleTorsionAttribute);
  SetOrientation(b.get(), 1, AboutZ(0.3f));
  AddLink(b.get(), 0, 1);
  InitializeEnd(b.get());
  SolveLinkTorsion(b.get());  // relative rotation equals the rest rotation: linear weights
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 1)), 0.3f, 1e-5f);
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 0)), 0.0f, 1e-5f);
  SetLinkVaryingFloat(b.get(), 0, BrindleTorsionAttribute, 0.0f);
  SetOrientation(b.get(), 1, AboutZ(1.0f));
  SolveLinkTorsion(b.get());
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 1)), 1.0f, 1e-6f);
}

TEST(TargetPulls, PositionPullCoversItsFraction) {
  Body b = BodyAt({{0, 0, 0}, {1, 1, 1}, {2, 0, 0}}, kOptionTargetPositions, 0, 0,
                  1u << BrindleTargetPositionRestitutionAttribute);
  InitializeEnd(b.get());
  const float t[9] = {10, 0, 0, 1, 1, 1, 2, 4, 0};
  SetAllNodesVaryingFloat3(b.get(), BrindleTargetPositionAttribute, t);
  SetNodeUniformFloat(b.get(), BrindleTargetPositionRestitutionAttribute, 0.25f);
  PullTargetPositions(b.get());
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{2.5f, 0, 0}, kTol));
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{1, 1, 1}, kTol));
  EXPECT_THAT(GetPos(b.get(), 2), NearV3(V3{2, 1, 0}, kTol));
  const float s[3] = {0.0f, 1.0f, 1.0f};
  SetAllNodesVaryingFloat(b.get(), BrindleTargetPositionRestitutionAttribute, s);
  PullTargetPositions(b.get());
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{2.5f, 0, 0}, 0.0f));
  EXPECT_THAT(GetPos(b.get(), 2), NearV3(V3{2, 4, 0}, 0.0f));
}

TEST(TargetPulls, OrientationPullSlerpsTheShortWay) {
  Body b = BodyAt({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, kOptionOrientations | kOptionTargetOrientations);
  InitializeEnd(b.get());
  SetOrientation(b.get(), 0, AboutZ(0.0f));
  SetOrientation(b.get(), 0, AboutZ(1.0f), BrindleTargetOrientationAttribute);
  SetOrientation(b.get(), 1, AboutZ(0.5f));
  SetOrientation(b.get(), 1, AboutZ(0.5f), BrindleTargetOrientationAttribute);
  // A target of 2pi - 0.6 about z has w < 0; stored folded, it reads as -0.6 about z.
  SetOrientation(b.get(), 2, AboutZ(0.2f));
  SetOrientation(b.get(), 2, AboutZ(6.2831853f - 0.6f), BrindleTargetOrientationAttribute);
  SetNodeUniformFloat(b.get(), BrindleTargetOrientationRestitutionAttribute, 0.5f);
  PullTargetOrientations(b.get());
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 0)), 0.5f, 1e-4f);
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 1)), 0.5f, 1e-5f);
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 2)), -0.2f, 1e-4f);
  SetNodeUniformFloat(b.get(), BrindleTargetOrientationRestitutionAttribute, 0.0f);
  PullTargetOrientations(b.get());
  EXPECT_NEAR(AngleZ(GetOrientation(b.get(), 0)), 0.5f, 1e-4f);
}

// q at 170 degrees and t at -170 degrees about z are 20 degrees apart the short way (through
// 180) but c = q . t < 0; half way the short way is 180 degrees, not 0.
TEST(TargetPulls, NegativeDotGoesTheShortWay) {
  Body b = BodyAt({{0, 0, 0}}, kOptionOrientations | kOptionTargetOrientations);
  InitializeEnd(b.get());
  SetOrientation(b.get(), 0, AboutZ(2.9670597f));
  SetOrientation(b.get(), 0, AboutZ(-2.9670597f), BrindleTargetOrientationAttribute);
  SetNodeUniformFloat(b.get(), BrindleTargetOrientationRestitutionAttribute, 0.5f);
  PullTargetOrientations(b.get());
  const Quat q = GetOrientation(b.get(), 0);
  EXPECT_NEAR(std::fabs(q.z), 1.0f, 1e-4f);
  EXPECT_NEAR(q.w, 0.0f, 5e-3f);
}

std::vector<V3> Tetra() { return {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}}; }

Body ShapeBody(const std::vector<V3>& rest) {
  Body b = BodyAt(rest, kOptionShapeMatching, 0, 0, 1u << BrindleShapeStiffnessAttribute);
  for (u16 i = 0; i < rest.size(); ++i) {
    const float q[3] = {rest[i].x, rest[i].y, rest[i].z};
    SetNodeVaryingFloat3(b.get(), i, BrindleLocalPositionAttribute, q);
  }
  InitializeEnd(b.get());
  return b;
}

// Also for bodies a centimetre or ten metres across, and a thin one: the polar iteration is
// scaled, so six steps converge whatever the size of A's singular values.
TEST(ShapeMatching, RigidMotionIsFoundAndNothingMoves) {
  const Quat r = {0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f};  // unit
  for (V3 size : {V3{1, 1, 1}, V3{0.01f, 0.01f, 0.01f}, V3{10, 10, 10}, V3{1, 0.05f, 0.05f}}) {
    std::vector<V3> rest = Tetra();
    for (V3& p : rest) p = {p.x * size.x, p.y * size.y, p.z * size.z};
    Body b = ShapeBody(rest);
    for (u16 i = 0; i < rest.size(); ++i) SetPos(b.get(), i, Rotate(r, rest[i]) + V3{4, -2, 7});
    SetNodeUniformFloat(b.get(), BrindleShapeStiffnessAttribute, 1.0f);
    MatchShape(b.get());
    for (u16 i = 0; i < rest.size(); ++i)
      EXPECT_THAT(GetPos(b.get(), i), NearV3(Rotate(r, rest[i]) + V3{4, -2, 7}, 1e-5f * std::max(size.x, 1.0f)))
          << i << " size " << size.x;
  }
}

TEST(ShapeMatching, StiffnessPullsTowardsTheGoal) {
  // Small enough that six averaging steps converge to float accuracy for this scale.
  std::vector<V3> rest = Tetra();
  for (V3& p : rest) p = p * 0.4f;
  Body b = ShapeBody(rest);
  // Scaled by 2 about the centre of mass: the goal is the unscaled shape around that centre.
  V3 c0{0, 0, 0};
  for (const V3& p : rest) c0 = c0 + p * (1.0f / rest.size());
  for (u16 i = 0; i < rest.size(); ++i) SetPos(b.get(), i, c0 + (rest[i] - c0) * 2.0f);
  const float s[5] = {0, 1, 0.5f, 1, 1};
  SetAllNodesVaryingFloat(b.get(), BrindleShapeStiffnessAttribute, s);
  MatchShape(b.get());
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(c0 + (rest[0] - c0) * 2.0f, 1e-6f));
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(rest[1], 2e-5f));
  EXPECT_THAT(GetPos(b.get(), 2), NearV3(c0 + (rest[2] - c0) * 1.5f, 2e-5f));
}

TEST(ShapeMatching, StraightAndFlatShapesStayFinite) {
  // Straight: the determinant vanishes, the rotation is the identity, the goal is the rest
  // shape moved to the current centre of mass.
  std::vector<V3> line;
  for (int i = 0; i < 6; ++i) line.push_back({0.3f * i, 0.7f * i, -0.2f * i});
  Body b = ShapeBody(line);
  for (u16 i = 0; i < line.size(); ++i) SetPos(b.get(), i, line[i] * 1.1f + V3{0, 1, 0});
  SetNodeUniformFloat(b.get(), BrindleShapeStiffnessAttribute, 1.0f);
  MatchShape(b.get());
  V3 c{0, 0, 0}, c0{0, 0, 0};
  for (const V3& p : line) {
    c = c + (p * 1.1f + V3{0, 1, 0}) * (1.0f / 6);
    c0 = c0 + p * (1.0f / 6);
  }
  for (u16 i = 0; i < line.size(); ++i) EXPECT_THAT(GetPos(b.get(), i), NearV3(line[i] - c0 + c, 1e-5f));

  Body one = ShapeBody({{1, 2, 3}});
  SetPos(one.get(), 0, {5, 5, 5});
  SetNodeUniformFloat(one.get(), BrindleShapeStiffnessAttribute, 1.0f);
  MatchShape(one.get());
  EXPECT_THAT(GetPos(one.get(), 0), NearV3(V3{5, 5, 5}, 1e-6f));

  Body none = NewInitialized(4, 0, 0, kOptionShapeMatching);
  InitializeEnd(none.get());
  MatchShape(none.get());  // no nodes: nothing to pull, no NaN anywhere
}

TEST(ShapeMatching, PolarRotationOfSingularMatrixIsIdentity) {
  const double zero[3][3] = {};
  double r[3][3];
  PolarRotation(zero, r);
  EXPECT_EQ(r[0][0], 1.0);
  EXPECT_EQ(r[0][1], 0.0);
  const double flat[3][3] = {{0, 1, 0}, {2, 0, 0}, {0, 0, 1e-14}};  // |det| / |A|^3 below 1e-12
  PolarRotation(flat, r);
  EXPECT_EQ(r[2][2], 1.0);
  EXPECT_EQ(r[1][1], 1.0);
  EXPECT_EQ(r[0][1], 0.0);
  const double thin[3][3] = {{0, 1, 0}, {2, 0, 0}, {0, 0, 1e-9}};  // thin but not flat: a rotation to float accuracy
  PolarRotation(thin, r);
  EXPECT_NEAR(r[0][1], 1.0, 1e-6);
  EXPECT_NEAR(r[1][0], 1.0, 1e-6);
  EXPECT_NEAR(r[2][2], 1.0, 1e-6);
  EXPECT_NEAR(r[0][0], 0.0, 1e-6);
}

TEST(LongRange, NodeFartherThanItsRadiusIsPulledIn) {
  Body b = BodyAt({{0, 0, 0}, {6, 8, 0}, {1, 0, 0}, {0, 0, 0.5f}, {0, 30, 0}}, kOptionLongRange);
  InitializeEnd(b.get());
  SetNodeLongRangeAttachment(b.get(), 1, 0, 4.0f);  // 10 from its anchor
  SetNodeLongRangeAttachment(b.get(), 2, 0, 4.0f);  // within
  SetNodeLongRangeAttachment(b.get(), 4, 4, 1.0f);  // its own anchor
  ApplyLongRangeAttachments(b.get());
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{2.4f, 3.2f, 0}, 1e-5f));
  EXPECT_THAT(GetPos(b.get(), 2), NearV3(V3{1, 0, 0}, 1e-6f));
  EXPECT_THAT(GetPos(b.get(), 4), NearV3(V3{0, 30, 0}, 0.0f));
}

TEST(LongRange, AnchorNamingNoNodeIsIgnored) {
  Body b = BodyAt({{0, 0, 0}, {10, 0, 0}}, kOptionLongRange);
  InitializeEnd(b.get());
  const u16 bad = 40000;  // written through the any-type setter
  SetNodeVaryingFloat3(b.get(), 1, BrindleLongRangeNodeAttribute, reinterpret_cast<const float*>(&bad));
  SetNodeVaryingFloat(b.get(), 1, BrindleLongRangeRadiusAttribute, 1.0f);
  ApplyLongRangeAttachments(b.get());
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{10, 0, 0}, 0.0f));
}

TEST(Attachments, PinnedNodesTakeTheirSource) {
  Body b = BodyAt({{0, 0, 0}, {1, 0, 0}}, kOptionAttachments, 0, 1);
  AddAttachment(b.get(), 1);
  InitializeEnd(b.get());
  SetPos(b.get(), 1, {5, 5, 5});
  ApplyAttachments(b.get());
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{1, 0, 0}, 0.0f));  // the previous position

  Body t = BodyAt({{0, 0, 0}, {1, 0, 0}}, kOptionAttachments | kOptionTargetPositions, 0, 1);
  AddAttachment(t.get(), 1);
  InitializeEnd(t.get());
  ApplyAttachments(t.get());
  EXPECT_THAT(GetPos(t.get(), 1), NearV3(V3{0, 0, 0}, 0.0f));  // default target
}

}  // namespace
}  // namespace hollin::test

namespace hollin::test {
namespace {

// Groups of four conflict-free links solved at once give the bits of the one-by-one sweep:
// the same chain with its CompactibleLinkCount cleared takes the one-by-one path only.
TEST(LinkLengths, FourWideGroupsMatchTheSweep) {
  for (bool perLink : {false, true}) {
    auto make = [&] {
      std::vector<V3> p;
      for (int i = 0; i < 23; ++i) p.push_back({0.1f * i, 0, 0});
      Body b = BodyAt(p, kOptionLinks, 22, 0, 0, perLink ? 1u << BrindleLengthRestitutionAttribute : 0u);
      for (u16 i = 0; i + 1 < 23; ++i) AddLink(b.get(), i, u16(i + 1));
      InitializeEnd(b.get());
      for (u16 i = 0; i < 23; ++i) SetPos(b.get(), i, {0.13f * i, std::sin(0.7f * i) * 0.05f, 0.02f * (i % 3)});
      if (perLink)
        for (u32 l = 0; l < 22; ++l) SetLinkVaryingFloat(b.get(), l, BrindleLengthRestitutionAttribute, 0.3f + 0.03f * l);
      return b;
    };
    Body four = make(), one = make();
    ASSERT_GE(four->CompactibleLinkCount, 16u);
    one->CompactibleLinkCount = 0;
    SolveLinkLengths(four.get());
    SolveLinkLengths(one.get());
    for (u16 i = 0; i < 23; ++i) {
      const V3 a = GetPos(four.get(), i), b = GetPos(one.get(), i);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i << (perLink ? " per link" : " uniform");
    }
    EXPECT_NE(GetPos(four.get(), 5).x, 0.13f * 5);
  }
}

}  // namespace
}  // namespace hollin::test
