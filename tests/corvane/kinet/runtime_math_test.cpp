// Runtime maths: the delta trajectory; the fast slerp against a double-precision evaluation of its polynomial and
// against an exact slerp, quaternion and matrix identities, and joint world transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "common/KNPlatform/KNPMath.h"
#include "kinet/krAttribData.h"
#include "kinet/krDeltaTrajectory.h"
#include "kinet/krRig.h"
#include "kinet/krRuntimeMath.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
using KNP::Quat;
using KNP::Vector3;
using namespace kinettest;

// Float evaluation of the polynomial against double: a few float roundings.
constexpr double kPolynomialTolerance = 2e-6;
// The four-lane reciprocal is the processor's estimate refined once; the estimate's bits differ
// between processor makers, so the four-lane form gets a wider bound than the scalar one.
constexpr double kEstimateTolerance = 2e-5;
// How far the polynomial strays from a true slerp over the half sphere.
constexpr double kSlerpApproximation = 2e-3;

void polynomialWeights(double t, double c, double& a, double& b) {
  double p[4];
  for (int k = 0; k < 4; ++k) {
    const f32* q = KNP::kFastSlerpCoefficients[k];
    p[k] = ((double(q[3]) * c + q[2]) * c + q[1]) * c + q[0];
  }
  auto f = [&](double u) { return (((u * u * p[3] + p[2]) * u * u + p[1]) * u * u + p[0]) * u / (1 + c); };
  a = f(1 - t);
  b = f(t);
}

Quat exactSlerp(const Quat& a, const Quat& b, double t) {
  const double c = std::min(1.0, double(a.dot(b)));
  const double th = std::acos(c);
  double wa = 1 - t, wb = t;
  if (th > 1e-9) wa = std::sin((1 - t) * th) / std::sin(th), wb = std::sin(t * th) / std::sin(th);
  return {f32(wa * a.x + wb * b.x), f32(wa * a.y + wb * b.y), f32(wa * a.z + wb * b.z), f32(wa * a.w + wb * b.w)};
}

TEST(FastSlerp, ScalarAndFourLaneWeightsFollowThePolynomial) {
  for (int ci = 0; ci <= 20; ++ci) {
    for (int ti = 0; ti <= 16; ti += 4) {
      const f32 c = ci / 20.0f;
      f32 ts[4], cs[4] = {c, c, c, c};
      Quat from[4], to[4], out4[4];
      for (int k = 0; k < 4; ++k) {
        ts[k] = (ti + k) / 16.0f > 1 ? 1.0f : (ti + k) / 16.0f;
        from[k] = {1, 0, 0, 0};  // picks the weight of `from` into x
        to[k] = {0, 1, 0, 0};    // and that of `to` into y
      }
      KR::fastSlerp4(from, to, ts, cs, out4);
      for (int k = 0; k < 4; ++k) {
        double a, b;
        polynomialWeights(ts[k], c, a, b);
        f32 sa, sb;
        Quat::fastSlerpWeights(ts[k], c, sa, sb);
        EXPECT_NEAR(sa, a, kPolynomialTolerance) << "t " << ts[k] << " c " << c;
        EXPECT_NEAR(sb, b, kPolynomialTolerance) << "t " << ts[k] << " c " << c;
        EXPECT_NEAR(out4[k].x, a, kEstimateTolerance) << "t " << ts[k] << " c " << c;
        EXPECT_NEAR(out4[k].y, b, kEstimateTolerance) << "t " << ts[k] << " c " << c;
      }
    }
  }
}

TEST(FastSlerp, StaysCloseToTheExactSlerpAndHitsTheEnds) {
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    const Quat a = randomQuat(rng);
    Quat b = randomQuat(rng);
    if (a.dot(b) < 0) b = b.negated();
    for (f32 t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
      Quat out;
      Quat::fastSlerp(out, a, b, t, a.dot(b));
      EXPECT_TRUE(sameRotation(out, exactSlerp(a, b, t), kSlerpApproximation)) << i << " t " << t;
    }
    Quat same;
    Quat::fastSlerp(same, a, a, 0.37f, 1.0f);
    EXPECT_TRUE(sameRotation(same, a, 1e-4f));
  }
}

TEST(QuatMaths, RotationsProductsAndMatricesAgree) {
  std::mt19937 rng(11);
  Vector3 out;
  const Vector3 v{1, -2, 3, 7};
  Quat::rotateVector(Quat::identity(), out, v);
  EXPECT_EQ(out.x, 1);
  EXPECT_EQ(out.y, -2);
  EXPECT_EQ(out.z, 3);
  EXPECT_EQ(out.w, 0);
  for (int i = 0; i < 50; ++i) {
    const Quat a = randomQuat(rng), b = randomQuat(rng);
    const Vector3 p = randomVec(rng);
    Vector3 r, back, viaB, viaAB;
    Quat::rotateVector(a, r, p);
    Quat::inverseRotateVector(a, back, r);
    EXPECT_NEAR(back.x, p.x, 1e-5);
    EXPECT_NEAR(back.y, p.y, 1e-5);
    EXPECT_NEAR(back.z, p.z, 1e-5);
    // (a * b) rotates as a after b.
    Quat::rotateVector(b, viaB, p);
    Quat::rotateVector(a, viaB, viaB);
    Quat::rotateVector(Quat::product(a, b), viaAB, p);
    EXPECT_NEAR(viaAB.x, viaB.x, 1e-5);
    EXPECT_NEAR(viaAB.y, viaB.y, 1e-5);
    EXPECT_NEAR(viaAB.z, viaB.z, 1e-5);
    // v * R(a) is a's rotation; the product of two matrices composes them (a first, then b).
    KNP::Matrix34 ma = KNP::Matrix34::identity(), mb = KNP::Matrix34::identity();
    ma.setRotationFromQuat(a);
    mb.setRotationFromQuat(b);
    mb.r[3][0] = 1, mb.r[3][1] = 2, mb.r[3][2] = 3;
    const Vector3 m = ma.transformPoint(p);
    EXPECT_NEAR(m.x, r.x, 1e-5);
    EXPECT_NEAR(m.y, r.y, 1e-5);
    EXPECT_NEAR(m.z, r.z, 1e-5);
    KNP::Matrix34 mab = ma;
    mab.multiply(mb);
    const Vector3 composed = mab.transformPoint(p), stepwise = mb.transformPoint(m);
    EXPECT_NEAR(composed.x, stepwise.x, 1e-5);
    EXPECT_NEAR(composed.y, stepwise.y, 1e-5);
    EXPECT_NEAR(composed.z, stepwise.z, 1e-5);
  }
  KNP::Matrix34 m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.r[i][j] = f32(i * 4 + j + 1);
  KNP::Matrix34 id = m;
  id.multiply(KNP::Matrix34::identity());
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(id.r[i][j], m.r[i][j]);
    EXPECT_EQ(id.r[i][3], 0.0f);
  }
}

struct LocatedRig {
  ak::AlignedBlob blob;
  explicit LocatedRig(const ak::RigDesc& d) : blob(ak::Rig(d)) {}
  bool locate() { return KR::AnimRigDef::locateAsset(blob.data(), blob.size()); }
  const KR::AnimRigDef* rig() const { return reinterpret_cast<const KR::AnimRigDef*>(blob.data()); }
};

ak::RigDesc randomRig(std::mt19937& rng, std::vector<u32> parents) {
  ak::RigDesc d;
  d.parents = std::move(parents);
  d.bindPose.numChannels = u32(d.parents.size());
  for (size_t i = 0; i < d.parents.size(); ++i) {
    const Vector3 p = randomVec(rng);
    const Quat q = randomQuat(rng);
    d.bindPose.positions.push_back({p.x, p.y, p.z, 0});
    d.bindPose.attitudes.push_back({q.x, q.y, q.z, q.w});
    d.bindPose.usedChannels.push_back(u32(i));
  }
  d.bindPose.full = true;
  return d;
}

TEST(JointWorldTransforms, AccumulateToWorldMatchesTheJointByJointChain) {
  startRuntime();
  constexpr u32 kNone = KR::AnimRigDef::kNoParent;
  std::mt19937 rng(3);
  // Parent-first order, and an order where parents follow their children.
  const std::vector<std::vector<u32>> rigs = {{kNone, 0, 1, 2, 1, 4, 0, 6, 7},
                                              {kNone, 3, 0, 0, 1, 1, 5, 2}};
  for (const auto& parents : rigs) {
    LocatedRig rig(randomRig(rng, parents));
    ASSERT_TRUE(rig.locate());
    const u32 n = u32(parents.size());
    OwnedBuffer local(n), world(n);
    fillRandom(local, rng);
    local.use(0x1FF & ~(1u << 2));  // channel 2 falls back to the bind pose
    const Vector3 rp = randomVec(rng);
    const Quat ra = randomQuat(rng);
    KR::TransformBuffer::accumulateToWorld(world.b, local.b, rig.rig(), {rp.x, rp.y, rp.z, 0},
                                           {ra.x, ra.y, ra.z, ra.w});
    for (u32 j = 1; j < n; ++j) {
      Vector3 p;
      Quat q;
      KR::calcJointWorldTransform(j, rp, ra, local.b, rig.rig(), p, q);
      EXPECT_TRUE(near4(world.pos(j), {p.x, p.y, p.z, 0}, 1e-4f)) << "joint " << j;
      EXPECT_TRUE(sameRotation(asQuat(world.att(j)), q, 1e-5f)) << "joint " << j;
    }
    EXPECT_TRUE(world->getUsedFlags()->isBitSet(0));
    EXPECT_FALSE(world->getUsedFlags()->isBitSet(2));
    Vector3 p;
    Quat q;
    KR::calcJointWorldTransform(0, rp, ra, local.b, rig.rig(), p, q);
    EXPECT_EQ(p.x, rp.x);
    EXPECT_EQ(q.w, ra.w);

    // The joint list gives the same transforms relative to the identity root.
    std::vector<Vector3> lp(n);
    std::vector<Quat> lq(n);
    std::vector<u8> visited(n, 0);
    const u32 list[2] = {n - 1, 4};
    KR::calcWorldTransformsForJointList(2, list, local.b, rig.rig(), lp.data(), lq.data(), visited.data());
    for (u32 j : list) {
      ASSERT_TRUE(visited[j]);
      KR::calcJointWorldTransform(j, Vector3::zero(), Quat::identity(), local.b, rig.rig(), p, q);
      Vector3 p0;
      Quat q0;
      KR::getLocalTransform(0, local.b, nullptr, p0, q0);
      // The list treats joint 0 as a joint of its own; calcJointWorldTransform leaves it out.
      Vector3 expect;
      Quat::rotateVector(q0, expect, p);
      expect = expect + p0;
      EXPECT_NEAR(lp[j].x, expect.x, 1e-4);
      EXPECT_TRUE(sameRotation(lq[j], Quat::product(q0, q), 1e-5f));
    }
  }
}

// A parent-first rig converted joint by joint in the scalar maths: each joint's local transform
// (the buffer's, else the bind pose's) composed onto its parent's model transform, the root
// transform for the children of joint 0.
void scalarToWorld(const std::vector<u32>& parents, const KR::TransformBuffer* local, const KR::TransformBuffer* bind,
                   const Vector3& rp, const Quat& ra, std::vector<KR::Vector4f>& pos, std::vector<KR::Vector4f>& att) {
  const u32 n = u32(parents.size());
  pos.assign(n, {}), att.assign(n, {});
  for (u32 i = 0; i < n; ++i) {
    Vector3 lp, wp;
    Quat la, wa;
    KR::getLocalTransform(i, local, bind, lp, la);
    const u32 parent = parents[i];
    if (parent == KR::AnimRigDef::kNoParent) {
      wp = lp, wa = la;
    } else {
      const Vector3 pp = parent ? asVec(pos[parent]) : rp;
      const Quat pa = parent ? asQuat(att[parent]) : ra;
      Vector3 r;
      Quat::rotateVector(pa, r, lp);
      wp = pp + r;
      wa = Quat::product(pa, la);
    }
    pos[i] = {wp.x, wp.y, wp.z, 0};
    att[i] = {wa.x, wa.y, wa.z, wa.w};
  }
}

TEST(JointWorldTransforms, ParentFirstRigsGiveTheBitsOfTheScalarComposition) {
  startRuntime();
  constexpr u32 kNone = KR::AnimRigDef::kNoParent;
  auto chain = [](u32 n) {
    std::vector<u32> p(n);
    for (u32 i = 0; i < n; ++i) p[i] = i ? i - 1 : kNone;
    return p;
  };
  auto star = [](u32 n) {
    std::vector<u32> p(n, 0);
    p[0] = kNone;
    return p;
  };
  auto twoRoots = [](u32 n) {  // a second root halfway, its own children after it
    std::vector<u32> p(n);
    for (u32 i = 0; i < n; ++i) p[i] = i == 0 || i == n / 2 ? kNone : (i % 3 ? i - 1 : (i < n / 2 ? 0 : n / 2));
    return p;
  };
  struct Rig {
    const char* name;
    std::vector<u32> parents;
  };
  // Rigs of the same joint count follow one another, so that a conversion never reuses another
  // rig's order; the largest is converted in stored order.
  const std::vector<Rig> rigs = {
      {"character 67", ak::CharacterRig(67).parents}, {"star 67", star(67)},
      {"chain 67", chain(67)},                        {"two roots 67", twoRoots(67)},
      {"character 67 again", ak::CharacterRig(67).parents},
      {"one joint", {kNone}},                         {"character 3", ak::CharacterRig(3).parents},
      {"character 33", ak::CharacterRig(33).parents}, {"character 200", ak::CharacterRig(200).parents},
      {"character 1100", ak::CharacterRig(1100).parents}};
  std::mt19937 rng(11);
  for (const Rig& r : rigs) {
    LocatedRig rig(randomRig(rng, r.parents));
    ASSERT_TRUE(rig.locate()) << r.name;
    const u32 n = u32(r.parents.size());
    const KR::TransformBuffer* bind = rig.rig()->getBindPose()->m_transformBuffer;
    for (bool full : {true, false}) {
      OwnedBuffer local(n), world(n);
      fillRandom(local, rng);
      for (u32 i = 0; i < n; ++i) local->getUsedFlags()->setBit(i);
      if (!full)
        for (u32 i = 1; i < n; i += 5) local->getUsedFlags()->clearBit(i);  // from the bind pose
      local->calculateFullFlag();
      const Vector3 rp = randomVec(rng);
      const Quat ra = randomQuat(rng);
      KR::TransformBuffer::accumulateToWorld(world.b, local.b, rig.rig(), {rp.x, rp.y, rp.z, 0},
                                             {ra.x, ra.y, ra.z, ra.w});
      std::vector<KR::Vector4f> pos, att;
      scalarToWorld(r.parents, local.b, bind, rp, ra, pos, att);
      u32 differing = 0;
      for (u32 i = 0; i < n; ++i)
        differing += std::memcmp(&world.pos(i), &pos[i], 16) != 0 || std::memcmp(&world.att(i), &att[i], 16) != 0;
      EXPECT_EQ(differing, 0u) << r.name << (full ? " full" : " partial");
      EXPECT_EQ(world->isFull(), full || n == 1) << r.name;
    }
  }
}

TEST(JointWorldTransforms, RigsWhoseParentChainsLoopAreRefused) {
  startRuntime();
  constexpr u32 kNone = KR::AnimRigDef::kNoParent;
  std::mt19937 rng(1);
  DebugCapture capture;
  const std::vector<std::vector<u32>> loops = {{kNone, 2, 1}, {1, 0}, {kNone, 1}, {kNone, 0, 3, 4, 2}};
  for (const auto& parents : loops) {
    LocatedRig rig(randomRig(rng, parents));
    const std::vector<u8> before = rig.blob.bytes();
    EXPECT_FALSE(rig.locate());
    EXPECT_EQ(rig.blob.bytes(), before);
  }
  EXPECT_EQ(capture.count("loops"), loops.size());
  LocatedRig fine(randomRig(rng, {kNone, 0, 0, 2, 3}));
  EXPECT_TRUE(fine.locate());
}

}  // namespace

namespace {

KR::TrajectorySample sampleOf(const KNP::Vector3& p, const KNP::Quat& q) {
  return {{p.x, p.y, p.z, 0}, {q.x, q.y, q.z, q.w}};
}

// World transform of sample `s` composed with delta `d` (the delta applied in s's frame).
KR::TrajectorySample applyDelta(const KR::TrajectorySample& s, const KR::TrajectorySample& d) {
  KNP::Vector3 r;
  KNP::Quat::rotateVector(asQuat(s.att), r, asVec(d.pos));
  return sampleOf(asVec(s.pos) + r, KNP::Quat::product(asQuat(s.att), asQuat(d.att)));
}

TEST(DeltaTrajectory, MotionBetweenSamplesAcrossTheLoopAndIdentity) {
  std::mt19937 rng(8);
  for (int i = 0; i < 20; ++i) {
    const KR::TrajectorySample prev = sampleOf(randomVec(rng), randomQuat(rng));
    const KR::TrajectorySample cur = sampleOf(randomVec(rng), randomQuat(rng));
    const KR::TrajectorySample start = sampleOf(randomVec(rng), randomQuat(rng));
    const KR::TrajectorySample end = sampleOf(randomVec(rng), randomQuat(rng));
    KR::TrajectorySample d;
    // Plain: prev followed by the delta is cur.
    KR::computeDeltaTrajectory(prev, cur, false, false, start, end, false, d);
    KR::TrajectorySample got = applyDelta(prev, d);
    EXPECT_TRUE(near4(got.pos, cur.pos, 1e-4f));
    EXPECT_TRUE(sameRotation(asQuat(got.att), asQuat(cur.att), 1e-5f));
    EXPECT_EQ(d.pos.w, 0.0f);
    // Looped forward: prev to the end, then the start to cur.
    KR::computeDeltaTrajectory(prev, cur, false, true, start, end, false, d);
    KR::TrajectorySample toEnd;
    KR::computeDeltaTrajectory(prev, end, false, false, start, end, false, toEnd);
    KR::TrajectorySample fromStart;
    KR::computeDeltaTrajectory(start, cur, false, false, start, end, false, fromStart);
    got = applyDelta(applyDelta(prev, toEnd), fromStart);
    const KR::TrajectorySample viaLoop = applyDelta(prev, d);
    EXPECT_TRUE(near4(viaLoop.pos, got.pos, 1e-4f));
    EXPECT_TRUE(sameRotation(asQuat(viaLoop.att), asQuat(got.att), 1e-5f));
    // Backwards: the start and end exchange roles.
    KR::TrajectorySample back, swapped;
    KR::computeDeltaTrajectory(prev, cur, false, true, start, end, true, back);
    KR::computeDeltaTrajectory(prev, cur, false, true, end, start, false, swapped);
    EXPECT_EQ(std::memcmp(&back, &swapped, sizeof(back)), 0);
    // Identity wins over everything.
    KR::computeDeltaTrajectory(prev, cur, true, true, start, end, false, d);
    EXPECT_TRUE(near4(d.pos, {0, 0, 0, 0}, 0));
    EXPECT_TRUE(near4(d.att, {0, 0, 0, 1}, 0));
  }
}

}  // namespace
