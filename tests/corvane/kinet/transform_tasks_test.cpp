// The core transform tasks run through their parameters: bind pose, network markers, the physics
// merge, the dead-blend cache, output smoothing and joint information.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krJointInfo.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tests/corvane/kinet/task_harness.h"

namespace {

using namespace KR;
using kinettest::PoseHarness;
using kinettest::TaskHarness;
namespace ak = assetkit::network;

constexpr f32 kTol = 1e-5f;

// A chain rig of five bones whose bind pose is channel i at (10 + i, 0, 0), rotated about z.
ak::RigDesc bindPoseRig(u32 n = 5, u32 smoothingLimit = 0) {
  ak::RigDesc r;
  r.smoothingLimit = smoothingLimit;
  r.bindPose.numChannels = n;
  for (u32 i = 0; i < n; ++i) {
    r.parents.push_back(i == 0 ? 0xFFFFFFFFu : i - 1);
    // Bind positions start at x = 10 while the harness poses put channel i at x = i, so a test can
    // tell from x alone where a channel came from.
    r.bindPose.positions.push_back({10.0f + f32(i), 0, 0, 0});
    // Half angles: channel i is turned by 0.2 x i radians.
    r.bindPose.attitudes.push_back({0, 0, std::sin(0.1f * f32(i)), std::cos(0.1f * f32(i))});
    r.bindPose.usedChannels.push_back(i);
  }
  r.bindPose.full = true;
  return r;
}

// Builds the attribute in one harness block, the header first and the values from byte 32, with
// m_values pointing into the same block. The number of values is free, so a mask may be shorter
// than the channel count, as the merge test needs.
void boolArray(TaskHarness& h, u32 index, std::vector<u8> values) {
  const u64 size = AttribDataBoolArray::getMemoryRequirements(u32(values.size())).size;
  auto* a = reinterpret_cast<AttribDataBoolArray*>(h.block(size));
  a->setRefCountAndType(0, ATTRIB_TYPE_BOOL_ARRAY);
  a->m_numValues = u32(values.size());
  a->m_values = reinterpret_cast<u8*>(a) + 32;
  for (size_t i = 0; i < values.size(); ++i) a->m_values[i] = values[i];
  h.input(index, a, size);
}
void floatArray(TaskHarness& h, u32 index, std::vector<f32> values) {
  const u64 size = AttribDataFloatArray::getMemoryRequirements(u32(values.size())).size;
  auto* a = reinterpret_cast<AttribDataFloatArray*>(h.block(size));
  a->setRefCountAndType(0, ATTRIB_TYPE_FLOAT_ARRAY);
  a->m_numValues = u32(values.size());
  a->m_values = reinterpret_cast<f32*>(reinterpret_cast<u8*>(a) + 32);
  for (size_t i = 0; i < values.size(); ++i) a->m_values[i] = values[i];
  h.input(index, a, size);
}

// --- bind pose ---

TEST(CoreTransformTasks, ApplyBindPoseFillsOnlyTheUnusedChannels) {
  for (TaskFn fn : {TaskApplyBindPoseTransforms, TaskApplyBindPoseTrajectoryDeltaAndTransforms}) {
    using S = TaskSlots::ApplyBindPose;
    PoseHarness ph(S::Count);
    ph.useRig(bindPoseRig());
    ph.pose(S::In, 5, {1, 3});
    ph.rigInput(S::Rig);
    ph.bufferOut(S::Out, 5);
    ph.h.run(fn);
    ASSERT_TRUE(ph.h.created(S::Out));
    TransformBuffer* b = ph.out(S::Out);
    EXPECT_TRUE(b->isFull());
    for (u32 i = 0; i < 5; ++i) {
      EXPECT_TRUE(b->getUsedFlags()->isBitSet(i));
      const bool filled = i == 1 || i == 3;
      // Channel 1 reads 11 and channel 3 reads 13 from the bind pose; 0, 2 and 4 keep their own x.
      EXPECT_EQ(b->getPosQuatChannelPos(i)->x, filled ? 10.0f + f32(i) : f32(i)) << i;
      EXPECT_NEAR(b->getPosQuatChannelQuat(i)->z, filled ? std::sin(0.1f * f32(i)) : 0.0f, kTol) << i;
    }
  }
}

// --- network markers and the physics merge ---

TEST(CoreTransformTasks, NetworkMarkersAreTrue) {
  // The three tasks are given no input, only an output, and each must create it with the value 1.
  for (TaskFn fn : {TaskNetworkUpdateCharacterController, TaskNetworkUpdatePhysics, TaskNetworkUpdateRoot}) {
    TaskHarness h(1);
    h.output(0, ATTRIB_TYPE_BOOL, 32);
    h.run(fn);
    ASSERT_TRUE(h.created(0));
    EXPECT_EQ(h.out<AttribDataBool>(0)->m_value, 1);
  }
}

TEST(CoreTransformTasks, PhysicsMergeTakesMaskedUsedChannelsLaterPairsWinning) {
  using S = TaskSlots::MergePhysicsRig;
  // Six parameters: the rig, the output and two pairs, a buffer with its mask at 2 and 3 and
  // another at 4 and 5.
  PoseHarness ph(6);
  ph.useRig(bindPoseRig());
  ph.rigInput(S::Rig);
  ph.bufferOut(S::Out, 5);
  // First pair: channels 0 to 3 used; mask takes 0, 1 and 3 (channel 2 masked out).
  ph.pose(2, 5, {4});
  // The mask admits channel 4, but the buffer marks it unused: a channel is taken only when both
  // agree.
  boolArray(ph.h, 3, {1, 1, 0, 1, 1});
  // Second pair: only channel 1 used, a short mask (two bytes): its channel 3 byte is missing.
  TransformBuffer* second = ph.pose(4, 5, {0, 2, 3, 4});
  // Both pairs offer channel 1; 77 instead of the usual 1 shows which of them was written last.
  second->getPosQuatChannelPos(1)->x = 77.0f;
  boolArray(ph.h, 5, {1, 1});
  ph.h.run(TaskNetworkMergePhysicsRigTransformBuffers);
  ASSERT_TRUE(ph.h.created(S::Out));
  TransformBuffer* b = ph.out(S::Out);
  const bool used[5] = {true, true, false, true, false};
  // Channels 0 and 3 come from the first pair and 1 from the second. Channels 2 and 4 were taken
  // from neither, so they hold the bind positions 12 and 14 with their used flags clear.
  const f32 x[5] = {0.0f, 77.0f, 12.0f, 3.0f, 14.0f};
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(b->getUsedFlags()->isBitSet(i), used[i]) << i;
    EXPECT_EQ(b->getPosQuatChannelPos(i)->x, x[i]) << i;
  }
  EXPECT_FALSE(b->isFull());
}

// --- dead-blend cache ---

TEST(CoreTransformTasks, DeadBlendCacheCopiesForTheNextFrame) {
  using S = TaskSlots::DeadBlendCacheState;
  // Which buffer T-2 copies: parameter 4, else 3, else 0.
  struct Case {
    bool withA, withB;
    f32 expectedX;
  };
  // Channel 1 carries 200 in B, 100 in A and 1 in the current pose, so each row names its source:
  // B before A before the current pose.
  for (const Case& c : {Case{true, true, 200.0f}, Case{true, false, 100.0f}, Case{false, false, 1.0f}}) {
    PoseHarness ph(S::Count);
    // Channel 2 is left unused so that the checks below can see whether the copy keeps the used
    // flags and the full flag.
    TransformBuffer* now = ph.pose(S::Transforms, 3, {2});
    if (c.withA) ph.pose(S::TransformsA, 3)->getPosQuatChannelPos(1)->x = 100.0f;
    if (c.withB) ph.pose(S::TransformsB, 3)->getPosQuatChannelPos(1)->x = 200.0f;
    auto* delta = reinterpret_cast<AttribDataTrajectoryDeltaTransform*>(ph.h.block(64));
    delta->setRefCountAndType(0, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    delta->m_deltaAtt = {0, 0.6f, 0, 0.8f};
    delta->m_deltaPos = {1, 2, 3, 0};
    delta->m_filteredOut = 1;
    ph.h.input(S::TrajectoryDelta, delta, 64);
    ph.h.updateTime(S::UpdateTime, 0.25f, true, true);
    ph.bufferOut(S::OutTransformsTMinusTwo, 3);
    ph.bufferOut(S::OutTransformsTMinusOne, 3);
    ph.h.output(S::OutTrajectoryDeltaTMinusOne, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, 64);
    ph.h.output(S::OutUpdateTimeTMinusOne, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, 32);
    ph.h.run(TaskDeadBlendCacheState);
    // Relies on the output slots having consecutive numbers, from the first to the last named
    // here.
    for (u32 out = S::OutTransformsTMinusTwo; out <= S::OutUpdateTimeTMinusOne; ++out) ASSERT_TRUE(ph.h.created(out));
    EXPECT_EQ(ph.out(S::OutTransformsTMinusTwo)->getPosQuatChannelPos(1)->x, c.expectedX);
    TransformBuffer* previous = ph.out(S::OutTransformsTMinusOne);
    EXPECT_EQ(previous->getPosQuatChannelPos(1)->x, now->getPosQuatChannelPos(1)->x);
    EXPECT_FALSE(previous->getUsedFlags()->isBitSet(2));
    EXPECT_FALSE(previous->isFull());
    auto* d = ph.h.out<AttribDataTrajectoryDeltaTransform>(S::OutTrajectoryDeltaTMinusOne);
    EXPECT_EQ(d->m_deltaAtt.y, 0.6f);
    EXPECT_EQ(d->m_deltaPos.z, 3.0f);
    EXPECT_EQ(d->m_filteredOut, 1);
    auto* t = ph.h.out<AttribDataUpdatePlaybackPos>(S::OutUpdateTimeTMinusOne);
    EXPECT_EQ(t->m_value, 0.25f);
    EXPECT_EQ(t->m_isAbsolute, 1);
    EXPECT_EQ(t->m_isFraction, 1);
  }
}

// --- output smoothing ---

struct SmoothCase {
  PoseHarness ph{TaskSlots::SmoothTransforms::Count};
  using S = TaskSlots::SmoothTransforms;
  TransformBuffer* in = nullptr;
  // Sets up the rig, the input and the output only. The earlier outputs, weights, multiplier and
  // times are added by each test, so that leaving one out exercises the task without that input.
  // The default limit of 5 covers all five channels.
  explicit SmoothCase(u32 smoothingLimit = 5) {
    ph.useRig(bindPoseRig(5, smoothingLimit));
    ph.rigInput(S::Rig);
    in = ph.pose(S::In, 5);
    // A turn of 0.4 radians about y, away from the identity of the earlier outputs, so smoothing
    // has something to pull on.
    for (u32 i = 0; i < 5; ++i) *in->getPosQuatChannelQuat(i) = {0, std::sin(0.2f), 0, std::cos(0.2f)};
    ph.bufferOut(S::Out, 5);
  }
  // An earlier output: every channel at (x, x, x) with the identity orientation.
  void earlier(u32 slot, f32 x) {
    TransformBuffer* b = ph.pose(slot, 5);
    for (u32 i = 0; i < 5; ++i) *b->getPosQuatChannelPos(i) = {x, x, x, 0};
  }
  TransformBuffer* run(TaskFn fn = TaskOutputSmoothTransformsTransforms) {
    ph.h.run(fn);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(ph.h.created(S::Out));
    return ph.out(S::Out);
  }
};

TEST(CoreSmoothTasks, WeightZeroAndTimeZeroGiveTheInput) {
  using S = TaskSlots::SmoothTransforms;
  {
    // Weight 0 on every channel: the earlier outputs do not matter.
    SmoothCase c;
    c.earlier(S::Earlier1, 5.0f), c.earlier(S::Earlier2, 6.0f), c.earlier(S::Earlier3, 7.0f);
    floatArray(c.ph.h, S::Weights, {0, 0, 0, 0, 0});
    c.ph.h.updateTime(S::UpdateTime, 1.0f / 60.0f, false, false);
    TransformBuffer* out = c.run();
    for (u32 i = 0; i < 5; ++i) EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelPos(i), *c.in->getPosQuatChannelPos(i), 0));
  }
  {
    // dt 0 (absolute time without the earlier time) and no history: every earlier output is the
    // input itself.
    SmoothCase c;
    // The weights are not zero this time, so the unchanged result must come from the zero time
    // step and the absent history; it passes through the arithmetic, hence kTol.
    floatArray(c.ph.h, S::Weights, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f});
    c.ph.h.updateTime(S::UpdateTime, 0.5f, true, false);
    TransformBuffer* out = c.run(TaskOutputSmoothTransformsTrajectoryDeltaAndTransforms);
    for (u32 i = 0; i < 5; ++i) {
      EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelPos(i), *c.in->getPosQuatChannelPos(i), kTol)) << i;
      EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelQuat(i), *c.in->getPosQuatChannelQuat(i), kTol)) << i;
    }
  }
}

TEST(CoreSmoothTasks, ThirdOrderStepFromTheWeightCurve) {
  using S = TaskSlots::SmoothTransforms;
  SmoothCase c(2);  // positions of channels 0 and 1 only
  c.earlier(S::Earlier1, 1.0f), c.earlier(S::Earlier2, 1.0f), c.earlier(S::Earlier3, 1.0f);
  // s = 0.05 x 2 = 0.1 reads log10(0.1) = -1 from the curve: stiffness 53.472923.
  floatArray(c.ph.h, S::Weights, {0.05f, 0.05f, 0.05f, 0.05f, 0.0f});
  c.ph.h.f32Value(S::Multiplier, 2.0f);
  c.ph.h.updateTime(S::UpdateTime, 0.5f, true, false);
  auto* earlierTime = reinterpret_cast<AttribDataUpdatePlaybackPos*>(c.ph.h.block(32));
  earlierTime->setRefCountAndType(0, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  // The step is the difference of two absolute times: 0.5 - 0.49 = 0.01.
  earlierTime->m_value = 0.5f - 0.01f;
  earlierTime->m_isAbsolute = 1;
  c.ph.h.input(S::EarlierUpdateTime, earlierTime, 32);
  TransformBuffer* out = c.run();
  // Stiffness times time step: a is about 0.5347, and d below about 2.794.
  const f64 a = 53.472923 * 0.01;
  // d is also the sum of the numerator's factors, a^3 + (3 + 4a + 2a^2) - (3 + 2a) + 1, so an
  // input equal to its history comes out unchanged. That is why x stays at 1, while y = 2 moves
  // the output only by a^3 / d, from 1 to about 1.0547.
  const f64 d = 1 + 2 * a + 2 * a * a + a * a * a;
  // Channel 1: input x = 1, earlier outputs 1: y = 2 against 1, 1, 1.
  const f64 y = (a * a * a * 2 + (3 + 4 * a + 2 * a * a) - (3 + 2 * a) + 1) / d;
  EXPECT_NEAR(out->getPosQuatChannelPos(1)->x, 1.0f, 1e-5f);
  EXPECT_NEAR(out->getPosQuatChannelPos(1)->y, f32(y), 1e-5f);
  EXPECT_EQ(out->getPosQuatChannelPos(1)->w, 0.0f);
  // Channel 2 lies past the smoothing limit: its position is the input's, its orientation moves
  // towards the earlier identity and stays normalised.
  EXPECT_EQ(out->getPosQuatChannelPos(2)->y, 4.0f);
  const Vector4f q = *out->getPosQuatChannelQuat(2);
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
  // The y part starts at sin(0.2) and the earlier one is 0, so the smoothed value has to lie
  // strictly between.
  EXPECT_LT(q.y, std::sin(0.2f));
  EXPECT_GT(q.y, 0.0f);
  // Channel 4 has weight 0.
  EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelQuat(4), *c.in->getPosQuatChannelQuat(4), 0));
}

TEST(CoreSmoothTasks, EarlierOutputOfAnotherChannelCountGivesTheCopy) {
  using S = TaskSlots::SmoothTransforms;
  SmoothCase c;
  // Three channels against the input's five. One mismatching earlier output is enough to drop the
  // smoothing for the whole pose, and the 9s must not reach channel 0.
  TransformBuffer* shorter = c.ph.pose(S::Earlier2, 3);
  *shorter->getPosQuatChannelPos(0) = {9, 9, 9, 0};
  floatArray(c.ph.h, S::Weights, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f});
  c.ph.h.updateTime(S::UpdateTime, 0.1f, false, false);
  TransformBuffer* out = c.run();
  for (u32 i = 0; i < 5; ++i) EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelPos(i), *c.in->getPosQuatChannelPos(i), 0));
}

// --- joint information ---

TEST(CoreJointInfo, RationalAcosStaysNearAcos) {
  // The approximation's stated bound.
  constexpr f32 kAcosTolerance = 1.8e-3f;
  f32 worst = 0;
  for (int i = -20000; i <= 20000; ++i) {
    const f32 x = f32(i) / 20000.0f;
    worst = std::max(worst, std::fabs(approxAcos(x) - std::acos(x)));
  }
  EXPECT_LT(worst, kAcosTolerance);
  EXPECT_EQ(approxAcos(1.0f), 0.0f);
  EXPECT_NEAR(approxAcos(0.0f), 1.5707963f, 1e-6f);
  EXPECT_NEAR(approxAcos(-1.0f), 3.1415927f, 1e-6f);
  // Outside [-1, 1] the argument is clamped.
  EXPECT_EQ(approxAcos(1.5f), 0.0f);
  // A quaternion component can round to slightly past 1, where std::acos would give NaN; the clamp
  // keeps the result within 0 to pi.
  EXPECT_NEAR(approxAcos(-7.0f), 3.1415927f, 1e-6f);
}

// Turns about x first, then y, then z, each from a half angle; quatToEuler has to undo exactly
// this order to return the same three angles.
KNP::Quat fromEuler(f32 x, f32 y, f32 z) {
  const KNP::Quat qx{std::sin(x / 2), 0, 0, std::cos(x / 2)};
  const KNP::Quat qy{0, std::sin(y / 2), 0, std::cos(y / 2)};
  const KNP::Quat qz{0, 0, std::sin(z / 2), std::cos(z / 2)};
  return KNP::Quat::product(KNP::Quat::product(qz, qy), qx);
}

TEST(CoreJointInfo, EulerAnglesRoundTripAndLockNearTheVertical) {
  // The middle angles stay between -90 and 90 degrees: beyond that another triple describes the
  // same rotation and the round trip could return that one.
  const f32 cases[][3] = {{0.3f, -0.4f, 1.2f}, {-2.5f, 1.0f, -0.7f}, {0.0f, 0.0f, 3.0f}};
  for (const auto& c : cases) {
    const KNP::Quat q = fromEuler(c[0], c[1], c[2]);
    const Vector4f e = quatToEuler({q.x, q.y, q.z, q.w});
    EXPECT_NEAR(e.x, c[0], 1e-4f);
    EXPECT_NEAR(e.y, c[1], 1e-4f);
    EXPECT_NEAR(e.z, c[2], 1e-4f);
  }
  // 85 degrees of pitch passes 0.99: the middle angle locks to 90 and the first to 0; the same
  // rotation about z remains.
  const KNP::Quat q = fromEuler(0.0f, 85.0f / kDegreesPerRadian, 0.5f);
  // sin(85 degrees) is about 0.9962, past the limit of 0.99 that is reached near 81.9 degrees. The
  // result is 90 where 85 went in, so the round trip is not exact in this zone.
  const Vector4f e = quatToEuler({q.x, q.y, q.z, q.w});
  EXPECT_EQ(e.x, 0.0f);
  EXPECT_NEAR(e.y, 1.5707963f, 1e-6f);
  EXPECT_NEAR(e.z, 0.5f, 1e-4f);
  const KNP::Quat down = fromEuler(0.0f, -1.5707963f, 0.0f);
  EXPECT_NEAR(quatToEuler({down.x, down.y, down.z, down.w}).y, -1.5707963f, 1e-6f);
}

// Runs the joint information tasks on a pose with known answers. The vector output holds Euler
// angles in degrees when eulerVector is set and the joint's position otherwise.
struct JointInfoCase {
  using S = TaskSlots::ExtractJointInfo;
  PoseHarness ph{S::Count};
  TransformBuffer* in = nullptr;
  JointInfoCase(u32 joint, bool eulerVector, i32 angleSelect) {
    // A chain: every joint 1 along x from its parent, joints 1 and 2 rotated 90 degrees about z.
    ph.useRig(bindPoseRig());
    ph.rigInput(S::Rig);
    in = ph.pose(S::In, 5);
    const f32 h = std::sqrt(0.5f);
    for (u32 i = 0; i < 5; ++i) {
      *in->getPosQuatChannelPos(i) = {1, 0, 0, 0};
      *in->getPosQuatChannelQuat(i) = i == 1 || i == 2 ? Vector4f{0, 0, h, h} : Vector4f{0, 0, 0, 1};
    }
    ph.h.u32Value(S::JointIndex, joint);
    ph.h.i32Value(S::AngleSelect, angleSelect);
    ph.h.boolValue(S::VectorIsEuler, eulerVector);
    ph.bufferOut(S::Out, 5);
    ph.h.output(S::OutVector, ATTRIB_TYPE_VECTOR3, 32);
    ph.h.output(S::OutAngle, ATTRIB_TYPE_FLOAT, 32);
  }
  // Reads the task's output, so call it only after a run that created it; for a joint outside the
  // buffer no such output exists.
  Vector4f vector() { return ph.h.out<AttribDataVector3>(S::OutVector)->m_value; }
  f32 angle() { return ph.h.out<AttribDataFloat>(S::OutAngle)->m_value; }
};

TEST(CoreJointInfo, LocalAndObjectSpaceOfTheSelectedJoint) {
  using S = TaskSlots::ExtractJointInfo;
  {
    // Local space: joint 2's own transform, angle 90 degrees.
    JointInfoCase c(2, false, 0);
    c.ph.h.run(TaskPassThroughTransformsExtractJointInfoLocalSpace);
    ASSERT_TRUE(c.ph.h.created(S::Out));
    EXPECT_TRUE(kinettest::near4(*c.ph.out(S::Out)->getPosQuatChannelPos(3), {1, 0, 0, 0}, 0));
    EXPECT_TRUE(kinettest::near4(c.vector(), {1, 0, 0, 0}, 1e-6f));
    EXPECT_NEAR(c.angle(), 90.0f, 0.25f);
  }
  {
    // Object space: channel 1 hangs under the root channel 0 (identity root), so joint 2 sits at
    // (1, 0, 0) + rotate90(1, 0, 0) = (1, 1, 0), turned 180 degrees about z.
    JointInfoCase c(2, true, 3);
    c.ph.h.run(TaskPassThroughTrajectoryDeltaAndTransformsExtractJointInfoObjectSpace);
    ASSERT_TRUE(c.ph.h.created(S::Out));
    // The two turns multiply to z = 2 x 0.5 = 1 and w = 0.5 - 0.5 = 0, a half turn about z.
    EXPECT_NEAR(c.vector().z, 180.0f, 0.01f);
    EXPECT_NEAR(c.angle(), 180.0f, 0.01f);
    // The pass-through copy is the input, not the object-space pose.
    EXPECT_TRUE(kinettest::near4(*c.ph.out(S::Out)->getPosQuatChannelPos(2), {1, 0, 0, 0}, 0));
  }
  {
    JointInfoCase c(2, false, 0);
    c.ph.h.run(TaskPassThroughTransformsExtractJointInfoObjectSpace);
    // The root channel's own offset of (1, 0, 0) is not counted, otherwise x would be 2.
    EXPECT_TRUE(kinettest::near4(c.vector(), {1, 1, 0, 0}, 1e-5f));
    EXPECT_NEAR(c.angle(), 180.0f, 0.4f);
  }
}

TEST(CoreJointInfo, JointSelectAndJointsOutsideTheBuffer) {
  using S = TaskSlots::ExtractJointInfo;
  {
    // The selected joint (1, from the control parameter) wins over the definition's 4.
    JointInfoCase c(4, false, 0);
    // Joint 1 is turned by 90 degrees and joint 4 not at all, so the angle tells which index was
    // used.
    c.ph.h.i32Value(S::JointSelect, 1);
    c.ph.h.run(TaskPassThroughTransformsExtractJointInfoLocalSpaceJointSelect);
    EXPECT_NEAR(c.angle(), 90.0f, 0.25f);
  }
  for (TaskFn fn : {TaskPassThroughTransformsExtractJointInfoObjectSpaceJointSelect,
                    TaskPassThroughTrajectoryDeltaAndTransformsExtractJointInfoLocalSpaceJointSelect,
                    TaskPassThroughTrajectoryDeltaAndTransformsExtractJointInfoObjectSpaceJointSelect}) {
    for (i32 joint : {-1, 5, 1000}) {
      // The definition's joint 0 would be valid, so the absent outputs also show that the task
      // does not fall back to it.
      JointInfoCase c(0, false, 0);
      c.ph.h.i32Value(S::JointSelect, joint);
      c.ph.h.run(fn);
      ASSERT_TRUE(c.ph.h.created(S::Out));
      EXPECT_FALSE(c.ph.h.created(S::OutVector));
      EXPECT_FALSE(c.ph.h.created(S::OutAngle));
    }
  }
  // The plain variant's joint index from data, outside the buffer.
  JointInfoCase c(9, false, 0);
  // Index 9 in a buffer of five channels: the joint taken from the definition is range-checked
  // just like a selected one.
  c.ph.h.run(TaskPassThroughTrajectoryDeltaAndTransformsExtractJointInfoLocalSpace);
  EXPECT_TRUE(c.ph.h.created(S::Out));
  EXPECT_FALSE(c.ph.h.created(S::OutAngle));
}

}  // namespace
