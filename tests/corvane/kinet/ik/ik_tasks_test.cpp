// The IK tasks run as the dispatcher runs them, on kit-written records: two-bone IK, head look,
// gun aim, hips IK, lock foot over frame sequences and modify joint; the robustness table over
// hostile control parameters; and the hostile records the validators refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ik_task_util.h"
#include "kinet/solvers/krIKTaskSlots.h"

namespace {

using namespace ik_test;
using KR::TransformBuffer;
namespace slots = KR::IKSlots;

constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

// --- two-bone IK ---

struct TwoBoneRun {
  slots::TwoBoneIK S = slots::TwoBoneIK::of(false);
  IKHarness x{slots::TwoBoneIK::count(false)};
  TransformBuffer* in = nullptr;
  explicit TwoBoneRun(const ak::TwoBoneIKSetupDesc& setup = {}, std::vector<u32> unused = {}) {
    in = x.bindInput(S.in, unused);
    x.record(S.setup, ak::TwoBoneIKSetup(setup));
    ak::TwoBoneIKChainDesc chain;
    // The rig's knees are rotated by -0.3 rad about +x, which is +0.3 rad about this axis. The
    // sign has to match the rig's bend, so a change to the knee attitudes in characterRig() must
    // be carried over here.
    chain.hingeAxis = {-1, 0, 0, 0};  // the knees bend in the positive sense about -x
    chain.midJointReferenceAxis = {0, 0, 1, 0};
    chain.endJoint = kAnkleL;
    // Matters to the case that sets targetRelativeToJoint, which takes its target from this joint.
    // The other cases bind a target vector.
    chain.referenceJoint = kKneeR;
    x.record(S.chain, ak::TwoBoneIKChain(chain));
    x.rigInput(S.rig);
    x.bufferOut(S.out, kNumJoints);
  }
  TransformBuffer* run() {
    x.h.run(KR::TaskTwoBoneIKTransforms);
    return x.h.created(S.out) ? x.out(S.out) : nullptr;
  }
};

TEST(TwoBoneIKTask, ReachableTargetsAreReachedAndBlendWeightZeroKeepsTheInput) {
  // The left hip stands at (0.1, 1, 0), so the target is (0.05, -0.75, 0.2) away, a distance of
  // about 0.778. That is inside the leg's 0.45 + 0.45 = 0.9, and the ankle can land on it.
  const Vector3 target = vec(0.15f, 0.25f, 0.2f);
  TwoBoneRun r;
  r.x.vector3(r.S.target, target);
  TransformBuffer* out = r.run();
  ASSERT_NE(out, nullptr);
  EXPECT_LT(length(r.x.world(out, kAnkleL).pos - target), 1e-4f);
  expectSoundPose(out, r.in);

  // The same target with weight 0: the output must match the input joint by joint, so a solve that
  // leaks through the blend shows up here.
  TwoBoneRun zero;
  zero.x.vector3(zero.S.target, target);
  zero.x.h.f32Value(zero.S.weight, 0.0f);
  out = zero.run();
  for (u32 j = 0; j < kNumJoints; ++j) EXPECT_LT(rotationDistance(rotOf(out, j), rotOf(zero.in, j)), 1e-7f) << j;
}

TEST(TwoBoneIKTask, BeyondReachTheLegStretchesTowardsTheTarget) {
  TwoBoneRun r;
  const Vector3 target = vec(0.5f, -3.0f, 1.0f);
  r.x.vector3(r.S.target, target);
  TransformBuffer* out = r.run();
  const Vector3 hip = r.x.world(out, kHipL).pos, ankle = r.x.world(out, kAnkleL).pos;
  // The target is about 4.1 from the hip while the two bones add up to 0.9. The solver holds the
  // leg a hair short of straight, at 0.9 * 0.99999 = 0.899991. The next check compares unit
  // vectors, so it tests the direction of the leg apart from its length.
  EXPECT_NEAR(length(ankle - hip), 0.9f * 0.99999f, 1e-4f);
  EXPECT_LT(length((ankle - hip) * (1.0f / length(ankle - hip)) - (target - hip) * (1.0f / length(target - hip))), 1e-4f);
}

TEST(TwoBoneIKTask, TargetSpaces) {
  // World space: the character stands at (5, 0, 0).
  {
    ak::TwoBoneIKSetupDesc s;
    s.targetInWorldSpace = true;
    TwoBoneRun r(s);
    r.x.characterProperties(r.S.characterProperties, vec(5, 0, 0));
    // Taking the character's position off gives (5.15 - 5, 0.25, 0.2) = (0.15, 0.25, 0.2), the
    // point the ankle must reach in character space.
    r.x.vector3(r.S.target, vec(5.15f, 0.25f, 0.2f));
    EXPECT_LT(length(r.x.world(r.run(), kAnkleL).pos - vec(0.15f, 0.25f, 0.2f)), 1e-4f);
  }
  // Before the trajectory delta: the delta's move is taken off.
  {
    ak::TwoBoneIKSetupDesc s;
    s.targetBeforeTrajectoryDelta = true;
    TwoBoneRun r(s);
    // The delta moves 0.1 along z, so a target given at z = 0.3 becomes z = 0.2 once the move is
    // taken off.
    r.x.delta(r.S.delta, {vec(0, 0, 0.1f), Quat::identity()});
    r.x.vector3(r.S.target, vec(0.15f, 0.25f, 0.3f));
    EXPECT_LT(length(r.x.world(r.run(), kAnkleL).pos - vec(0.15f, 0.25f, 0.2f)), 1e-4f);
  }
  // Relative to a joint without a position parameter: the joint's own position (the right knee,
  // within the left leg's reach).
  {
    ak::TwoBoneIKSetupDesc s;
    s.targetRelativeToJoint = true;
    TwoBoneRun r(s);
    // No target vector is bound in this case. The expected point is read from the input pose, not
    // the output, and lies at about (-0.1, 0.555, -0.067), roughly 0.49 from the left hip.
    const Vector3 toe = r.x.world(r.in, kKneeR).pos;
    EXPECT_LT(length(r.x.world(r.run(), kAnkleL).pos - toe), 1e-4f);
  }
  // Keeping the end joint's orientation: the ankle's character-space rotation is unchanged.
  {
    ak::TwoBoneIKSetupDesc s;
    s.keepEndJointOrientation = true;
    TwoBoneRun r(s);
    r.x.vector3(r.S.target, vec(0.15f, 0.3f, 0.25f));
    // Taken in character space because the ankle's local rotation has to change: the hip and knee
    // above it turn, and the ankle must counter them to keep its orientation.
    const Quat before = r.x.world(r.in, kAnkleL).rot;
    EXPECT_LT(rotationDistance(r.x.world(r.run(), kAnkleL).rot, before), 1e-5f);
  }
}

TEST(TwoBoneIKTask, AChannelTheChildLacksIsFilledFromTheBindPose) {
  TwoBoneRun r({}, {kKneeL});
  r.x.vector3(r.S.target, vec(0.15f, 0.3f, 0.2f));
  TransformBuffer* out = r.run();
  // The used bit shows that the task itself wrote the knee. The position check alone could not
  // tell, since world() falls back to the bind pose for an unset channel.
  EXPECT_TRUE(out->getUsedFlags()->isBitSet(kKneeL));
  EXPECT_LT(length(r.x.world(out, kAnkleL).pos - vec(0.15f, 0.3f, 0.2f)), 1e-4f);
}

// --- head look ---

struct HeadLookRun {
  // The slot layout, the parameter count and the task that run() starts all depend on the merged
  // flag, so the three have to be chosen from the same value. The flag is stored for run() to use
  // later.
  slots::HeadLook S;
  IKHarness x;
  TransformBuffer* in = nullptr;
  bool merged;
  explicit HeadLookRun(bool m = false, f32 blend = 1.0f, std::vector<u32> unused = {})
      : S(slots::HeadLook::of(m)), x(slots::HeadLook::count(m)), merged(m) {
    in = x.bindInput(S.in, unused);
    x.record(S.setup, ak::HeadLookSetup(blend, false, false));
    ak::HeadLookChainDesc chain;
    chain.endEffectorOffset = {0, 0.1f, 0.1f, 0};
    chain.rootJoint = kSpine;
    chain.endJoint = kHead;
    // Three weights for the three joints from kSpine to kHead, followed by one disabled entry. The
    // list is thus one longer than the chain, as it is in the nine-entry list that stands for
    // eight joints in the robustness test.
    for (f32 w : {0.2f, 0.3f, 1.0f}) {
      ak::PointIKJointDesc j;
      j.weight = w;
      chain.ik.joints.push_back(j);
    }
    chain.ik.joints.push_back({});
    chain.ik.joints.back().enabled = false;
    x.record(S.chain, ak::HeadLookChain(chain));
    x.rigInput(S.rig);
    x.bufferOut(S.out, kNumJoints);
  }
  TransformBuffer* run() {
    x.h.run(merged ? KR::TaskHeadLookTrajectoryDeltaAndTransforms : KR::TaskHeadLookTransforms);
    return x.h.created(S.out) ? x.out(S.out) : nullptr;
  }
  // Angle between the head's pointing axis from the pointing origin and the target.
  f32 lookError(const TransformBuffer* out, const Vector3& target) {
    const IKTransform head = x.world(out, kHead);
    // The offset repeats endEffectorOffset from the chain record built in the constructor. If one
    // changes, the other must too, or the error is measured from a point the solver did not aim
    // from.
    const Vector3 origin = head.pos + rotate(head.rot, vec(0, 0.1f, 0.1f));
    const Vector3 dir = rotate(head.rot, vec(0, 0, 1));
    const Vector3 to = (target - origin) * (1.0f / length(target - origin));
    const f32 c = dir.dot(to);
    // Rounding can push the dot product of two unit vectors just over 1, where acos gives NaN, so
    // it is capped first. The factor turns radians into degrees.
    return std::acos(c > 1.0f ? 1.0f : c) * 57.29578f;
  }
};

TEST(HeadLookTask, TheHeadLooksAtTheTargetAndWeightZeroKeepsTheClip) {
  // The targets lie to one side and ahead, to the other side and lower, and steeply above the
  // head, whose joint is at height 1.65, so both turning and pitching are exercised.
  for (const Vector3& target : {vec(1, 1.8f, 2), vec(-2, 1.2f, 1), vec(0.5f, 3, 0.5f)}) {
    HeadLookRun r;
    r.x.vector3(r.S.target, target);
    TransformBuffer* out = r.run();
    ASSERT_NE(out, nullptr);
    EXPECT_LT(r.lookError(out, target), 0.1f);
    expectSoundPose(out, r.in);
  }
  HeadLookRun zero(false, 0.0f);
  zero.x.vector3(zero.S.target, vec(1, 1.8f, 2));
  TransformBuffer* out = zero.run();
  for (u32 j = 0; j < kNumJoints; ++j) EXPECT_LT(rotationDistance(rotOf(out, j), rotOf(zero.in, j)), 1e-7f);
}

TEST(HeadLookTask, MergedVariantAndUnsetChainChannels) {
  HeadLookRun r(true, 1.0f, {kNeck});
  // In the merged layout the root slot is given character properties, where the plain layout's
  // world-target test gives it a transform. At the origin they leave the target where it is.
  r.x.characterProperties(r.S.root, vec(0, 0, 0));
  const Vector3 target = vec(1, 2, 2);
  r.x.vector3(r.S.target, target);
  TransformBuffer* out = r.run();
  EXPECT_TRUE(out->getUsedFlags()->isBitSet(kNeck));
  EXPECT_LT(r.lookError(out, target), 0.1f);
}

TEST(HeadLookTask, WorldTargetThroughTheTrajectoryTransform) {
  HeadLookRun r;
  ak::AttribDesc setup = ak::HeadLookSetup(1.0f, false, true);
  // Binds the slot a second time, so this set-up takes the place of the one from the constructor.
  // With the transform at (10, 0, 0), the world target (11, 1.8, 2) becomes (1, 1.8, 2) in
  // character space, and that is the point the error is measured against.
  r.x.record(r.S.setup, setup);
  r.x.transform(r.S.root, {vec(10, 0, 0), Quat::identity()});
  r.x.vector3(r.S.target, vec(11, 1.8f, 2));
  EXPECT_LT(r.lookError(r.run(), vec(1, 1.8f, 2)), 0.1f);
}

// --- gun aim ---

struct GunAimRun {
  slots::GunAim S = slots::GunAim::of(false);
  IKHarness x;
  TransformBuffer* in = nullptr;
  explicit GunAimRun(u32 gunParent) : x(slots::GunAim::count(false), gunParent) {
    in = x.bindInput(S.in);
    x.record(S.setup, ak::GunAimSetup(1.0f, false, false));
    ak::GunAimChainDesc chain;
    chain.gunPivotOffset = {0, 0, 0, 0};
    // With the pivot offset at zero, the barrel runs from the gun joint's own origin along its +z.
    // aimError() relies on both facts: it takes the gun's position as the start and its rotated z
    // axis as the direction.
    chain.gunBarrelOffset = {0, 0, 0.4f, 0};
    chain.primaryHingeAxis = {0, 1, 0, 0};
    // Root and end are the same joint, so the spine alone carries the aim and needs a single
    // weight. The two entries after it are disabled.
    chain.rootJoint = kSpine;
    chain.endJoint = kSpine;
    chain.gunJoint = kGun;
    chain.primaryHand = kHand;
    for (f32 w : {1.0f}) {
      ak::PointIKJointDesc j;
      j.weight = w;
      chain.ik.joints.push_back(j);
    }
    chain.ik.joints.push_back({});
    chain.ik.joints.back().enabled = false;
    chain.ik.joints.push_back({});
    chain.ik.joints.back().enabled = false;
    x.record(S.chain, ak::GunAimChain(chain));
    x.rigInput(S.rig);
    x.bufferOut(S.out, kNumJoints);
  }
  TransformBuffer* run() {
    x.h.run(KR::TaskGunAimTransforms);
    return x.h.created(S.out) ? x.out(S.out) : nullptr;
  }
  f32 aimError(const TransformBuffer* out, const Vector3& target) {
    const IKTransform gun = x.world(out, kGun);
    const Vector3 dir = rotate(gun.rot, vec(0, 0, 1));
    const Vector3 to = (target - gun.pos) * (1.0f / length(target - gun.pos));
    // The cap at 1 keeps acos in its domain when rounding lifts the dot product slightly above it.
    // The result is in degrees.
    return std::acos(std::fmin(1.0f, dir.dot(to))) * 57.29578f;
  }
};

TEST(GunAimTask, TheBarrelPointsAtTheTargetWithTheGunUnderTheHand) {
  GunAimRun r(kHand);
  const Vector3 target = vec(2, 1.5f, 4);
  r.x.vector3(r.S.target, target);
  TransformBuffer* out = r.run();
  ASSERT_NE(out, nullptr);
  EXPECT_LT(r.aimError(out, target), 1.0f);
  // Under the hand the gun keeps its local transform.
  EXPECT_LT(length(posOf(out, kGun) - posOf(r.in, kGun)), 1e-6f);
  // Positions are not compared for the gun runs; here the gun's position has its own check just
  // above.
  expectSoundPose(out, r.in, false);
}

TEST(GunAimTask, AGunUnderTheSpineIsPutBackInTheHandsGrip) {
  GunAimRun r(kSpine);
  const Vector3 target = vec(2, 1.5f, 4);
  r.x.vector3(r.S.target, target);
  const IKTransform gunBefore = r.x.world(r.in, kGun), handBefore = r.x.world(r.in, kHand);
  IKTransform grip = handBefore;
  // Rewrites the hand's transform in place as seen from the gun. Repeating this on the output
  // compares the hold of hand on gun without regard to where the arm ended up, which is what must
  // survive when the gun is not a child of the hand.
  KR::IKTransformToLocal(grip, gunBefore);
  TransformBuffer* out = r.run();
  const IKTransform gun = r.x.world(out, kGun), hand = r.x.world(out, kHand);
  IKTransform gripAfter = hand;
  KR::IKTransformToLocal(gripAfter, gun);
  EXPECT_LT(length(gripAfter.pos - grip.pos), 1e-3f);
  EXPECT_LT(rotationDistance(gripAfter.rot, grip.rot), 1e-4f);
  expectSoundPose(out, r.in, false);
}

// --- hips IK ---

struct HipsRun {
  using S = slots::HipsIK;
  IKHarness x{S::Count};
  TransformBuffer* in = nullptr;
  explicit HipsRun(const ak::HipsIKDefDesc& def = {}, bool effector = true) {
    in = x.bindInput(S::In);
    x.bufferOut(S::Out, kNumJoints);
    x.rigInput(S::Rig);
    x.record(S::Def, ak::HipsIKDef(def));
    ak::HipsIKLegsDesc legs;
    legs.hingeAxis[0] = legs.hingeAxis[1] = {-1, 0, 0, 0};
    // Each row runs hip, knee, ankle, toe. Row 0 is the left leg and row 1 the right, matching the
    // order of the two hinge axes.
    const u32 l[4] = {kHipL, kKneeL, kAnkleL, kToeL}, r[4] = {kHipR, kKneeR, kAnkleR, kToeR};
    for (u32 k = 0; k < 4; ++k) legs.legs[0][k] = l[k], legs.legs[1][k] = r[k];
    legs.hipsJoint = kHips;
    legs.hasEffectorJoint = effector;
    x.record(S::AnimSetDef, ak::HipsIKLegs(legs));
  }
  TransformBuffer* run() {
    x.h.run(KR::TaskHipsIKTransforms);
    return x.h.created(S::Out) ? x.out(S::Out) : nullptr;
  }
};

TEST(HipsIKTask, LoweringTheHipsBendsBothKneesAndKeepsTheFeet) {
  for (bool keepFoot : {false, true}) {
    SCOPED_TRACE(keepFoot);
    ak::HipsIKDefDesc def;
    def.keepFootOrientation = keepFoot;
    HipsRun r(def);
    r.x.vector3(HipsRun::S::PositionOffset, vec(0, -0.1f, 0.05f));
    TransformBuffer* out = r.run();
    ASSERT_NE(out, nullptr);
    // The hips start at height 1 and are offset by -0.1. Hip to ankle measures about 0.89 in the
    // bind pose, nearly the full 0.9, so lowering the hips gives slack that the knees must take
    // up.
    EXPECT_NEAR(r.x.world(out, kHips).pos.y, 0.9f, 1e-5f);
    // The toes must stay put whether or not the foot keeps its orientation. Comparing against the
    // input pose avoids writing the bind position out by hand.
    for (u32 toe : {u32(kToeL), u32(kToeR)})
      EXPECT_LT(length(r.x.world(out, toe).pos - r.x.world(r.in, toe).pos), 1e-4f) << toe;
    if (keepFoot) {
      EXPECT_LT(rotationDistance(r.x.world(out, kAnkleL).rot, r.x.world(r.in, kAnkleL).rot), 1e-5f);
    }
  }
}

TEST(HipsIKTask, WeightZeroKeepsTheInputAndTheQuaternionWinsOverTheAngles) {
  HipsRun zero;
  zero.x.vector3(HipsRun::S::PositionOffset, vec(0, -0.1f, 0));
  zero.x.h.f32Value(HipsRun::S::HipsWeight, 0.0f);
  TransformBuffer* out = zero.run();
  for (u32 j = 0; j < kNumJoints; ++j) {
    EXPECT_LT(rotationDistance(rotOf(out, j), rotOf(zero.in, j)), 1e-6f) << j;
    EXPECT_LT(length(posOf(out, j) - posOf(zero.in, j)), 1e-6f) << j;
  }
  HipsRun euler;
  euler.x.vector3(HipsRun::S::EulerOffset, vec(90, 0, 0));
  // The hips have an identity rotation in the bind pose, so the output rotation is the offset
  // itself: 90 degrees about x is 1.5707964 rad.
  EXPECT_LT(rotationDistance(rotOf(euler.run(), kHips), axisAngle(vec(1, 0, 0), 1.5707964f)), 1e-5f);
  HipsRun both;
  both.x.vector3(HipsRun::S::EulerOffset, vec(90, 0, 0));
  both.x.vector4(HipsRun::S::RotationOffset, axisAngle(vec(0, 1, 0), 0.3f));
  // Both offsets are bound, and the result must be the quaternion's turn about y with nothing of
  // the 90 degrees about x mixed in.
  EXPECT_LT(rotationDistance(rotOf(both.run(), kHips), axisAngle(vec(0, 1, 0), 0.3f)), 1e-5f);
}

TEST(HipsIKTask, FootTurnWeightTurnsTheFeetWithTheHips) {
  for (f32 turn : {0.0f, 1.0f}) {
    ak::HipsIKDefDesc def;
    def.keepFootOrientation = true;
    HipsRun r(def);
    r.x.vector4(HipsRun::S::RotationOffset, axisAngle(vec(0, 1, 0), 0.4f));
    r.x.h.f32Value(HipsRun::S::FootTurnWeight, turn);
    TransformBuffer* out = r.run();
    // The expected turn is multiplied on the left, so it is about the character's vertical axis
    // and not the ankle's own. Weight 0 makes the factor an identity and the foot keeps its input
    // rotation; weight 1 gives the full 0.4 rad of the hips.
    const Quat turned = Quat::product(axisAngle(vec(0, 1, 0), 0.4f * turn), r.x.world(r.in, kAnkleL).rot);
    EXPECT_LT(rotationDistance(r.x.world(out, kAnkleL).rot, turned), 1e-4f) << turn;
  }
}

// --- lock foot ---

struct LockFootSequence {
  slots::LockFoot S = slots::LockFoot::of(false);
  ak::LockFootSetupDesc setup;
  ak::LockFootChainDesc chain;
  std::vector<u8> state;  // the node's state between updates
  LockFootSequence() {
    chain.hingeAxis = {-1, 0, 0, 0};
    chain.hip = kHipL, chain.knee = kKneeL, chain.ankle = kAnkleL, chain.ball = kToeL;
    chain.footstepUserData = 7;
    chain.catchUpRadius = 0.001f;
  }
  struct Frame {
    bool event = false;
    // The default equals the chain's footstepUserData, so a frame that just sets event locks the
    // foot. A test that wants a foreign event has to change this.
    u32 userData = 7;
    Vector3 delta{};
    f32 dt = 1.0f / 60.0f;
    bool absolute = false;
    f32 ankleOffsetZ = 0;  // moves the animated ankle through the hip's rotation
  };
  // One update; returns the ankle's character-space position.
  Vector3 step(const Frame& f, TransformBuffer** outBuffer = nullptr, IKHarness* keep = nullptr) {
    IKHarness local(slots::LockFoot::count(false));
    IKHarness& x = keep ? *keep : local;
    // The offset is written as the local z of the left hip, in place of the bind value 0. The hips
    // are not rotated in this pose, so the whole leg shifts with it: 0.02 here moves the animated
    // ankle by 0.02 in character space.
    TransformBuffer* in = x.bindInput(S.in);
    *in->getPosQuatChannelPos(kHipL) = {0.1f, 0, f.ankleOffsetZ, 0};
    x.delta(S.delta, {f.delta, Quat::identity()});
    x.record(S.setup, ak::LockFootSetup(setup));
    x.record(S.chain, ak::LockFootChain(chain));
    x.rigInput(S.rig);
    std::vector<KR::TriggeredDiscreteEvent> events;
    if (f.event) events.push_back({1, 0, f.userData, 1.0f});
    x.h.events(S.events, events);
    x.h.updateTime(S.updateTime, f.dt, f.absolute, false);
    // On the first update there is no state yet, so the slot is declared as an output for the task
    // to create. Later updates hand in a copy of the saved 160 bytes as an input.
    if (state.empty()) {
      x.h.output(S.state, KR::ATTRIB_TYPE_LOCK_FOOT_STATE, 160);
    } else {
      u8* mem = x.h.block(160);
      std::memcpy(mem, state.data(), 160);
      x.h.input(S.state, reinterpret_cast<AttribData*>(mem), 160);
    }
    x.bufferOut(S.out, kNumJoints);
    x.h.run(KR::TaskLockFootTransforms);
    // Reading through the parameter works in both cases, whether the task created the block or was
    // given one. The bytes must be copied out now, before a local harness goes away.
    const u8* s = reinterpret_cast<const u8*>(x.h.m_params[S.state].m_attribDataHandle.m_attribData);
    state.assign(s, s + 160);
    TransformBuffer* out = x.out(S.out);
    if (outBuffer) *outBuffer = out;
    return x.world(out, kAnkleL).pos;
  }
  // Needs at least one step() before it, since the vector is empty until then. Each later step
  // overwrites the bytes, so a reference kept across steps shows the new state.
  const KR::AttribDataLockFootState& st() const {
    return *reinterpret_cast<const KR::AttribDataLockFootState*>(state.data());
  }
};

TEST(LockFootTask, FirstUpdateFollowsTheAnimationAndAnotherUserDataDoesNotLock) {
  LockFootSequence seq;
  IKHarness first(slots::LockFoot::count(false));
  TransformBuffer* out = nullptr;
  const Vector3 ankle = seq.step({}, &out, &first);
  EXPECT_LT(length(ankle - first.world(first.out(seq.S.in), kAnkleL).pos), 1e-4f);
  EXPECT_EQ(seq.st().m_free, 1);
  LockFootSequence::Frame other;
  other.event = true;
  other.userData = 8;
  seq.step(other);
  EXPECT_EQ(seq.st().m_free, 1);
  EXPECT_EQ(seq.st().m_seenPreviously, 0);
}

TEST(LockFootTask, ALockedFootStaysPutWhileTheCharacterMoves) {
  LockFootSequence seq;
  LockFootSequence::Frame f;
  f.event = true;
  const Vector3 start = seq.step(f);
  EXPECT_EQ(seq.st().m_free, 0);
  // The character moves forward 0.02 each update: in character space the pinned foot slides back.
  f.delta = vec(0, 0, 0.02f);
  for (int i = 1; i <= 3; ++i) {
    const Vector3 ankle = seq.step(f);
    // The animated ankle stays at z = 0 under the hip, so the lock alone produces the slide: after
    // three updates the ankle is 0.06 behind its start. The leg is then about 0.892 long, still
    // under 0.9, so reach does not disturb the numbers.
    EXPECT_NEAR(ankle.z, start.z - 0.02f * f32(i), 1e-3f) << i;
    EXPECT_NEAR(ankle.y, start.y, 1e-3f) << i;
  }
}

TEST(LockFootTask, CatchUpRatesAndTheEase) {
  EXPECT_NEAR(KR::lockFootCatchUpWeight(0.5f, 1.0f / 60.0f), 0.4213f, 1e-4f);
  // Rates at or below 0 give no catch-up and rate 1 closes the gap in one update. The sequence
  // below uses these two ends.
  EXPECT_EQ(KR::lockFootCatchUpWeight(0.0f, 1.0f / 60.0f), 0.0f);
  EXPECT_EQ(KR::lockFootCatchUpWeight(1.0f, 1.0f / 60.0f), 1.0f);
  EXPECT_EQ(KR::lockFootCatchUpWeight(-1.0f, 1.0f / 60.0f), 0.0f);
  EXPECT_EQ(KR::lockFootCatchUpWeight(-0.5f, 1.0f / 60.0f), 0.0f);
  EXPECT_EQ(KR::lockFootEase(kNaN), 0.0f);
  EXPECT_EQ(KR::lockFootEase(-3.0f), 0.0f);
  EXPECT_NEAR(KR::lockFootEase(1.0f), 0.632f, 1e-6f);
  // The ease levels off below 1: 100 and infinity give the same value. NaN and negative input give
  // 0, so a bad argument cannot spread into the pose.
  EXPECT_NEAR(KR::lockFootEase(100.0f), 0.99326f, 1e-6f);
  EXPECT_NEAR(KR::lockFootEase(kInf), 0.99326f, 1e-6f);

  // Rate 0: easing back, the pinned ankle keeps its offset and moves with the animation.
  for (f32 rate : {0.0f, 1.0f}) {
    LockFootSequence seq;
    seq.chain.catchUpRate = rate;
    LockFootSequence::Frame f;
    f.event = true;
    seq.step(f);
    f.delta = vec(0, 0, 0.1f);
    const Vector3 locked = seq.step(f);
    LockFootSequence::Frame lift;
    // This frame has no event and no delta, so the lock is released and the animation shifts the
    // ankle by 0.02. The pinned ankle was left about 0.1 behind. With rate 0 it keeps that gap and
    // ends near -0.08, still not free; with rate 1 it lands near 0.02.
    lift.ankleOffsetZ = 0.02f;  // the animation moves the ankle forward
    const Vector3 eased = seq.step(lift);
    if (rate == 0.0f) {
      EXPECT_NEAR(eased.z, locked.z + 0.02f, 1e-3f);
      EXPECT_EQ(seq.st().m_free, 0);
    } else {
      // A fresh sequence gives the plain animated ankle, because a first update without an event
      // follows the animation.
      EXPECT_NEAR(eased.z, 0.02f + LockFootSequence().step({}).z, 1e-3f);  // back on the animation
    }
  }
}

TEST(LockFootTask, ATimeJumpResetsAndTheStateSerialises) {
  LockFootSequence seq;
  LockFootSequence::Frame f;
  f.event = true;
  seq.step(f);
  f.delta = vec(0, 0, 0.1f);
  seq.step(f);
  EXPECT_EQ(seq.st().m_free, 0);
  u8 bytes[80];
  // The fill makes untouched bytes visible: the tail from 67 to 79 can read 0 only if serialise()
  // writes it.
  std::memset(bytes, 0xAB, sizeof(bytes));
  // Without a destination the call just reports the size, and it must agree with what the writing
  // call returns.
  EXPECT_EQ(KR::AttribDataLockFootState::serialise(nullptr, nullptr, &seq.st(), nullptr), 80u);
  EXPECT_EQ(KR::AttribDataLockFootState::serialise(nullptr, nullptr, &seq.st(), bytes), 80u);
  for (int i = 67; i < 80; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[64], seq.st().m_free);
  EXPECT_EQ(bytes[65], seq.st().m_seenPreviously);
  u32 word;
  std::memcpy(&word, &seq.st().m_trajectoryPos.z, 4);
  // Byte 8 is where the third float of the state's data starts, and it must hold the most
  // significant byte, so the words are written big-endian. Shifting the value, not comparing
  // memory, keeps the check independent of the host's byte order.
  EXPECT_EQ(bytes[8], u8(word >> 24));
  EXPECT_EQ(bytes[11], u8(word));
  LockFootSequence::Frame jump;
  jump.absolute = true;
  // The frame carries no event and no delta, so what is tested is the absolute time alone: it
  // frees the foot and returns the stored trajectory position to 0.
  seq.step(jump);
  EXPECT_EQ(seq.st().m_free, 1);
  EXPECT_EQ(seq.st().m_trajectoryPos.z, 0.0f);
}

TEST(LockFootTask, BallCorrectionLiftsTheToeOntoTheGround) {
  for (bool correct : {false, true}) {
    LockFootSequence seq;
    seq.chain.ballCorrection = correct;
    seq.chain.ball = kAnkleL;
    seq.chain.second = kToeL;
    seq.chain.ballDirection = {1, 0, 0, 0};
    // The animated toe sits at a height of about 0.083. The correction has to raise it by some
    // 0.017, well over the 0.001 threshold, and the 0.09 limit below separates the corrected
    // result from the uncorrected one.
    seq.chain.groundHeight = 0.1f;  // above the animated toe
    seq.chain.ballThreshold = 0.001f;
    IKHarness x(slots::LockFoot::count(false));
    TransformBuffer* out = nullptr;
    seq.step({}, &out, &x);
    const f32 toe = x.world(out, kToeL).pos.y;
    if (correct) {
      EXPECT_NEAR(toe, 0.1f, 1e-4f);
    } else {
      EXPECT_LT(toe, 0.09f);
    }
    expectSoundPose(out, x.out(seq.S.in));
  }
}

// --- modify joint ---

struct ModifyRun {
  slots::ModifyJoint S = slots::ModifyJoint::of(false);
  IKHarness x{slots::ModifyJoint::count(false)};
  TransformBuffer* in = nullptr;
  explicit ModifyRun(const ak::ModifyJointDefDesc& def, u32 joint = kNeck) {
    in = x.bindInput(S.in, {joint});
    x.delta(S.delta, {vec(0, 0, 0.1f), Quat::identity()});
    x.bufferOut(S.out, kNumJoints);
    x.h.output(S.outDelta, KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, 64);
    x.h.u32Value(S.joint, joint);
    x.record(S.def, ak::ModifyJointDef(def));
    x.characterProperties(S.characterProperties, vec(0, 0, 0));
    x.rigInput(S.rig);
  }
  TransformBuffer* run() {
    x.h.run(KR::TaskModifyJointTransformTransforms);
    return x.out(S.out);
  }
};

TEST(ModifyJointTask, OffsetsReplacementsAndSpaces) {
  {
    ModifyRun r({});
    TransformBuffer* out = r.run();
    EXPECT_TRUE(out->getUsedFlags()->isBitSet(kNeck));
    EXPECT_LT(length(posOf(out, kNeck) - vec(0, 0.3f, 0)), 1e-6f);  // the bind pose, unchanged
  }
  {
    ak::ModifyJointDefDesc d;
    d.eulerDegrees = true;
    ModifyRun tenDegrees(d), wrapped(d);
    tenDegrees.x.vector4(tenDegrees.S.rotation, {10, 0, 0, 0});
    // 370 degrees is 10 degrees after a full turn, so both runs must agree, and both must equal
    // 0.17453292 rad about x.
    wrapped.x.vector4(wrapped.S.rotation, {370, 0, 0, 0});
    const Quat a = rotOf(tenDegrees.run(), kNeck), b = rotOf(wrapped.run(), kNeck);
    EXPECT_LT(rotationDistance(a, b), 1e-6f);
    EXPECT_LT(rotationDistance(a, axisAngle(vec(1, 0, 0), 0.17453292f)), 1e-6f);
  }
  {
    ak::ModifyJointDefDesc d;
    d.space = 2;
    d.replacePosition = true;
    ModifyRun r(d);
    r.x.vector3(r.S.position, vec(0.5f, 2, 0));
    // With the position replaced in this space, the parameter is the neck's character-space
    // position, not an offset from the spine, so it is checked through world() instead of the
    // local channel.
    EXPECT_LT(length(r.x.world(r.run(), kNeck).pos - vec(0.5f, 2, 0)), 1e-5f);
  }
  {
    ak::ModifyJointDefDesc d;
    ModifyRun r(d);
    r.x.vector3(r.S.position, vec(0, 0.1f, 0));
    // With the default definition the position is added to the local one: 0.3 from the bind pose
    // plus 0.1 gives 0.4.
    EXPECT_LT(length(posOf(r.run(), kNeck) - vec(0, 0.4f, 0)), 1e-6f);
  }
}

// --- robustness ---

// Hostile control parameters: every written rotation stays finite and unit, positions as input.
TEST(IKTaskRobustness, HostileControlParametersLeaveASoundPose) {
  const f32 weights[] = {-1.0f, 2.0f, kNaN, kInf};
  const Vector3 targets[] = {vec(kNaN, 0, 0), vec(kInf, 1, 1), vec(0.1f, 1.0f, 0.0f) /* at the hip */,
                             vec(0, 0, -50) /* behind, far */, vec(0.1f, 0.55f, 0)};
  // Every target meets every weight, 20 combinations in all. The trace names the pair, since the
  // checks inside print no more than a joint number.
  for (const Vector3& t : targets)
    for (f32 w : weights) {
      SCOPED_TRACE(testing::Message() << t.x << " " << t.y << " " << t.z << " w " << w);
      TwoBoneRun two;
      two.x.vector3(two.S.target, t);
      two.x.h.f32Value(two.S.weight, w);
      two.x.h.f32Value(two.S.twist, w);
      two.x.h.f32Value(two.S.swivel, w);
      expectSoundPose(two.run(), two.in);
      HeadLookRun head;
      head.x.vector3(head.S.target, t);
      head.x.h.f32Value(head.S.weight, w);
      expectSoundPose(head.run(), head.in);
      HipsRun hips;
      // Here the value is used as an offset of the hips, so their position may change. The output
      // is therefore checked for finite positions and not against the input, and the same goes for
      // the gun, which is moved back into the hand.
      hips.x.vector3(HipsRun::S::PositionOffset, t);
      hips.x.h.f32Value(HipsRun::S::HipsWeight, w);
      hips.x.h.f32Value(HipsRun::S::FootTurnWeight, w);
      TransformBuffer* out = hips.run();
      for (u32 j = 0; j < kNumJoints; ++j) EXPECT_TRUE(isUnit(rotOf(out, j))) << j;
      for (u32 j = 0; j < kNumJoints; ++j) EXPECT_TRUE(KR::isFinite(posOf(out, j))) << j;
      GunAimRun gun(kSpine);
      gun.x.vector3(gun.S.target, t);
      gun.x.h.f32Value(gun.S.weight, w);
      out = gun.run();
      for (u32 j = 0; j < kNumJoints; ++j) EXPECT_TRUE(isUnit(rotOf(out, j)) && KR::isFinite(posOf(out, j))) << j;
    }
}

// Joint indices outside the rig: the input passes through.
TEST(IKTaskRobustness, IndicesOutsideTheRigPassTheInputThrough) {
  TwoBoneRun r;
  ak::TwoBoneIKChainDesc chain;
  // The rig has 17 joints, so this index has no channel. The constructor's chain is replaced by
  // binding the slot again.
  chain.endJoint = 999;
  r.x.record(r.S.chain, ak::TwoBoneIKChain(chain));
  r.x.vector3(r.S.target, vec(0.1f, 0.3f, 0.2f));
  TransformBuffer* out = r.run();
  for (u32 j = 0; j < kNumJoints; ++j) EXPECT_LT(rotationDistance(rotOf(out, j), rotOf(r.in, j)), 1e-7f);
  HeadLookRun head;
  ak::HeadLookChainDesc deep;
  deep.rootJoint = kRoot;
  deep.endJoint = kHead;
  // From kRoot to kHead there are five joints: root, hips, spine, neck and head. A list for eight
  // would walk past the root, so the task must leave the pose alone.
  deep.ik.joints.assign(9, ak::PointIKJointDesc{});  // eight joints: deeper than the head's chain
  for (auto& j : deep.ik.joints) j.weight = 0.5f;
  head.x.record(head.S.chain, ak::HeadLookChain(deep));
  head.x.vector3(head.S.target, vec(1, 2, 3));
  out = head.run();
  for (u32 j = 0; j < kNumJoints; ++j) EXPECT_LT(rotationDistance(rotOf(out, j), rotOf(head.in, j)), 1e-7f);
}

// Without temporary memory the chain tasks pass their input through.
TEST(IKTaskRobustness, NoTemporaryMemoryPassesTheInputThrough) {
  HeadLookRun head;
  head.x.vector3(head.S.target, vec(1, 2, 2));
  head.x.h.m_dispatcher->setAllocators(nullptr, &KNP::HeapAllocator::instance());
  TransformBuffer* out = head.run();
  // The output must still be created, since just the first allocator is taken away. The bindings
  // were made before that, in the constructor.
  ASSERT_NE(out, nullptr);
  for (u32 j = 0; j < kNumJoints; ++j) EXPECT_LT(rotationDistance(rotOf(out, j), rotOf(head.in, j)), 1e-7f) << j;
  GunAimRun gun(kSpine);
  gun.x.vector3(gun.S.target, vec(2, 1.5f, 4));
  gun.x.h.m_dispatcher->setAllocators(nullptr, &KNP::HeapAllocator::instance());
  out = gun.run();
  ASSERT_NE(out, nullptr);
  for (u32 j = 0; j < kNumJoints; ++j) EXPECT_LT(rotationDistance(rotOf(out, j), rotOf(gun.in, j)), 1e-7f) << j;
}

// With the set-up's joint-limit switch and a joint-limits attribute, the arm's joints are clamped.
TEST(GunAimTask, JointLimitsClampTheArm) {
  GunAimRun r(kSpine);
  r.x.record(r.S.setup, ak::GunAimSetup(1.0f, false, true));
  std::vector<std::optional<ak::IKJointLimitDesc>> limits(kNumJoints);
  ak::IKJointLimitDesc tight;  // no twist, swings of 0.05 rad
  tight.swing1 = tight.swing2 = 0.05f;
  limits[kShoulder] = tight;
  r.x.record(r.S.jointLimits, ak::JointLimits(limits));
  r.x.vector3(r.S.target, vec(2, 1.5f, 4));
  TransformBuffer* out = r.run();
  ASSERT_NE(out, nullptr);
  // The same limit built by hand in the solver's own form, to judge the output independently of
  // the record. Swings are stored as the tangent of a quarter of the angle, so 0.05 rad becomes
  // tan(0.0125), about 0.0125. Element 0 stays 0 in both bounds, which allows no twist.
  KR::IKJointLimit l{};
  l.frame = l.offset = Quat::identity();
  l.upper[1] = l.upper[2] = std::tan(0.25f * 0.05f);
  l.lower[1] = l.lower[2] = -l.upper[1];
  EXPECT_EQ(KR::IKJointLimit::isViolated(l, rotOf(out, kShoulder)), 0);
  expectSoundPose(out, r.in, false);
  // The same without the switch: the shoulder turns beyond the limits.
  GunAimRun free(kSpine);
  free.x.record(free.S.jointLimits, ak::JointLimits(limits));
  free.x.vector3(free.S.target, vec(2, 1.5f, 4));
  // The limits are bound here too, but the constructor's set-up leaves the switch off. This shows
  // that the target really drives the shoulder past the limit, so the check above does not pass
  // merely because the arm barely moved.
  EXPECT_NE(KR::IKJointLimit::isViolated(l, rotOf(free.run(), kShoulder)), 0);
}

}  // namespace
