#pragma once
// Parameter slots of the IK tasks: the one table that the task functions read and the IK node
// queuing functions write. The trajectory-delta-and-transforms variants carry the delta in
// channel 0 of their input buffer and so lack the separate delta slot; their later slots are one
// lower (`merged`).
#include "kinet/krTypes.h"

namespace KR {
namespace IKSlots {

// 61 TaskHeadLookTransforms / 62 TaskHeadLookTrajectoryDeltaAndTransforms
struct HeadLook {
  u32 in, delta, weight, target, chain, setup, rig, out, root;
  static constexpr HeadLook of(bool merged) {
    return merged ? HeadLook{0, ~0u, 1, 2, 3, 4, 5, 6, 7} : HeadLook{0, 1, 2, 3, 4, 5, 6, 7, 8};
  }
  static constexpr u32 count(bool merged) { return merged ? 8 : 9; }
};
// 63, 66, 69: the set-ups.
struct Setup {
  enum : u32 { CharacterProperties, Out, Count };
};
// 64 TaskGunAimTransforms / 65 TaskGunAimTrajectoryDeltaAndTransforms
struct GunAim {
  u32 in, delta, target, weight, setup, chain, rig, out, root, jointLimits;
  static constexpr GunAim of(bool merged) {
    return merged ? GunAim{0, ~0u, 1, 2, 3, 4, 5, 6, 7, 8} : GunAim{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  }
  static constexpr u32 count(bool merged) { return merged ? 9 : 10; }
};
// 67 TaskTwoBoneIKTransforms / 68 TaskTwoBoneIKTrajectoryDeltaAndTransforms. The node binds
// control-parameter pins 0 to 4 to target, orientation, swivel, blend weight and twist weight.
struct TwoBoneIK {
  u32 in, delta, target, orientation, swivel, weight, twist, setup, chain, rig, out, characterProperties;
  static constexpr TwoBoneIK of(bool merged) {
    return merged ? TwoBoneIK{0, ~0u, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10} : TwoBoneIK{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  }
  static constexpr u32 count(bool merged) { return merged ? 11 : 12; }
  static constexpr u32 kNumPins = 5;
};
// 70 TaskLockFootTransforms / 76 TaskLockFootTrajectoryDeltaAndTransforms
struct LockFoot {
  u32 in, delta, weight, twist, setup, chain, rig, events, updateTime, state, out;
  static constexpr LockFoot of(bool merged) {
    return merged ? LockFoot{0, ~0u, 1, 2, 3, 4, 5, 6, 7, 8, 9} : LockFoot{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  }
  static constexpr u32 count(bool merged) { return merged ? 10 : 11; }
};
// 71 TaskHipsIKTransforms / 72 TaskHipsIKTrajectoryDeltaAndTransforms: the same slots. The node
// binds pins 0 to 4 to slots 5 to 9; pin 4 is the hips offset weight that gates the node.
struct HipsIK {
  enum : u32 { In, Out, Rig, Def, AnimSetDef, PositionOffset, RotationOffset, EulerOffset, FootTurnWeight,
               HipsWeight, Count };
  static constexpr u32 kFirstPin = PositionOffset;
  static constexpr u16 kWeightPin = HipsWeight - PositionOffset;
};
// 77 TaskModifyJointTransformTransforms / 78 TaskModifyJointTransformTrajectoryDeltaAndTransforms.
// Pin 0 enables the node; pins 1 and 2 feed position and rotation.
struct ModifyJoint {
  u32 in, delta, out, outDelta, position, rotation, joint, def, characterProperties, rig;
  static constexpr ModifyJoint of(bool merged) {
    return merged ? ModifyJoint{0, ~0u, 1, ~0u, 2, 3, 4, 5, 6, 7} : ModifyJoint{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  }
  static constexpr u32 count(bool merged) { return merged ? 8 : 10; }
};

}  // namespace IKSlots
}  // namespace KR
