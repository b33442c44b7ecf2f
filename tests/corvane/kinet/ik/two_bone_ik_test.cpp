// The two-bone solver against forward kinematics: random limbs reach reachable targets, stretch
// towards unreachable ones, keep the hinge's sense, honour the minimum bend, fade near the axis
// and take the target orientation.
#include <gtest/gtest.h>

#include <limits>

#include "ik_test_util.h"
#include "kinet/solvers/krTwoBoneIK.h"

namespace {

using namespace ik_test;
using KR::TwoBoneIK;
using KR::TwoBoneIKParams;

struct Limb {
  IKTransform joints[4];
  Vector3 hinge;
};

// A limb with a hinge perpendicular to both segments' plane in the rest pose, and a random
// root transform and bend.
Limb randomLimb(Rng& rng) {
  Limb l;
  const Vector3 up = rng.direction();
  Vector3 side = up.cross(rng.direction());
  side = side * (1.0f / length(side));
  l.hinge = side;
  l.joints[0] = {vec(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)), rng.rotation()};
  l.joints[1] = {up * rng.uniform(0.2f, 1.0f), axisAngle(side, rng.uniform(-1.0f, 1.0f))};
  l.joints[2] = {up * rng.uniform(0.2f, 1.0f), rng.rotation()};
  l.joints[3] = IKTransform::identity();
  return l;
}

TEST(TwoBoneIK, RandomLimbsReachTargetsThatForwardKinematicsMade) {
  Rng rng(7);
  for (int i = 0; i < 500; ++i) {
    Limb l = randomLimb(rng);
    IKTransform posed[4] = {l.joints[0], l.joints[1], l.joints[2], l.joints[3]};
    posed[0].rot = rng.rotation();
    posed[1].rot = axisAngle(l.hinge, rng.uniform(0.2f, 2.8f));
    const IKTransform target = chainEnd(posed, 3);
    TwoBoneIKParams p = TwoBoneIKParams::defaults(l.hinge);
    p.maxReachFraction = 1.0f;
    p.endOrientationWeight = 1.0f;
    TwoBoneIK::solve(p, l.joints, target);
    const IKTransform end = chainEnd(l.joints, 3);
    ASSERT_LT(length(end.pos - target.pos), kOnTarget) << "limb " << i;
    EXPECT_LT(rotationDistance(end.rot, target.rot), 1e-5f) << "limb " << i;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(isUnit(l.joints[k].rot));
  }
}

TEST(TwoBoneIK, UnreachableTargetsStretchTheLimbTowardsThem) {
  Rng rng(11);
  for (int i = 0; i < 300; ++i) {
    Limb l = randomLimb(rng);
    const f32 reach = length(l.joints[1].pos) + length(l.joints[2].pos);
    const IKTransform target{l.joints[0].pos + rng.direction() * (reach * rng.uniform(1.01f, 3.0f)), Quat::identity()};
    TwoBoneIKParams p = TwoBoneIKParams::defaults(l.hinge);
    p.maxReachFraction = 0.99999f;
    p.preventHingeFlip = true;
    TwoBoneIK::solve(p, l.joints, target);
    const Vector3 toEnd = chainEnd(l.joints, 3).pos - l.joints[0].pos;
    const Vector3 toTarget = target.pos - l.joints[0].pos;
    EXPECT_NEAR(length(toEnd), reach * 0.99999f, 1e-4f) << "limb " << i;
    EXPECT_LT(length(toEnd * (1.0f / length(toEnd)) - toTarget * (1.0f / length(toTarget))), 1e-4f) << "limb " << i;
  }
}

// Hinge about z, both segments along y in the rest pose: a positive bend turns the lower
// segment towards -x.
struct PlanarLimb : ::testing::Test {
  IKTransform j[4] = {{vec(0, 0, 0), Quat::identity()},
                      {vec(0, 1, 0), Quat::identity()},
                      {vec(0, 1, 0), Quat::identity()},
                      IKTransform::identity()};
  TwoBoneIKParams p = TwoBoneIKParams::defaults(vec(0, 0, 1));
  // Signed bend of the hinge: the angle of the mid joint's rotation about z.
  f32 bend() const {
    const f32 sign = j[1].rot.w < 0.0f ? -1.0f : 1.0f;
    return 2.0f * std::atan2(sign * j[1].rot.z, sign * j[1].rot.w);
  }
};

TEST_F(PlanarLimb, PreventHingeFlipTakesThePositiveRoot) {
  const IKTransform target{vec(0.3f, 1.2f, 0), Quat::identity()};
  p.preventHingeFlip = true;
  TwoBoneIK::solve(p, j, target);
  EXPECT_GT(bend(), 0.0f);
  EXPECT_LT(length(chainEnd(j, 3).pos - target.pos), kOnTarget);
}

TEST_F(PlanarLimb, MinimumBendHoldsAtFullReach) {
  const IKTransform target{vec(0, 5, 0), Quat::identity()};
  p.preventHingeFlip = true;
  p.minHingeTanHalfAngle = std::tan(0.5f * 0.2f);
  TwoBoneIK::solve(p, j, target);
  EXPECT_NEAR(bend(), 0.2f, 1e-4f);
  const Vector3 end = chainEnd(j, 3).pos;
  EXPECT_NEAR(end.x / length(end), 0.0f, 1e-4f);  // still pointing at the target
}

TEST_F(PlanarLimb, EqualRootsAtTheFullReachGiveOneHingeAngle) {
  // A bent lower segment: at exactly the summed length both roots meet.
  j[2].pos = vec(std::sqrt(0.5f), std::sqrt(0.5f), 0);
  const IKTransform target{vec(2.0f, 0.0f, 0), Quat::identity()};
  f32 r1, r2;
  ASSERT_TRUE(TwoBoneIK::solveHingeAngle(vec(0, 0, 1), j[2].pos, j[1].pos, 2.0f, 1.0f, r1, r2, nullptr));
  EXPECT_NEAR(r1, r2, 1e-3f);
  TwoBoneIK::solve(p, j, target);
  EXPECT_LT(length(chainEnd(j, 3).pos - target.pos), kOnTarget);
}

TEST_F(PlanarLimb, SegmentAlongTheHingeFadesTheHingeOut) {
  j[1].pos = vec(0, 0, 1);  // upper segment along the hinge axis
  p.hingeFadeThreshold = 0.1f;
  const Quat before = j[1].rot;
  TwoBoneIK::solve(p, j, {vec(0.5f, 0.5f, 0.5f), Quat::identity()});
  EXPECT_LT(rotationDistance(j[1].rot, before), 1e-6f);
}

TEST_F(PlanarLimb, LowerSegmentAlongTheHingeLeavesTheHingeUnchanged) {
  j[2].pos = vec(0, 0, 1);
  const Quat before = j[1].rot;
  TwoBoneIK::solve(p, j, {vec(1, 1, 0), Quat::identity()});
  EXPECT_LT(rotationDistance(j[1].rot, before), 1e-6f);
  EXPECT_TRUE(isUnit(j[0].rot));
}

TEST_F(PlanarLimb, SwivelHalfTurnKeepsTheEnd) {
  const IKTransform target{vec(0.5f, 1.2f, 0.3f), Quat::identity()};
  IKTransform plain[4] = {j[0], j[1], j[2], j[3]};
  TwoBoneIK::solve(p, plain, target);
  p.swivelAngle = 3.1415927f;
  TwoBoneIK::solve(p, j, target);
  EXPECT_LT(length(chainEnd(j, 3).pos - target.pos), kOnTarget);
  // The mid joint mirrors through the reach line.
  const Vector3 n = target.pos * (1.0f / length(target.pos));
  const Vector3 midA = chainEnd(plain, 2).pos, midB = chainEnd(j, 2).pos;
  EXPECT_NEAR(midA.dot(n), midB.dot(n), 1e-4f);
  EXPECT_GT(length(midA - midB), 0.1f);
}

TEST_F(PlanarLimb, PoleDirectionTurnsTheMidJointTowardsIt) {
  p.usePoleDirection = true;
  p.poleReferenceAxis = vec(1, 0, 0);  // the side of the reach line the knee lies on
  p.poleDirection = vec(0, 0, 1);
  const IKTransform target{vec(0, 1.5f, 0), Quat::identity()};
  TwoBoneIK::solve(p, j, target);
  EXPECT_LT(length(chainEnd(j, 3).pos - target.pos), kOnTarget);
  EXPECT_GT(chainEnd(j, 2).pos.z, 0.3f);
}

TEST_F(PlanarLimb, TwistWeightMatchesTheTargetTwistAboutTheReachLine) {
  const IKTransform target{vec(0, 1.5f, 0), axisAngle(vec(0, 1, 0), 0.7f)};
  p.twistWeight = 1.0f;
  TwoBoneIK::solve(p, j, target);
  EXPECT_LT(length(chainEnd(j, 3).pos - target.pos), kOnTarget);
  // The end's rotation differs from the target by no twist about the reach line.
  const Quat delta = Quat::product(target.rot, chainEnd(j, 3).rot.conjugate());
  EXPECT_NEAR(delta.y, 0.0f, 1e-4f);
}

TEST(IKSolveQuadratic, RootsAndDegenerateForms) {
  struct Row {
    f32 a, b, c, r1, r2;
  } rows[] = {
      {1, -3, 2, 2, 1},       // (t - 1)(t - 2)
      {1, 2, 1, -1, -1},      // double root
      {0, 2, -4, 2, 2},       // linear: both roots c / q
      {1, 0, 1, 0, 0},        // no real roots: the discriminant counts as 0, q = 0 -> root2 = q / a
      {0, 0, 0, 0, 0},        // 0/0
      {1e-8f, 1e-8f, 1, 0, 0},  // 0/0 again
  };
  for (const Row& r : rows) {
    f32 a, b;
    KR::IKSolveQuadratic(r.a, r.b, r.c, a, b);
    EXPECT_TRUE(KR::isFinite(a) || r.c != 0) << r.a << " " << r.b << " " << r.c;
    if (!(r.a == 1 && r.b == 0 && r.c == 1)) {
      EXPECT_NEAR(a, r.r1, 1e-5f) << r.a << " " << r.b << " " << r.c;
      EXPECT_NEAR(b, r.r2, 1e-5f) << r.a << " " << r.b << " " << r.c;
    }
  }
}

}  // namespace

namespace {

// Normalisation gives a unit result for every input: tiny, not-a-number and overflowing lengths
// fall back to identity (quaternions) and (1, 0, 0) (vectors).
TEST(KNPNormalise, EveryInputGivesAUnitResult) {
  const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
  struct Row {
    Quat q;
    bool identity;
  } rows[] = {{{0, 0, 0, 2}, false}, {{0, 0, 0, 1e-5f}, true}, {{inf, 0, 0, 1}, true},
              {{nan, 0, 0, 1}, true}, {{3e19f, 3e19f, 0, 0}, true}, {{1, 1, 1, 1}, false}};
  for (const Row& r : rows) {
    Quat q = r.q;
    q.normaliseOrIdentity();
    EXPECT_TRUE(isUnit(q));
    if (r.identity) {
      EXPECT_EQ(q.w, 1.0f);
    }
  }
  for (Vector3 v : {vec(0, 0, 0), vec(inf, 1, 0), vec(nan, 0, 0), vec(2e19f, 0, 0), vec(0, 3, 4)}) {
    v.normaliseOrDefault();
    EXPECT_NEAR(length(v), 1.0f, 1e-5f);
  }
}

}  // namespace
