#pragma once
// Attribute records of the IK tasks, used in place inside the network definition (the lock-foot
// state lives in the node's bin). Offsets are fixed by the stored format; the static_asserts
// below pin them. The chains (25, 27) and the joint limits (84) store byte offsets that locate
// turns into pointers; every other record is plain.
//
// Joint limits (type 84), our layout: 16 u32 joint count J, 20 u32 limit count L, 24 offset of
// J u32 slots (a limit index below L, or 0xFFFFFFFF for a joint without limits), 32 offset of L
// 68-byte IKJointLimit records; the slots start at byte 48, the records at the first 4-byte
// boundary after the slots.
//
// The field offsets are those of the stored format; the records derive from AttribData, so the
// tests check them through the kit's writer rather than offsetof.
#include <cstddef>

#include "kinet/krTypes.h"
#include "kinet/solvers/krPointIK.h"

namespace KR {

class BlobCheck;
class NetworkDef;

struct AttribDataHeadLookSetup : AttribData {  // 24
  f32 m_blendWeight;
  u8 m_targetFollowsTrajectoryDelta;
  u8 m_targetInWorldSpace;
  u8 m_pad[10];
};
static_assert(sizeof(AttribDataHeadLookSetup) == 32);

struct AttribDataHeadLookChain : AttribData {  // 25
  KNP::Vector3 m_endEffectorOffset;
  u32 m_endJointIndex;
  u32 m_rootJointIndex;
  u32 m_numJoints;
  u32 m_pad;
  PointIKParams* m_pointIKParams;
  u8 m_pad2[8];
  static constexpr u32 kHeadSize = 64;
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* a, void* location);
  static bool validate(BlobCheck& c, u64 offset, u64 available);
  // Bytes of a chain of n joints (n + 1 per-joint records).
  static u64 sizeFor(u32 numJoints);
};
static_assert(sizeof(AttribDataHeadLookChain) == 64);

struct AttribDataGunAimSetup : AttribData {  // 26
  u8 m_pad0[16];
  f32 m_blendWeight;
  u8 m_pad1;
  u8 m_targetInWorldSpace;
  u8 m_applyJointLimits;
  u8 m_pad2[9];
};
static_assert(sizeof(AttribDataGunAimSetup) == 48);

struct AttribDataGunAimIKChain : AttribData {  // 27
  KNP::Vector3 m_gunPivotOffset;
  KNP::Vector3 m_gunBarrelOffset;
  u8 m_pad0[16];
  KNP::Vector3 m_secondaryHingeAxis;
  KNP::Vector3 m_primaryHingeAxis;
  u32 m_rootJointIndex;
  u32 m_secondaryHandJointIndex;
  u32 m_primaryHandJointIndex;
  u32 m_pad1;
  u8 m_targetFollowsTrajectoryDelta;
  u8 m_useSecondaryArm;
  u8 m_pad2[2];
  u32 m_numJoints;
  PointIKParams* m_pointIKParams;
  u32 m_gunJointIndex;
  u32 m_endJointIndex;
  u8 m_pad3[8];
  static constexpr u32 kHeadSize = 144;
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* a, void* location);
  static bool validate(BlobCheck& c, u64 offset, u64 available);
  // Bytes of a chain of n spine joints (n + 2 per-joint records).
  static u64 sizeFor(u32 numJoints);
};
static_assert(sizeof(AttribDataGunAimIKChain) == 144);

struct AttribDataTwoBoneIKSetup : AttribData {  // 28
  KNP::Quat m_defaultTargetOrientation;
  f32 m_defaultSwivelAngle;
  f32 m_defaultBlendWeight;
  u8 m_pad0;
  u8 m_keepEndJointOrientation;
  u8 m_updateEndJointOrientation;
  u8 m_targetBeforeTrajectoryDelta;
  u8 m_targetInWorldSpace;
  u8 m_targetRelativeToJoint;
  u8 m_targetOrientationFromJoint;
  u8 m_pad1;
  f32 m_defaultTwistWeight;
  u8 m_pad2[12];
};
static_assert(sizeof(AttribDataTwoBoneIKSetup) == 64);

struct AttribDataTwoBoneIKChain : AttribData {  // 29
  KNP::Vector3 m_hingeAxis;
  KNP::Vector3 m_midJointReferenceAxis;
  u32 m_endJointIndex;
  u8 m_pad0[8];
  u32 m_referenceJointIndex;
  u8 m_referenceAxisInCharacterSpace;
  u8 m_pad1[15];
};
static_assert(sizeof(AttribDataTwoBoneIKChain) == 80);

struct AttribDataLockFootSetup : AttribData {  // 30
  u32 m_upAxisIndex;
  u8 m_lockHeight;
  u8 m_pad0;
  u8 m_noReexpression;
  u8 m_pad1;
  f32 m_defaultBlendWeight;
  f32 m_defaultTwistWeight;
};
static_assert(sizeof(AttribDataLockFootSetup) == 32);

struct AttribDataLockFootChain : AttribData {  // 31
  KNP::Vector3 m_hingeAxis;
  f32 m_ballDirection[3];
  f32 m_pad0;
  KNP::Vector3 m_footDirection;
  f32 m_groundHeight;
  f32 m_ballThreshold;
  u32 m_hipIndex;
  u32 m_kneeIndex;
  u32 m_ankleIndex;
  u32 m_ballIndex;
  u32 m_secondIndex;
  u32 m_footstepUserData;
  f32 m_orientationFollowThreshold;
  f32 m_catchUpRate;
  f32 m_catchUpRadius;
  f32 m_maxReachFraction;
  f32 m_minBallHeight;
  u8 m_ballCorrection;
  u8 m_useBallHeight;
  u8 m_groundClamp;
  u8 m_lockOrientation;
  u8 m_pad1[8];
};
static_assert(sizeof(AttribDataLockFootChain) == 128);

struct AttribDataLockFootState : AttribData {  // 32
  // The accumulated trajectory: an ATTRIB_TYPE_TRANSFORM with its own header.
  AttribData m_trajectoryHeader;
  KNP::Vector3 m_trajectoryPos;
  KNP::Quat m_trajectoryRot;
  KNP::Vector3 m_previousPos;
  KNP::Quat m_previousRot;
  KNP::Vector3 m_pinnedPos;
  KNP::Quat m_pinnedRot;
  u8 m_free;
  u8 m_seenPreviously;
  u8 m_lockStarts;
  u8 m_pad0;
  f32 m_orientationLockTime;
  f32 m_easeTime;
  f32 m_followTime;
  u8 m_followLong;
  u8 m_pad1[15];

  static constexpr u32 kSize = 160;
  // The initial values (free, identity transforms, times 0); the header is left to the caller.
  void reset();
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void getMemoryRequirements(AttribMemoryRequirements& out, const NetworkDef*);
  // 80 bytes: sixteen big-endian words, three flags, 13 zero bytes.
  static u32 serialise(void*, void*, const AttribData* a, void* out);
  static bool validate(BlobCheck& c, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataLockFootState) == 160);

struct AttribDataHipsIKDef : AttribData {  // 33
  KNP::Vector3 m_footTurnAxis;
  f32 m_footTurnWeight;
  f32 m_legTwistWeight;
  u8 m_offsetInHipsSpace;
  u8 m_keepFootOrientation;
  u8 m_pad[6];
};
static_assert(sizeof(AttribDataHipsIKDef) == 48);

struct AttribDataHipsIKAnimSetDef : AttribData {  // 34
  KNP::Vector3 m_hingeAxis[2];
  u32 m_legJoints[2][4];  // root, mid, end, effector
  u32 m_hipsJointIndex;
  u8 m_hasEffectorJoint;
  u8 m_pad[11];
};
static_assert(sizeof(AttribDataHipsIKAnimSetDef) == 96);

struct AttribDataJointLimits : AttribData {  // 84
  u32 m_numJoints;
  u32 m_numLimits;
  u32* m_slots;
  IKJointLimit* m_limits;
  u8 m_pad[8];
  static constexpr u32 kNone = 0xFFFFFFFFu;
  static constexpr u32 kMaxJoints = 4096;
  const IKJointLimit* limitOf(u32 joint) const {
    if (joint >= m_numJoints || m_slots[joint] >= m_numLimits) return nullptr;
    return &m_limits[m_slots[joint]];
  }
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& c, u64 offset, u64 available);
  static u64 slotsOffset() { return 48; }
  static u64 limitsOffset(u32 numJoints) { return 48 + 4 * u64(numJoints); }
  static u64 sizeFor(u32 numJoints, u32 numLimits) { return limitsOffset(numJoints) + 68 * u64(numLimits); }
};
static_assert(sizeof(AttribDataJointLimits) == 48);

struct AttribDataModifyJointDef : AttribData {  // 95
  u32 m_rotationUnits;  // 1: Euler degrees
  u32 m_space;          // 2 character, 3 world, else parent
  u32 m_positionMode;   // 2 replace, else add
  u32 m_rotationMode;
};
static_assert(sizeof(AttribDataModifyJointDef) == 32);

// Validators of the plain records: the size their fields need, finite floats, and a lock-foot
// up axis of 0, 1 or 2.
struct IKPlainValidators {
  static bool headLookSetup(BlobCheck& c, u64 offset, u64 available);
  static bool gunAimSetup(BlobCheck& c, u64 offset, u64 available);
  static bool twoBoneIKSetup(BlobCheck& c, u64 offset, u64 available);
  static bool twoBoneIKChain(BlobCheck& c, u64 offset, u64 available);
  static bool lockFootSetup(BlobCheck& c, u64 offset, u64 available);
  static bool lockFootChain(BlobCheck& c, u64 offset, u64 available);
  static bool hipsIKDef(BlobCheck& c, u64 offset, u64 available);
  static bool hipsIKAnimSetDef(BlobCheck& c, u64 offset, u64 available);
  static bool modifyJointDef(BlobCheck& c, u64 offset, u64 available);
};

}  // namespace KR
