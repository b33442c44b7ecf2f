#pragma once
// The closest-animation node: when it becomes active it compares the character's pose of the
// last one or two frames with the first frames of its candidate children, makes the closest one
// its only active child and can keep a rotation about the up axis that lines the candidate up
// with the current pose (its tasks blend that offset out). Functions are registered by name
// (krRegistrations.h); the attribute types are here.
//
// Definition (ATTRIB_TYPE_CLOSEST_ANIM_DEF, 35), offsets from the attribute start; stored
// offsets are relative to the attribute and become pointers when located:
//   16 up axis (3 f32) | 32 matching-frame orientation (quaternion) | 48 u8 rotation matching |
//   52 u32 value copied into the state | 56 f32 minimum |w| of an accepted alignment | 60 u32
//   matched joint slots n | 64 u8 precomputed | 65 u8 velocity (two frames matched) | 68 f32
//   position scale | 72 f32 orientation scale | 76 f32 orientation share | 80 u32 candidate
//   count | 88 offset of that many candidate offsets | 96 u32 guarded node count | 104 offset
//   of that many u16 node IDs.
// A precomputed candidate (32 bytes, 8-aligned) holds four offsets: its positions, its
// orientations, and optionally (0: none) its linear and angular velocities. A position set is
// 32 bytes {f32 minimum[4], f32 step[4]} and then n x 3 u16: value = minimum + q * step. An
// orientation set is n x 4 i16 (x, y, z, w), value = q / 32767. Sets are 4-aligned.
//
// Per-anim-set definition (ATTRIB_TYPE_CLOSEST_ANIM_DEF_ANIM_SET, 36): 16 u32 slot count, 20 u32
// weighted-joint count m, offsets at 24 (m f32 weights), 32 (m u16 rig joints) and 40 (m u16
// slots, each below the slot count).
//
// State (ATTRIB_TYPE_CLOSEST_ANIM_STATE, 37, 48 bytes): 16 the offset rotation (quaternion), 32
// the definition's value, 36 u8 pass-through, 37 u8 evaluating.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;
struct TaskParameters;

struct ClosestAnimPositionSet {
  f32 m_minimum[4];
  f32 m_step[4];
  u16 m_values[1];  // 3 per slot
};

struct ClosestAnimCandidate {
  const ClosestAnimPositionSet* m_positions;
  const i16* m_orientations;  // 4 per slot
  const ClosestAnimPositionSet* m_linearVelocities;
  const ClosestAnimPositionSet* m_angularVelocities;
};
static_assert(sizeof(ClosestAnimCandidate) == 32);

struct AttribDataClosestAnimDef : AttribData {
  f32 m_upAxis[3];
  u32 m_pad0;
  f32 m_matchingOrientation[4];
  u8 m_rotationMatching;
  u8 m_pad1[3];
  u32 m_stateValue;
  f32 m_minimumScalarPart;
  u32 m_numSlots;
  u8 m_precomputed;
  u8 m_useVelocity;
  u8 m_pad2[2];
  f32 m_positionScale;
  f32 m_orientationScale;
  f32 m_orientationShare;
  u32 m_numCandidates;
  u32 m_pad3;
  ClosestAnimCandidate** m_candidates;
  u32 m_numGuardedNodes;
  u32 m_pad4;
  NodeID* m_guardedNodes;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataClosestAnimDef) == 112);

struct AttribDataClosestAnimDefAnimSet : AttribData {
  u32 m_numSlots;
  u32 m_numJoints;
  f32* m_weights;
  u16* m_rigJoints;
  u16* m_slots;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataClosestAnimDefAnimSet) == 48);

struct ClosestAnimState : AttribData {
  f32 m_offset[4];
  u32 m_value;
  u8 m_passThrough;
  u8 m_evaluating;
  u8 m_pad[10];
};
static_assert(sizeof(ClosestAnimState) == 48);

// The rotation about y that best lines `candidate` positions up with `current` ones over the
// weighted slots (quaternion x, y, z, w with x = z = 0), identity when its |w| is below
// `minimumScalarPart`.
void closestAnimAlignment(const f32 (*candidate)[3], const f32 (*current)[3], const f32* weights, u32 count,
                          f32 minimumScalarPart, f32 out[4]);

// The node's tasks: the active child's output with the state's offset rotation blended on.
// The offset is taken from the identity by the blend weight w (shortest-path interpolation,
// then unit length; no state: the identity) and turns every used channel from 1 whose rig
// parent is channel 0 or lies outside the rig (position rotated, orientation premultiplied);
// a trajectory delta turns with it (position rotated, orientation q d q*). The other channels
// and the used flags are the child's.
//
// 155 TaskClosestAnimTransforms, 11 parameters: 0 output transform buffer (semantic 6), 1 the
//   child's transform buffer, 2 the rig, 3 the child's sync-event track, 4 the child's transform
//   rates, 5 the blend weight w (first input control parameter, a float; unconnected: 1, and
//   clamped to [0, 1]), 6 the child's trajectory delta, 7 the state (37), 8 the node's update
//   time, 9 the node's own transform rates, 10 the dead-blend positions. Channel 0 stays.
// 157 TaskClosestAnimTrajectoryDeltaAndTransforms, 10 parameters: as 155 without parameter 6
//   (the state at 6, update time 7, own rates 8, dead-blend positions 9); parameter 0 and 1 are
//   trajectory-delta-and-transforms buffers (semantic 9), whose channel 0 turns as a delta.
// 156 TaskClosestAnimTrajectoryDelta, 5 parameters: 0 output trajectory delta, 1 the child's
//   trajectory delta, 2 its sync-event track, 3 its transform rates, 4 the state. No weight
//   reaches it: the whole offset. A missing child delta gives a filtered-out output.
// Parameters 3, 4 and 8 to 10 order the task after what the child and the node keep; the
// tasks do not read them.
void TaskClosestAnimTransforms(TaskParameters* p);
void TaskClosestAnimTrajectoryDelta(TaskParameters* p);
void TaskClosestAnimTrajectoryDeltaAndTransforms(TaskParameters* p);

}  // namespace KR
