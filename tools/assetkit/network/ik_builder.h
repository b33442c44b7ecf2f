#pragma once
// Definition records of the IK nodes (head look, gun aim, two-bone IK, lock foot, hips IK),
// their joint limits and the modify-joint node, written from readable descriptions at the
// offsets the runtime reads (from the attribute start, header included). The chains carry
// their point-IK records behind a head, stored as offsets that locating turns into pointers.
#include <optional>
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

inline constexpr u16 kHeadLookSetupType = 24;
inline constexpr u16 kHeadLookChainType = 25;
inline constexpr u16 kGunAimSetupType = 26;
inline constexpr u16 kGunAimChainType = 27;
inline constexpr u16 kTwoBoneIKSetupType = 28;
inline constexpr u16 kTwoBoneIKChainType = 29;
inline constexpr u16 kLockFootSetupType = 30;
inline constexpr u16 kLockFootChainType = 31;
inline constexpr u16 kLockFootStateType = 32;
inline constexpr u16 kHipsIKDefType = 33;
inline constexpr u16 kHipsIKLegsType = 34;
inline constexpr u16 kJointLimitsType = 84;
inline constexpr u16 kModifyJointDefType = 95;

// Twist (about x) and swing bounds as angles in radians; written as tangents of a quarter angle.
struct IKJointLimitDesc {
  Vec4 frame = kIdentityQuat;
  Vec4 offset = kIdentityQuat;
  f32 twistLower = 0, twistUpper = 0;
  f32 swing1 = 0, swing2 = 0;
};
struct PointIKJointDesc {
  Vec4 hingeAxis{1, 0, 0, 0};
  bool isHinge = false;
  f32 weight = 0;
  bool applyJointLimits = false;
  IKJointLimitDesc limits;
  bool enabled = true;
};
struct PointIKDesc {
  Vec4 pointingVector{0, 0, 1, 0};
  Vec4 worldUpAxis{0, 1, 0, 0};
  bool disableRollCorrection = false;
  bool keepUpright = false;
  // One per chain joint root-most first, then the pseudo-joints (head look: the pointing
  // origin; gun aim: the gun, then the barrel end).
  std::vector<PointIKJointDesc> joints;
};

AttribDesc HeadLookSetup(f32 blendWeight, bool targetFollowsTrajectoryDelta, bool targetInWorldSpace);
struct HeadLookChainDesc {
  Vec4 endEffectorOffset{};
  u32 endJoint = 0, rootJoint = 0;
  PointIKDesc ik;  // numJoints + 1 entries
};
AttribDesc HeadLookChain(const HeadLookChainDesc& desc);

AttribDesc GunAimSetup(f32 blendWeight, bool targetInWorldSpace, bool applyJointLimits);
struct GunAimChainDesc {
  Vec4 gunPivotOffset{}, gunBarrelOffset{0, 0, 1, 0};
  Vec4 secondaryHingeAxis{0, 0, 1, 0}, primaryHingeAxis{0, 0, 1, 0};
  u32 rootJoint = 0, endJoint = 0, gunJoint = 0, primaryHand = 0, secondaryHand = 0;
  bool targetFollowsTrajectoryDelta = false, useSecondaryArm = false;
  PointIKDesc ik;  // numJoints + 2 entries
};
AttribDesc GunAimChain(const GunAimChainDesc& desc);

struct TwoBoneIKSetupDesc {
  Vec4 defaultTargetOrientation = kIdentityQuat;
  f32 swivelAngle = 0, blendWeight = 1, twistWeight = 0;
  bool keepEndJointOrientation = false, updateEndJointOrientation = false;
  bool targetBeforeTrajectoryDelta = false, targetInWorldSpace = false;
  bool targetRelativeToJoint = false, targetOrientationFromJoint = false;
};
AttribDesc TwoBoneIKSetup(const TwoBoneIKSetupDesc& desc);
struct TwoBoneIKChainDesc {
  Vec4 hingeAxis{0, 0, 1, 0};
  Vec4 midJointReferenceAxis{0, 0, 1, 0};
  u32 endJoint = 0, referenceJoint = 0;
  bool referenceAxisInCharacterSpace = false;
};
AttribDesc TwoBoneIKChain(const TwoBoneIKChainDesc& desc);

struct LockFootSetupDesc {
  u32 upAxis = 1;
  bool lockHeight = false, noReexpression = false;
  f32 blendWeight = 1, twistWeight = 0;
};
AttribDesc LockFootSetup(const LockFootSetupDesc& desc);
struct LockFootChainDesc {
  Vec4 hingeAxis{0, 0, 1, 0};
  Vec4 ballDirection{};
  Vec4 footDirection{0, 0, 1, 0};
  f32 groundHeight = 0, ballThreshold = 0;
  u32 hip = 0, knee = 0, ankle = 0, ball = 0, second = 0;
  u32 footstepUserData = 0;
  f32 orientationFollowThreshold = 1, catchUpRate = 0.5f, catchUpRadius = 0.01f, maxReachFraction = 0.99999f;
  f32 minBallHeight = 0;
  bool ballCorrection = false, useBallHeight = false, groundClamp = false, lockOrientation = false;
};
AttribDesc LockFootChain(const LockFootChainDesc& desc);

struct HipsIKDefDesc {
  Vec4 footTurnAxis{0, 1, 0, 0};
  f32 footTurnWeight = 0, legTwistWeight = 0;
  bool offsetInHipsSpace = false, keepFootOrientation = false;
};
AttribDesc HipsIKDef(const HipsIKDefDesc& desc);
struct HipsIKLegsDesc {
  Vec4 hingeAxis[2] = {{0, 0, 1, 0}, {0, 0, 1, 0}};
  u32 legs[2][4] = {};  // root, mid, end, effector
  u32 hipsJoint = 0;
  bool hasEffectorJoint = false;
};
AttribDesc HipsIKLegs(const HipsIKLegsDesc& desc);

// One entry per rig joint: its limits, or none.
AttribDesc JointLimits(const std::vector<std::optional<IKJointLimitDesc>>& perJoint);

struct ModifyJointDefDesc {
  bool eulerDegrees = false;
  u32 space = 0;  // 2 character, 3 world, else the parent frame
  bool replacePosition = false, replaceRotation = false;
};
AttribDesc ModifyJointDef(const ModifyJointDefDesc& desc);

}  // namespace assetkit::network
