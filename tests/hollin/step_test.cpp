/*
 * Steps small strand bodies through SimulateStep and compares positions, orientations, contact
 * flags and the clock with values worked out by hand. A test builds a body, finishes it with
 * InitializeEnd, may then overwrite current or previous positions, and calls the Step helper.
 * Velocity is implicit: it is the current position minus the previous one, so a test gives a node
 * motion, or stops it, by writing the previous position. The step-order tests choose layouts whose
 * end position depends on which constraint acted last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "strands/noise.h"
#include "strands/step.h"
#include "strands/strand_log.h"
#include "tests/hollin/test_bodies.h"

namespace hollin::test {
namespace {

constexpr float kTol = 1e-5f;

// Copies the environment pointers into a vector because MakeStep takes a pointer and a count; the
// vector lives until SimulateStep has returned. With no third argument the body is stepped with a
// count of 0.
void Step(BrindleBody* b, float dt, std::initializer_list<BrindleEnvironment*> envs = {}) {
  std::vector<BrindleEnvironment*> list(envs);
  SimulateStep(b, MakeStep(dt, list.data(), list.size()));
}

// Noise stays off: the scale is 1 on each axis, but the amplitude, the fifth argument of
// SetParameters, is 0.
void SetGravity(BrindleEnvironment* e, V3 g, float damping = 5.0f) {
  const float gv[4] = {g.x, g.y, g.z, 0}, scale[4] = {1, 1, 1, 1};
  SetParameters(e, gv, scale, 1, 0, 0, damping, 6.2831855f);
}

TEST(Integration, WithoutEnvironmentsVerletWithDefaultDamping) {
  Body b = BodyAt({{1, 0, 0}}, 0);
  InitializeEnd(b.get());
  SetNodeVaryingFloat3(b.get(), 0, BrindlePreviousPositionAttribute, std::array<float, 3>{0, 0, 0}.data());
  // The displacement carried in is 1 - 0 = 1. Damping keeps exp(-0.1 / 5), about 0.9802, so x ends
  // near 1.9802 and the old x of 1 becomes the previous position.
  Step(b.get(), 0.1f);
  EXPECT_FLOAT_EQ(GetPos(b.get(), 0).x, 1.0f + std::exp(-0.1f / 5.0f));
  EXPECT_FLOAT_EQ(GetPos(b.get(), 0, BrindlePreviousPositionAttribute).x, 1.0f);
}

TEST(Integration, GravitiesAddAndDampingsAverage) {
  Env e1 = NewEnv(), e2 = NewEnv();
  SetGravity(e1.get(), {0, -9.81f, 0}, 5.0f);
  SetGravity(e2.get(), {0, -9.81f, 0}, 1.0f);
  Body b = BodyAt({{0, 0, 0}}, 0);
  InitializeEnd(b.get());
  const float dt = 0.02f;
  Step(b.get(), dt, {e1.get(), e2.get()});
  // The two gravities sum to -19.62, and times 0.0004 that gives -0.007848. The first step starts
  // at rest, so damping has nothing to act on yet.
  const float y1 = -19.62f * (dt * dt);
  EXPECT_FLOAT_EQ(GetPos(b.get(), 0).y, y1);
  Step(b.get(), dt, {e1.get(), e2.get()});
  // The dampings 5 and 1 average to 3. The second step adds another y1 of gravity and the first
  // displacement times exp(-0.02 / 3), about 0.9934, ending near -0.02349.
  EXPECT_FLOAT_EQ(GetPos(b.get(), 0).y, (y1 + y1) + y1 * std::exp(-dt / 3.0f));
}

TEST(Integration, RestStaysAtRestAndZeroStepRepeatsTheLastMove) {
  Body b = BodyAt({{1, 2, 3}}, kOptionOrientations);
  InitializeEnd(b.get());
  for (int i = 0; i < 5; ++i) Step(b.get(), 0.016f);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{1, 2, 3}, 0.0f));
  float q[4];
  GetNodeVaryingUnitQuaternion(b.get(), 0, BrindleOrientationAttribute, q);
  EXPECT_EQ(q[3], 1.0f);

  // Previous z is 2 and current z is 3, so the last move was +1. At dt = 0 the damping factor is
  // exp(0) = 1 and the whole move repeats, giving z = 4.
  SetNodeVaryingFloat3(b.get(), 0, BrindlePreviousPositionAttribute, std::array<float, 3>{1, 2, 2}.data());
  Step(b.get(), 0.0f);
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{1, 2, 4}, kTol));
}

TEST(Integration, SimulationTimeIsTheFloatSum) {
  Body b = BodyAt({{0, 0, 0}}, 0);
  InitializeEnd(b.get());
  for (int i = 0; i < 3; ++i) Step(b.get(), 0.02f);
  // The sum is written in the order the steps add it, because float addition is not associative
  // and 3 * 0.02f may round differently.
  EXPECT_EQ(b->SimulationTime, (0.02f + 0.02f) + 0.02f);
}

TEST(Integration, NoiseForceFollowsTheField) {
  Env e = NewEnv();
  const float g[4] = {0, 0, 0, 0}, scale[4] = {1, 2, 3, 0};
  SetParameters(e.get(), g, scale, 0.5f, 4.0f, 0.25f, 5.0f, 6.2831855f);
  std::vector<V3> p;
  for (int i = 0; i < 6; ++i) p.push_back({0.37f * i, 1.1f - 0.2f * i, 0.5f * i});  // four plus two
  Body b = BodyAt(p, 0);
  InitializeEnd(b.get());
  b->SimulationTime = 2.0f;
  // The field is sampled at the time before the step, so the shift is 0.25 * 2 = 0.5. The nodes
  // start at rest without gravity, so noise alone moves them, by the gradient times the axis scale
  // times k = 4 * 0.0025 = 0.01.
  const float dt = 0.05f, k = 4.0f * (dt * dt), shift = 0.25f * 2.0f;
  Step(b.get(), dt, {e.get()});
  for (u16 i = 0; i < p.size(); ++i) {
    float n[3];
    NoiseGradient1(p[i].x * 0.5f + shift, p[i].y * 0.5f + shift, p[i].z * 0.5f + shift, n);
    EXPECT_THAT(GetPos(b.get(), i), NearV3(p[i] + V3{n[0] * 1 * k, n[1] * 2 * k, n[2] * 3 * k}, 1e-6f)) << i;
  }
  // Amplitude 0 (or NaN) adds no noise.
  SetParameters(e.get(), g, scale, 0.5f, NAN, 0.25f, 5.0f, 6.2831855f);
  // A fresh body is needed, since the first one now carries a displacement that would move it even
  // without noise.
  Body still = BodyAt(p, 0);
  InitializeEnd(still.get());
  Step(still.get(), dt, {e.get()});
  EXPECT_THAT(GetPos(still.get(), 3), NearV3(p[3], 0.0f));
}

TEST(Attachments, PinnedNodeIgnoresGravity) {
  Env e = NewEnv();
  SetGravity(e.get(), {0, -9.81f, 0});
  Body b = Chain(4, 0.5f, kOptionAttachments);
  AddAttachment(b.get(), 0);
  InitializeEnd(b.get());
  for (int i = 0; i < 50; ++i) Step(b.get(), 0.016f, {e.get()});
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{0, 0, 0}, 0.0f));
  // Node 3 starts at y = -1.5, the unstretched length of three links. Ending strictly lower shows
  // that gravity did act while node 0 held its place.
  EXPECT_LT(GetPos(b.get(), 3).y, -1.5f);

  // With target positions present, an attachment holds its node at the target and not at its
  // starting place: node 1 starts at y = -0.5 and ends exactly at the unwritten target, the
  // origin.
  Body t = Chain(2, 0.5f, kOptionAttachments | kOptionTargetPositions);
  AddAttachment(t.get(), 1);
  InitializeEnd(t.get());
  Step(t.get(), 0.016f, {e.get()});
  EXPECT_THAT(GetPos(t.get(), 1), NearV3(V3{0, 0, 0}, 0.0f));  // the default target
}

// Collisions come after the target pull: a node pulled fully onto a target inside a sphere ends
// on the sphere's surface. Were the pull last, it would end inside, on its target.
TEST(StepOrder, CollisionsAfterTargetPull) {
  Env e = NewEnv();
  const float sphere[4] = {0, 0, 0, 1};
  SetSpheres(e.get(), sphere, 1);
  Body b = BodyAt({{3, 0, 0}}, kOptionTargetPositions | kOptionCollisions);
  InitializeEnd(b.get());
  const float target[3] = {0.5f, 0, 0};
  SetNodeVaryingFloat3(b.get(), 0, BrindleTargetPositionAttribute, target);
  // Restitution 1 carries the node all the way from x = 3 to 0.5, inside the unit sphere. The
  // contact then pushes it out along +x to 1.
  SetNodeUniformFloat(b.get(), BrindleTargetPositionRestitutionAttribute, 1.0f);
  Step(b.get(), 0.016f, {e.get()});
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{1, 0, 0}, kTol));
}

// Attachments act last: a pinned node inside a collider stays where it is pinned, and links
// pull on it only until the attachment puts it back.
TEST(StepOrder, AttachmentsAfterCollisionsAndLinks) {
  Env e = NewEnv();
  const float sphere[4] = {0, 0, 0, 1};
  SetSpheres(e.get(), sphere, 1);
  Body b = BodyAt({{0.5f, 0, 0}, {2, 0, 0}}, kOptionAttachments | kOptionCollisions | kOptionLinks, 1, 1);
  AddLink(b.get(), 0, 1);
  AddAttachment(b.get(), 0);
  InitializeEnd(b.get());
  // The link's rest length is 1.5, from 0.5 to 2, and moving the node afterwards stretches it to
  // 2.5. The previous position is moved along too, so no velocity joins the correction.
  SetPos(b.get(), 1, {3, 0, 0});
  SetNodeVaryingFloat3(b.get(), 1, BrindlePreviousPositionAttribute, std::array<float, 3>{3, 0, 0}.data());
  Step(b.get(), 0.016f, {e.get()});
  EXPECT_THAT(GetPos(b.get(), 0), NearV3(V3{0.5f, 0, 0}, 0.0f));
  // The free node took its half of 0.9 x the length error of 1.0, and nothing more.
  EXPECT_NEAR(GetPos(b.get(), 1).x, 2.55f, 1e-4f);
}

TEST(StepOrder, ContactFlagsAreClearedEachStepOnlyWhenRecording) {
  Env e = NewEnv();
  const float sphere[4] = {0, 0, 0, 1};
  SetSpheres(e.get(), sphere, 1);
  Body b = BodyAt({{0.5f, 0, 0}}, kOptionCollisions | kOptionContacts);
  InitializeEnd(b.get());
  Step(b.get(), 0.016f, {e.get()});
  EXPECT_EQ(b->nodeArrays[BrindleCollisionFlagAttribute][0], 1);
  // The sphere now spans x from 9 to 11, far from the node at 1, so a flag still set after the
  // next step could only be left over from the last one.
  const float sphereFar[4] = {10, 0, 0, 1};
  SetSpheres(e.get(), sphereFar, 1);
  SetPos(b.get(), 0, {1, 0, 0});
  SetNodeVaryingFloat3(b.get(), 0, BrindlePreviousPositionAttribute, std::array<float, 3>{1, 0, 0}.data());
  Step(b.get(), 0.016f, {e.get()});
  EXPECT_EQ(b->nodeArrays[BrindleCollisionFlagAttribute][0], 0);

  // This body gets the flag array through the node flags, without kOptionContacts. The sphere is
  // still the far one, so a 1 found after the step is the value written by hand and not a new
  // contact.
  Body keep = BodyAt({{0.5f, 0, 0}}, kOptionCollisions, 0, 0, 1u << BrindleCollisionFlagAttribute);
  InitializeEnd(keep.get());
  const u8 one = 1;
  SetNodeVaryingFloat3(keep.get(), 0, BrindleCollisionFlagAttribute, reinterpret_cast<const float*>(&one));
  Step(keep.get(), 0.016f, {e.get()});
  EXPECT_EQ(keep->nodeArrays[BrindleCollisionFlagAttribute][0], 1);
}

TEST(Orientations, IntegrationKeepsTurning) {
  Body b = BodyAt({{0, 0, 0}}, kOptionOrientations);
  InitializeEnd(b.get());
  const float s = std::sin(0.05f), c = std::cos(0.05f);
  const float q[4] = {0, 0, s, c};  // turned by 0.1 rad since the previous step
  SetNodeVaryingUnitQuaternion(b.get(), 0, BrindleOrientationAttribute, q);
  const float dt = 0.1f;
  Step(b.get(), dt);
  // r = q (previous is identity); L = (0, 0, acos(c)) since |r| = 1; u = q + k L, normalised.
  const float k = (dt * 0.5f) * std::exp((-1.0f / 6.2831855f) * dt);
  // With k near 0.0492 and acos(c) = 0.05, uz grows from about 0.04998 to 0.05244. Dividing by n,
  // about 1.0001, gives the expected z.
  const float ux = 0, uz = s + k * std::acos(c), uw = c;
  const float n = std::sqrt(ux * ux + uz * uz + uw * uw);
  float out[4];
  GetNodeVaryingUnitQuaternion(b.get(), 0, BrindleOrientationAttribute, out);
  EXPECT_NEAR(out[2], uz / n, 1e-6f);
  // The step moves the old current orientation into the previous one, so its z must be s.
  GetNodeVaryingUnitQuaternion(b.get(), 0, BrindlePreviousOrientationAttribute, out);
  EXPECT_NEAR(out[2], s, 1e-7f);
}

TEST(Stability, LongChainStaysFiniteAndBounded) {
  Env e = NewEnv();
  SetGravity(e.get(), {0, -9.81f, 0}, 2.0f);
  const float sphere[4] = {0.3f, -3, 0, 1}, capsule[7] = {-2, -5, -1, 0, 0, 2, 0.5f};
  SetSpheres(e.get(), sphere, 1);
  SetCapsules(e.get(), capsule, 1);
  const u16 n = 64;
  std::vector<V3> p;
  for (u16 i = 0; i < n; ++i) p.push_back({0.1f * i, 0, 0});
  Body b = BodyAt(p, kOptionAttachments | kOptionLinks | kOptionCollisions | kOptionLongRange, n, 1);
  for (u16 i = 0; i + 1 < n; ++i) AddLink(b.get(), i, u16(i + 1));
  AddAttachment(b.get(), 0);
  InitializeEnd(b.get());
  // Each limit allows 5% over the straight distance to node 0: the last node may reach 6.3 * 1.05
  // = 6.615, within the bound of 7.04 asserted below.
  for (u16 i = 1; i < n; ++i) SetNodeLongRangeAttachment(b.get(), i, 0, 0.1f * i * 1.05f);
  SetNodeUniformFloat(b.get(), BrindleCollisionRadiusAttribute, 0.02f);
  const float dt = 1.0f / 60;
  float maxEnergy = 0;
  for (int s = 0; s < 10000; ++s) {
    Step(b.get(), dt, {e.get()});
    if (s % 100 != 99) continue;
    float energy = 0;
    for (u16 i = 0; i < n; ++i) {
      const V3 x = GetPos(b.get(), i), v = (x - GetPos(b.get(), i, BrindlePreviousPositionAttribute)) * (1.0f / dt);
      ASSERT_TRUE(std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z)) << s;
      ASSERT_LE(Length(x), 0.1f * n * 1.1f) << s;
      // Energy per unit mass, with height measured from y = -10. Nodes stay within 7.04 of the
      // origin, so the potential term remains positive.
      energy += 0.5f * Dot(v, v) + 9.81f * (x.y + 10);
    }
    maxEnergy = std::max(maxEnergy, energy);
  }
  // The chain starts horizontal: its energy never exceeds what it started with (damped).
  const float start = n * 9.81f * 10;
  EXPECT_LE(maxEnergy, start * 1.01f);
  EXPECT_NE(GetPos(b.get(), n - 1).y, 0.0f);
}

}  // namespace
}  // namespace hollin::test

#include <xmmintrin.h>

namespace hollin::test {
namespace {

TEST(Integration, CallersFloatModeIsRestored) {
  Body b = Chain(5, 0.1f, 0);
  InitializeEnd(b.get());
  const unsigned before = _mm_getcsr();
  Step(b.get(), 0.016f);
  // The comparison covers the whole SSE control and status register: rounding and denormal modes,
  // exception masks and also the sticky exception flags.
  EXPECT_EQ(_mm_getcsr(), before);
}

}  // namespace
}  // namespace hollin::test

namespace hollin::test {
namespace {

// A global, because the log sink is a plain function pointer that can carry no state.
// CaptureStepLog copies the text, so the entries do not depend on the caller's buffer.
std::vector<std::string> g_stepLog;
void CaptureStepLog(const char* line) { g_stepLog.emplace_back(line); }

TEST(TimeStep, NonFiniteOrAbsurdStepsAreRefusedAndLeaveTheBodyUnchanged) {
  Env e = NewEnv();
  SetGravity(e.get(), {0, -9.81f, 0});
  Body b = Chain(9, 0.1f, kOptionAttachments | kOptionLinks | kOptionOrientations | kOptionCollisions);
  AddAttachment(b.get(), 0);
  InitializeEnd(b.get());
  // These steps give the chain velocity, so a refused step that still moved it would show up in
  // the byte comparison.
  for (int i = 0; i < 3; ++i) Step(b.get(), 0.02f, {e.get()});

  const float inf = std::numeric_limits<float>::infinity();
  // The last two values are the floats just beyond the bound on either side. Together with the
  // second loop, which accepts kMaxTimeStep itself, they show that the bound is inclusive.
  const float refused[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f,
                           std::nextafter(kMaxTimeStep, 2.0f), -std::nextafter(kMaxTimeStep, 2.0f)};
  for (const float dt : refused) {
    // Copies the body's whole memory block, so a change to any array in it is caught and not just
    // one to positions.
    const std::vector<u8> before(static_cast<const u8*>(b->block), static_cast<const u8*>(b->block) + b->blockSize);
    const float time = b->SimulationTime;
    g_stepLog.clear();
    SetLogSink(CaptureStepLog);
    Step(b.get(), dt, {e.get()});
    SetLogSink(nullptr);
    EXPECT_EQ(g_stepLog.size(), 1u) << dt;
    EXPECT_EQ(std::memcmp(before.data(), b->block, before.size()), 0) << dt;
    // Compares the bits of the clock, which would also catch a change that == treats as equal,
    // such as 0 to -0.
    EXPECT_EQ(std::memcmp(&time, &b->SimulationTime, sizeof time), 0) << dt;
  }

  // Within the bound, zero and negative steps included, the body is stepped without a word.
  for (const float dt : {kMaxTimeStep, -kMaxTimeStep, 0.0f, -0.02f, 0.02f}) {
    const float time = b->SimulationTime;
    const V3 before = GetPos(b.get(), 4);
    g_stepLog.clear();
    SetLogSink(CaptureStepLog);
    Step(b.get(), dt, {e.get()});
    SetLogSink(nullptr);
    EXPECT_TRUE(g_stepLog.empty()) << dt;
    EXPECT_EQ(b->SimulationTime, time + dt) << dt;
    const V3 after = GetPos(b.get(), 4);
    EXPECT_TRUE(std::isfinite(after.x) && std::isfinite(after.y) && std::isfinite(after.z)) << dt;
    EXPECT_NE(after.y, before.y) << dt;  // still moving under gravity and its last displacement
  }
}

}  // namespace
}  // namespace hollin::test
