#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "strands/step.h"
#include "tests/hollin/test_bodies.h"

namespace hollin::test {
namespace {

constexpr float kTol = 1e-5f;
constexpr u32 kRecord = kOptionCollisions | kOptionContacts;

// Nodes at rest at the given positions, a uniform radius, contacts recorded.
Body Nodes(const std::vector<V3>& p, float radius, u32 extra = 0) {
  Body b = BodyAt(p, kRecord | extra, 0, 0, 1u << BrindleCollisionRadiusAttribute);
  InitializeEnd(b.get());
  SetNodeUniformFloat(b.get(), BrindleCollisionRadiusAttribute, radius);
  ExpandNodeAttribute(b.get(), BrindleCollisionFlagAttribute);
  return b;
}
bool Flag(BrindleBody* b, u16 i) { return b->nodeArrays[BrindleCollisionFlagAttribute][i] != 0; }
V3 Contact(BrindleBody* b, u16 i) { return GetPos(b, i, BrindleCollisionPositionAttribute); }
void SetPrev(BrindleBody* b, u16 i, V3 p) {
  const float v[3] = {p.x, p.y, p.z};
  SetNodeVaryingFloat3(b, i, BrindlePreviousPositionAttribute, v);
}

TEST(Collision, Plane) {
  Body b = Nodes({{0, 0.2f, 0}, {1, 0.5f, 0}, {2, 3, 0}}, 0.5f);
  const float plane[4] = {0, 1, 0, 0};
  CollidePlane(b.get(), plane);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{0, 0.5f, 0}, kTol));
  EXPECT_THAT(Contact(b.get(), 0), NearV3(V3{0, 0, 0}, kTol));
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{1, 0.5f, 0}, 0.0f));  // resting on it: recorded, not moved
  EXPECT_TRUE(Flag(b.get(), 1));
  EXPECT_FALSE(Flag(b.get(), 2));
}

TEST(Collision, Sphere) {
  Body b = Nodes({{0.6f, 0.8f, 0}, {1.5f, 0, 0}, {0, 0, 3}}, 0.5f);
  const float sphere[4] = {0, 0, 0, 1};
  CollideSphere(b.get(), sphere);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{0.9f, 1.2f, 0}, kTol));
  EXPECT_THAT(Contact(b.get(), 0), NearV3(V3{0.3f, 0.4f, 0}, kTol));
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{1.5f, 0, 0}, 0.0f));  // at R + r: recorded, not moved
  EXPECT_TRUE(Flag(b.get(), 1));
  EXPECT_FALSE(Flag(b.get(), 2));
}

TEST(Collision, SphereAtItsCentreLeavesFinite) {
  Body b = Nodes({{2, 2, 2}}, 0.0f);
  const float sphere[4] = {2, 2, 2, 1};
  CollideSphere(b.get(), sphere);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{2, 3, 2}, kTol));
}

TEST(Collision, SweptSphereStopsAPathThatCrosses) {
  Body b = Nodes({{3, 0, 0}, {3, 0.5f, 0}, {0.5f, 0, 0}}, 0.0f, kOptionSwept);
  SetPrev(b.get(), 0, {-3, 0, 0});
  SetPrev(b.get(), 1, {-3, 0.5f, 0});
  const float sphere[4] = {0, 0, 0, 1};
  CollideSphereSwept(b.get(), sphere);
  // Straight through the centre: t = 1/3, H = (-1, 0, 0), projected onto the tangent plane there.
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{-1, 0, 0}, kTol));
  EXPECT_THAT(Contact(b.get(), 0), NearV3(V3{-1, 0, 0}, kTol));
  // Off centre: the end lies on the tangent plane at the entry point, the tangential part kept.
  const V3 H = Contact(b.get(), 1);
  EXPECT_NEAR(Length(H), 1.0f, kTol);
  EXPECT_NEAR(H.y, 0.5f, kTol);
  EXPECT_NEAR(Dot(GetPos(b.get(), 1) - H, H), 0.0f, 1e-4f);
  EXPECT_NEAR(GetPos(b.get(), 1).y, 0.5f + H.y * (1.0f - Dot(H, V3{3, 0.5f, 0})), 1e-4f);
  EXPECT_NEAR(H.x, -std::sqrt(0.75f), kTol);
  // Did not move and lies inside: pushed out radially.
  EXPECT_THAT(GetPos(b.get(), 2), NearV3(V3{1, 0, 0}, kTol));
}

TEST(Collision, Capsule) {
  Body b = Nodes({{0.5f, 0, 1}, {0, 0, 2.6f}, {2, 0, 1}}, 0.25f);
  const float capsule[8] = {0, 0, 0, 0.5f, 0, 0, 2, 0};
  CollideCapsule(b.get(), capsule);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{0.75f, 0, 1}, kTol));
  EXPECT_THAT(Contact(b.get(), 0), NearV3(V3{0.5f, 0, 1}, kTol));
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{0, 0, 2.75f}, kTol));
  EXPECT_FALSE(Flag(b.get(), 2));

  Body s = Nodes({{0.3f, 0, 0}}, 0.0f);
  const float point[8] = {0, 0, 0, 0.75f, 0, 0, 0, 0};  // D = 0: a sphere at A
  CollideCapsule(s.get(), point);
  EXPECT_THAT(GetPos(s.get(), 0), NearV3(V3{0.75f, 0, 0}, kTol));
}

TEST(Collision, SweptCapsuleSideAndEnd) {
  Body b = Nodes({{3, 0, 0}, {0, 0, -5}, {0.5f, 0, 0}}, 0.0f, kOptionSwept);
  SetPrev(b.get(), 0, {-3, 0, 0});
  SetPrev(b.get(), 1, {0, 0, 5});
  const float capsule[8] = {0, 0, -1, 1, 0, 0, 2, 0};
  CollideCapsuleSwept(b.get(), capsule);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{-1, 0, 0}, kTol));   // side, t = 1/3
  EXPECT_THAT(Contact(b.get(), 0), NearV3(V3{-1, 0, 0}, kTol));
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{0, 0, 2}, kTol));    // the end A + D is met first
  EXPECT_THAT(GetPos(b.get(), 2), NearV3(V3{1, 0, 0}, kTol));    // still: plain test
}

TEST(Collision, BoxInsideLeavesThroughTheNearestFace) {
  Body b = Nodes({{0.9f, 0, 0}, {0, 0, 0}}, 0.1f);
  const float box[12] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0};
  CollideObb(b.get(), box);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{1.1f, 0, 0}, kTol));
  EXPECT_THAT(Contact(b.get(), 0), NearV3(V3{1, 0, 0}, kTol));
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{1.1f, 0, 0}, kTol));  // centre: x face is the least deep

  Body tie = Nodes({{0.5f, 0.5f, 0}}, 0.0f);
  const float square[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0};
  CollideObb(tie.get(), square);
  EXPECT_THAT(GetPos(tie.get(), 0), NearV3(V3{1, 0.5f, 0}, kTol));  // x wins over y
}

TEST(Collision, BoxOutsideNearFaceAndCorner) {
  Body b = Nodes({{1.2f, 0, 0}, {1.4f, 1.4f, 0}, {3, 0, 0}}, 0.5f);
  const float box[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  CollideObb(b.get(), box);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{1.5f, 0, 0}, kTol));
  EXPECT_THAT(Contact(b.get(), 0), NearV3(V3{1, 0, 0}, kTol));
  // Inside the grown box, but farther than r from the corner: recorded, not moved.
  EXPECT_THAT(GetPos(b.get(), 1), NearV3(V3{1.4f, 1.4f, 0}, 0.0f));
  EXPECT_TRUE(Flag(b.get(), 1));
  EXPECT_THAT(Contact(b.get(), 1), NearV3(V3{1, 1, 0}, kTol));
  EXPECT_FALSE(Flag(b.get(), 2));
}

TEST(Collision, RotatedBox) {
  Env e = NewEnv();
  const float box[10] = {0, 0, 0, 0, 0, 0.7071068f, 0.7071068f, 1, 2, 3};
  SetObbs(e.get(), box, 1);
  Body b = Nodes({{0, 0.9f, 0}}, 0.1f);
  CollideObb(b.get(), e->obbs);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{0, 1.1f, 0}, kTol));
}

TEST(Collision, PerNodeRadius) {
  Body b = Nodes({{0, 0.2f, 0}, {1, 0.2f, 0}}, 0.0f);
  const float radii[2] = {0.5f, 0.1f};
  SetAllNodesVaryingFloat(b.get(), BrindleCollisionRadiusAttribute, radii);
  const float plane[4] = {0, 1, 0, 0};
  CollidePlane(b.get(), plane);
  EXPECT_NEAR(GetPos(b.get(), 0).y, 0.5f, kTol);
  EXPECT_NEAR(GetPos(b.get(), 1).y, 0.2f, 0.0f);
}

TEST(Collision, LaterCollidersSeeEarlierPushes) {
  Env e = NewEnv();
  const float spheres[8] = {0, 0, 0, 1, 0, 2, 0, 1};  // the second sits on top of the first
  SetSpheres(e.get(), spheres, 2);
  Body b = Nodes({{0, 0.5f, 0}}, 0.0f);
  BrindleEnvironment* list[1] = {e.get()};
  CollideEnvironments(b.get(), MakeStep(0.016f, list, 1));
  // Out of the first to y = 1, which is on the second's surface (not inside): stays.
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{0, 1, 0}, kTol));
}

}  // namespace
}  // namespace hollin::test

namespace hollin::test {
namespace {

// The four-node passes and the one-by-one pass give the same bits: 11 nodes in one body (two
// groups of four and three single nodes) against the same nodes one per body.
TEST(Collision, FourWideMatchesOneByOne) {
  std::vector<V3> p;
  u32 seed = 7;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24) * 2.4f - 1.2f;
  };
  for (int i = 0; i < 11; ++i) p.push_back({next(), next(), next()});
  p[5] = {0.1f, 0.2f, -0.3f};  // exactly at the sphere's centre
  const float plane[4] = {0.6f, 0.8f, 0, 0.1f}, sphere[4] = {0.1f, 0.2f, -0.3f, 0.7f};
  const float capsule[8] = {-0.5f, 0, 0, 0.4f, 1.0f, 0.2f, 0.1f, 0}, point[8] = {0, 0, 0, 0.6f, 0, 0, 0, 0};
  const float box[12] = {0.3f, 0.4f, 0, 0.1f, -0.4f, 0.3f, 0, 0, 0, 0, 0.6f, 0.05f};
  using Test = void (*)(BrindleBody*, const float*);
  const struct {
    Test test;
    const float* collider;
  } cases[] = {{CollidePlane, plane}, {CollideSphere, sphere}, {CollideCapsule, capsule}, {CollideCapsule, point},
               {CollideObb, box}};
  for (float radius : {0.0f, 0.15f}) {
    for (const auto& c : cases) {
      Body all = Nodes(p, radius);
      c.test(all.get(), c.collider);
      for (u16 i = 0; i < p.size(); ++i) {
        Body one = Nodes({p[i]}, radius);
        c.test(one.get(), c.collider);
        const V3 a = GetPos(all.get(), i), b = GetPos(one.get(), 0);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
      }
    }
  }
}

}  // namespace
}  // namespace hollin::test
