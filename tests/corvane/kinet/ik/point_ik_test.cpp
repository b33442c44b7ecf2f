// The point-IK solver and its joint limits: chains aim their pointing axis at targets, the weight
// budget and its carry, hinges, limits against twist/swing tables, the ellipse point against a
// brute-force search, and the hips leg solver.
#include <gtest/gtest.h>

#include <vector>

#include "ik_test_util.h"
#include "kinet/solvers/krHipsIK.h"
#include "kinet/solvers/krPointIK.h"

namespace {

using namespace ik_test;
using KR::IKJointLimit;
using KR::PointIK;
using KR::PointIKJointParams;
using KR::PointIKParams;

// A chain of joints plus the pointing-origin pseudo-joint, with its records.
struct Chain {
  std::vector<IKTransform> joints;
  // Maps chain position to entry in joints. Here it is the identity, pseudo-joint included, so the
  // solver and chainEnd see the same order.
  std::vector<u32> indices;
  std::vector<PointIKJointParams> records;
  PointIKParams params{};

  // Makes one joint per weight: the first at the origin, each later one 0.3 along its parent's y
  // and bent 0.05 rad more about x than the one before. The pseudo-joint goes last with weight 0
  // and disabled, because it only marks where the pointing axis starts.
  Chain(const std::vector<f32>& weights, const Vector3& originOffset) {
    for (size_t i = 0; i < weights.size(); ++i) {
      joints.push_back({i == 0 ? vec(0, 0, 0) : vec(0, 0.3f, 0), axisAngle(vec(1, 0, 0), 0.05f * f32(i))});
      records.push_back(record(weights[i], true));
    }
    joints.push_back({originOffset, Quat::identity()});
    records.push_back(record(0.0f, false));
    for (u32 i = 0; i < joints.size(); ++i) indices.push_back(i);
    params.pointingVector = vec(0, 0, 1);
    params.worldUpAxis = vec(0, 1, 0);
    // This pointer goes straight into the vector's storage, so records must not grow afterwards.
    // Tests may still edit the existing records in place, and the next solve sees the edits.
    params.perJointParams = records.data();
  }
  // Value-initialisation leaves hinge and limit flags off. The hinge axis is filled in regardless,
  // so a test can set isHinge alone and get a hinge about x.
  static PointIKJointParams record(f32 weight, bool enabled) {
    PointIKJointParams r{};
    r.weight = weight;
    r.enabled = enabled;
    r.hingeAxis = vec(1, 0, 0);
    return r;
  }
  // Rewrites the rotations in joints in place, so a test that compares against the entry pose has
  // to copy it or measure it first.
  void solve(const Vector3& target, const IKTransform* root = nullptr) {
    PointIK::solve(params, joints.data(), indices.data(), u32(joints.size()), {target, Quat::identity()}, root, nullptr);
  }
  IKTransform end(const IKTransform& root = IKTransform::identity()) const {
    return chainEnd(joints.data(), int(joints.size()), root);
  }
  // Angle between the pointing axis and the direction to the target.
  f32 aimError(const Vector3& target, const IKTransform& root = IKTransform::identity()) const {
    const IKTransform e = end(root);
    const Vector3 dir = rotate(e.rot, params.pointingVector);
    // The target must not coincide with the chain's end, because the division is by their
    // distance.
    const Vector3 to = (target - e.pos) * (1.0f / length(target - e.pos));
    const f32 c = dir.dot(to) / length(dir);
    // Rounding can push the cosine of a perfect aim just above 1, where acos returns not-a-number.
    return std::acos(c > 1.0f ? 1.0f : c);
  }
};

TEST(PointIK, OneJointAimsItsOffsetOriginExactly) {
  Rng rng(3);
  for (int i = 0; i < 300; ++i) {
    // The offset is at most about 0.41 long and the targets are at least 1 away, so the single
    // joint can always bring the axis onto the target.
    Chain c({1.0f}, vec(rng.uniform(-0.2f, 0.2f), rng.uniform(0.0f, 0.3f), rng.uniform(-0.1f, 0.2f)));
    c.joints[0].rot = rng.rotation();
    const Vector3 target = rng.direction() * rng.uniform(1.0f, 5.0f);
    c.solve(target);
    EXPECT_LT(c.aimError(target), 1e-3f) << "case " << i;
  }
}

TEST(PointIK, FourJointHeadAimsUnderARootTransform) {
  Rng rng(5);
  for (int i = 0; i < 200; ++i) {
    Chain c({0.2f, 0.2f, 0.2f, 0.4f}, vec(0, 0.1f, 0.1f));
    const IKTransform root{vec(0.5f, 1.0f, -0.2f), rng.rotation()};
    Vector3 target = rng.direction() * rng.uniform(2.0f, 6.0f);
    c.solve(target, &root);
    // The target is in the space the root transform maps into, so the same root must go to both
    // the solve and the error measurement.
    EXPECT_LT(c.aimError(target, root), 2e-3f) << "case " << i;
    for (const IKTransform& j : c.joints) EXPECT_TRUE(isUnit(j.rot));
  }
}

// Pointing from the joint itself: each turn is a fraction of one rotation, so fractions add.
f32 turnedFraction(Chain& c, const Vector3& target) {
  // Measured before solving because solve overwrites the joints. The chain must start off target,
  // or the division below is by zero. For a start of 71.6 degrees and an end of 28.6, the result
  // is 1 - 28.6 / 71.6 = 0.6.
  const f32 before = c.aimError(target);
  c.solve(target);
  return 1.0f - c.aimError(target) / before;
}

TEST(PointIK, BudgetGivesEachPassItsShare) {
  // Weight 0.3: 0.3 of the turn forward, then 0.3 / 0.7 of the rest backward: 0.6 in all.
  Chain c({0.3f}, vec(0, 0, 0));
  EXPECT_NEAR(turnedFraction(c, vec(3, 0, 1)), 0.6f, 2e-3f);
}

TEST(PointIK, WeightZeroJointPassesNoCarryAndADisabledOneCarriesItsWeight) {
  // A weight-0 joint adds nothing: the second joint turns 0.2, then 0.25 of the rest.
  Chain zero({0.0f, 0.2f}, vec(0, 0, 0));
  // Puts both pivots and the pointing origin at one point. With the usual 0.3 spacing, a turn of
  // the first joint would also move the origin, and the fractions would no longer add.
  zero.joints[1].pos = vec(0, 0, 0);
  // 0.2 + 0.25 * 0.8 = 0.4 of the turn.
  EXPECT_NEAR(turnedFraction(zero, vec(3, 0, 1)), 0.4f, 2e-3f);
  // A disabled joint of weight 0.5 spreads its weight as carry: the other joint finishes the aim.
  Chain off({0.5f, 0.2f}, vec(0, 0, 0));
  off.joints[1].pos = vec(0, 0, 0);
  off.records[0].enabled = false;
  EXPECT_NEAR(turnedFraction(off, vec(3, 0, 1)), 1.0f, 2e-3f);
  // The first joint of a chain starts at angle 0, so identity here means the disabled joint did
  // not move.
  EXPECT_LT(rotationDistance(off.joints[0].rot, axisAngle(vec(1, 0, 0), 0.0f)), 1e-7f);
}

TEST(PointIK, EndAlreadyOnTargetChangesNothing) {
  Chain c({0.5f, 0.5f}, vec(0, 0, 0.2f));
  const IKTransform e = c.end();
  // Four units along the end's own pointing axis, so the aim error is zero before the solve.
  const Vector3 target = e.pos + rotate(e.rot, vec(0, 0, 4));
  const std::vector<IKTransform> before = c.joints;
  c.solve(target);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_LT(rotationDistance(before[i].rot, c.joints[i].rot), 1e-6f);
}

TEST(PointIK, HingeTurnsOnlyAboutItsAxisAndFadesPerpendicularTurns) {
  Chain c({1.0f}, vec(0, 0, 0));
  c.joints[0].rot = Quat::identity();
  c.records[0].isHinge = 1;
  c.records[0].hingeAxis = vec(1, 0, 0);
  c.solve(vec(0, 1, 1));  // a turn about x: allowed
  EXPECT_NEAR(std::fabs(c.joints[0].rot.y) + std::fabs(c.joints[0].rot.z), 0.0f, 1e-5f);
  // Aiming z at (0, 1, 1) takes 45 degrees about x, and sin(22.5 degrees) is about 0.38.
  EXPECT_GT(std::fabs(c.joints[0].rot.x), 0.3f);
  Chain p({1.0f}, vec(0, 0, 0));
  p.joints[0].rot = Quat::identity();
  p.records[0].isHinge = 1;
  p.solve(vec(1, 0, 1));  // a turn about y, perpendicular to the hinge: fades to nothing
  EXPECT_LT(rotationDistance(p.joints[0].rot, Quat::identity()), 1e-6f);
}

TEST(PointIK, KeepUprightKeepsTheSideAxisLevel) {
  Chain c({1.0f}, vec(0, 0, 0));
  c.params.keepUpright = 1;
  c.joints[0].rot = Quat::identity();
  // The target needs both yaw and pitch. The shortest turn from z onto it would leave the side
  // axis with y of about -0.13, so the level check below fails unless the roll is corrected.
  const Vector3 target = vec(2, 1, 2);
  c.solve(target);
  EXPECT_LT(c.aimError(target), 2e-3f);
  const Vector3 side = rotate(c.joints[0].rot, vec(1, 0, 0));
  EXPECT_NEAR(side.y, 0.0f, 2e-3f);
}

TEST(PointIK, JointOutsideItsLimitsStaysAtItsEntryRotation) {
  Chain c({1.0f}, vec(0, 0, 0));
  IKJointLimit& l = c.records[0].limits;
  l.frame = l.offset = Quat::identity();
  l.lower[0] = -0.05f, l.upper[0] = 0.05f;
  // Bounds are tangents of a quarter of the angle: 0.1 allows about 0.4 rad of swing, while the
  // entry rotation of 1.5 rad has tan(0.375), about 0.39.
  l.upper[1] = l.upper[2] = 0.1f;
  l.lower[1] = l.lower[2] = -0.1f;
  c.records[0].applyJointLimits = 1;
  const Quat entry = axisAngle(vec(0, 1, 0), 1.5f);  // far outside the swing cone
  c.joints[0].rot = entry;
  // This target lies about 1.89 rad around y, further out than the entry's 1.5, so aiming at it
  // would lead away from the limits.
  c.solve(vec(3, 0, -1));
  EXPECT_LT(rotationDistance(c.joints[0].rot, entry), 1e-6f);
}

// Takes tangents of quarter angles, not radians. Index 0 holds the twist about x, indices 1 and 2
// the two swing bounds.
IKJointLimit symmetricLimit(f32 twist, f32 swing1, f32 swing2) {
  IKJointLimit l{};
  l.frame = l.offset = Quat::identity();
  l.lower[0] = -twist, l.upper[0] = twist;
  l.lower[1] = -swing1, l.upper[1] = swing1;
  l.lower[2] = -swing2, l.upper[2] = swing2;
  return l;
}

TEST(IKJointLimit, TwistSwingRoundTripsAndViolationTable) {
  Rng rng(9);
  for (int i = 0; i < 200; ++i) {
    Quat q = rng.rotation();
    if (q.w < 0) q = q.negated();
    f32 t, s1, s2;
    IKJointLimit::toTwistSwing(q, t, s1, s2);
    EXPECT_LT(rotationDistance(IKJointLimit::fromTwistSwing(t, s1, s2), q), 1e-5f);
  }
  // About 0.1257. A 0.4 rad turn gives tan(0.1) = 0.100 and passes; 0.6 rad gives tan(0.15) =
  // 0.151 and fails. The 0.55 rad turn about (0, 1, 1) has only about 0.098 on each swing axis,
  // but their combined length of 0.138 lies outside the ellipse.
  const f32 quarter = std::tan(0.25f * 0.5f);  // a half-radian bound
  struct Row {
    IKJointLimit limit;
    Quat q;
    int code;
  } rows[] = {
      {symmetricLimit(quarter, quarter, quarter), axisAngle(vec(1, 0, 0), 0.4f), 0},
      {symmetricLimit(quarter, quarter, quarter), axisAngle(vec(1, 0, 0), 0.6f), 1},
      {symmetricLimit(quarter, quarter, quarter), axisAngle(vec(0, 0, 1), 0.4f), 0},
      {symmetricLimit(quarter, quarter, quarter), axisAngle(vec(0, 1, 0), 0.6f), 2},
      {symmetricLimit(quarter, quarter, quarter), axisAngle(vec(0, 1, 1), 0.45f), 0},
      {symmetricLimit(quarter, quarter, quarter), axisAngle(vec(0, 1, 1), 0.55f), 2},  // outside the ellipse
      {symmetricLimit(quarter, 0, 0), axisAngle(vec(0, 1, 0), 1.0f), 0},            // zero swing bounds: no test
      {symmetricLimit(quarter, quarter, 0.0005f), axisAngle(vec(0, 1, 0), 0.1f), 2},  // a thin bound, per axis
      {symmetricLimit(quarter, quarter, 0.0005f), axisAngle(vec(0, 0, 1), 0.1f), 0},
  };
  // Code 0 means within the limits, 1 a twist violation and 2 a swing violation. The thin-bound
  // rows also pin the axis order: the bound at index 2 governs turns about y, not z.
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    EXPECT_EQ(IKJointLimit::isViolated(rows[i].limit, rows[i].q), rows[i].code) << "row " << i;
}

TEST(IKJointLimit, ClampBringsRotationsOntoTheLimitAndScaledShrinksIt) {
  const f32 bound = std::tan(0.25f * 0.5f);
  const IKJointLimit l = symmetricLimit(bound, bound, bound);
  Quat q = axisAngle(vec(1, 0, 0), 1.0f);
  EXPECT_EQ(IKJointLimit::clamp(l, q), 1);
  EXPECT_LT(rotationDistance(q, axisAngle(vec(1, 0, 0), 0.5f)), 1e-5f);
  q = axisAngle(vec(0, 1, 1), 1.2f);
  EXPECT_EQ(IKJointLimit::clamp(l, q), 2);
  // A clamped rotation lies on the boundary itself, so the test for violation has to accept the
  // boundary despite rounding.
  EXPECT_EQ(IKJointLimit::isViolated(l, q), 0);
  Quat inside = axisAngle(vec(0, 1, 0), 0.2f);
  const Quat keep = inside;
  EXPECT_EQ(IKJointLimit::clamp(l, inside), 0);
  // Exact equality is intended: a rotation inside the limits must come back untouched, not rebuilt
  // from twist and swing.
  EXPECT_EQ(inside.x, keep.x);
  IKJointLimit half;
  IKJointLimit::scaled(half, l, 0.5f);
  // Scaling multiplies the tangents, not the angles, so half of a 0.5 rad bound is about 0.251
  // rad.
  EXPECT_FLOAT_EQ(half.upper[0], 0.5f * bound);
  EXPECT_FLOAT_EQ(half.lower[1], -0.5f * bound);
  IKJointLimit none;
  // A negative scale gives zero bounds instead of swapping lower and upper. For swing, isViolated
  // treats zero bounds as no test at all.
  IKJointLimit::scaled(none, l, -1.0f);
  EXPECT_EQ(none.upper[1], 0.0f);
  EXPECT_EQ(none.upper[0], 0.0f);
}

TEST(IKJointLimit, InterpolateToLimitStopsAtTheBoundary) {
  const f32 bound = std::tan(0.25f * 0.5f);
  const IKJointLimit l = symmetricLimit(bound, bound, bound);
  Quat q = axisAngle(vec(0, 1, 0), 1.0f);
  // Starts at a value no valid result has, so a call that leaves it unwritten fails the check.
  f32 fraction = -1;
  EXPECT_EQ(IKJointLimit::interpolateToLimit(l, Quat::identity(), q, 0.0f, &fraction), 2);
  // The path runs from 0 to 1 rad about y and meets the 0.5 rad bound halfway.
  EXPECT_NEAR(fraction, 0.5f, 0.01f);
  EXPECT_EQ(IKJointLimit::isViolated(l, q), 0);
  Quat inside = axisAngle(vec(0, 1, 0), 0.3f);
  EXPECT_EQ(IKJointLimit::interpolateToLimit(l, Quat::identity(), inside, 0.1f, &fraction), 0);
  // A path that stays inside the limits is taken whole.
  EXPECT_EQ(fraction, 1.0f);
}

// The swing clamp asks only for points outside the ellipse.
TEST(IKClosestPointOnEllipse, MatchesABruteForceSearchOutside) {
  Rng rng(13);
  for (int i = 0; i < 300; ++i) {
    const f32 a = rng.uniform(0.05f, 2.0f), b = rng.uniform(0.05f, 2.0f);
    const f32 x = rng.uniform(-3, 3), y = rng.uniform(-3, 3);
    if ((x / a) * (x / a) + (y / b) * (y / b) <= 1.0f) continue;
    f32 px, py;
    KR::IKClosestPointOnEllipse(x, y, a, b, px, py);
    f32 best = 1e30f;
    // Neighbouring samples are at most 2 * 6.2832 / 20000, about 0.0006, apart, which is well
    // within the 2e-3 tolerance below.
    for (int k = 0; k < 20000; ++k) {
      const f32 t = 6.2831853f * f32(k) / 20000.0f;
      const f32 dx = a * std::cos(t) - x, dy = b * std::sin(t) - y;
      best = std::min(best, dx * dx + dy * dy);
    }
    // Distances are compared, not points, because two far-apart points on the ellipse can be
    // almost equally near. The last check then makes sure the returned point is on the ellipse.
    const f32 got = (px - x) * (px - x) + (py - y) * (py - y);
    EXPECT_NEAR(std::sqrt(got), std::sqrt(best), 2e-3f) << a << " " << b << " " << x << " " << y;
    EXPECT_NEAR((px / a) * (px / a) + (py / b) * (py / b), 1.0f, 1e-4f);
  }
}

TEST(EulerAnglesToQuat, IsRotYTimesRotZTimesRotX) {
  Rng rng(17);
  for (int i = 0; i < 100; ++i) {
    // The range goes past pi on both sides, so angles that wrap are covered too.
    const Vector3 e = vec(rng.uniform(-4, 4), rng.uniform(-4, 4), rng.uniform(-4, 4));
    Quat q;
    KR::EulerAnglesToQuat(q, e);
    const Quat expect = Quat::product(
        Quat::product(axisAngle(vec(0, 1, 0), e.y), axisAngle(vec(0, 0, 1), e.z)), axisAngle(vec(1, 0, 0), e.x));
    EXPECT_LT(rotationDistance(q, expect), 1e-6f);
    EXPECT_TRUE(isUnit(q));
  }
}

TEST(HipsIK, EffectorReachesTheTargetAndTheAnkleKeepsItsLocalRotation) {
  Rng rng(19);
  for (int i = 0; i < 200; ++i) {
    IKTransform j[4] = {{vec(0, 0, 0), rng.rotation()},
                        {vec(0, -0.45f, 0), axisAngle(vec(1, 0, 0), 0.3f)},
                        {vec(0, -0.42f, 0), axisAngle(vec(1, 0, 0), -0.2f)},
                        {vec(0, -0.08f, 0.12f), Quat::identity()}};
    IKTransform posed[4] = {j[0], j[1], j[2], j[3]};
    // Only the first two joints differ from the solver's input, so the target can be reached
    // without touching the ankle or the effector offset.
    posed[0].rot = rng.rotation();
    posed[1].rot = axisAngle(vec(1, 0, 0), rng.uniform(0.2f, 1.5f));
    const IKTransform target = chainEnd(posed, 4);
    KR::TwoBoneIKParams p = KR::TwoBoneIKParams::defaults(vec(1, 0, 0));
    // The leg's full reach is about 0.94, so this cap can shorten a solution by only about 1e-5,
    // below kOnTarget.
    p.maxReachFraction = 0.99999f;
    p.preventHingeFlip = true;
    const Quat ankle = j[2].rot;
    KR::HipsIK::solve(p, j, target);
    EXPECT_LT(length(chainEnd(j, 4).pos - target.pos), kOnTarget) << "leg " << i;
    EXPECT_LT(rotationDistance(j[2].rot, ankle), 1e-6f);
    // The solver may change rotations only; a moved joint would reach the target by stretching the
    // bone.
    EXPECT_NEAR(length(j[2].pos - vec(0, -0.42f, 0)), 0.0f, 1e-5f);
  }
}

TEST(HipsIK, BeyondReachTheEffectorLiesOnTheLineAtTheReachFraction) {
  IKTransform j[4] = {{vec(0, 0, 0), Quat::identity()},
                      {vec(0, -0.45f, 0), Quat::identity()},
                      {vec(0, -0.42f, 0), Quat::identity()},
                      {vec(0, -0.08f, 0.12f), Quat::identity()}};
  KR::TwoBoneIKParams p = KR::TwoBoneIKParams::defaults(vec(1, 0, 0));
  p.maxReachFraction = 0.99999f;
  p.preventHingeFlip = true;
  // About 3.06 from the hip, more than three times the reach.
  const Vector3 target = vec(0.3f, -3.0f, 0.5f);
  // The reach of the effector line: the upper segment plus the mid-to-effector distance.
  const f32 reach = 0.45f + length(vec(0, -0.42f - 0.08f, 0.12f));
  KR::HipsIK::solve(p, j, {target, Quat::identity()});
  // The hip is at the origin, so this position is also the vector from hip to effector.
  const Vector3 end = chainEnd(j, 4).pos;
  EXPECT_NEAR(length(end), reach * 0.99999f, 1e-4f);
  EXPECT_LT(length(end * (1.0f / length(end)) - target * (1.0f / length(target))), 1e-4f);
}

}  // namespace
