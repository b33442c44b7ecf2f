#pragma once
// Stored definitions of the closest-animation node: the node definition (35) with its optional
// precomputed candidate poses, and the per-anim-set joint weighting (36). Offsets are stored
// relative to the attribute and become pointers when located.
#include <cstring>

#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

// A packed-position set: per matched joint slot three u16, position = offset + q * scale.
struct ClosestAnimPackedPositions {
  f32 m_offset[3];
  f32 m_scale[3];
  // numSlots x 3 u16 follow.
  static u64 sizeFor(u32 numSlots) { return 24 + 6 * u64(numSlots); }
  void get(u32 slot, f32 out[3]) const {
    u16 q[3];
    std::memcpy(q, reinterpret_cast<const u8*>(this) + 24 + 6 * u64(slot), sizeof q);
    for (u32 k = 0; k < 3; ++k) out[k] = m_offset[k] + f32(q[k]) * m_scale[k];
  }
};

// A quantised-quaternion set: per slot four i16 (x, y, z, w), component = q / 32767.
struct ClosestAnimQuantisedQuats {
  static u64 sizeFor(u32 numSlots) { return 8 * u64(numSlots); }
  void get(u32 slot, f32 out[4]) const {
    i16 q[4];
    std::memcpy(q, reinterpret_cast<const u8*>(this) + 8 * u64(slot), sizeof q);
    for (u32 k = 0; k < 4; ++k) out[k] = f32(q[k]) / 32767.0f;
  }
};

// One candidate's stored pose: positions and orientations of every slot, and optionally the
// linear and angular velocities (null when absent).
struct ClosestAnimPrecomputed {
  const ClosestAnimPackedPositions* m_positions;
  const ClosestAnimQuantisedQuats* m_orientations;
  const ClosestAnimPackedPositions* m_linearVelocities;
  const ClosestAnimPackedPositions* m_angularVelocities;
};
static_assert(sizeof(ClosestAnimPrecomputed) == 32);

// ATTRIB_TYPE_CLOSEST_ANIM_DEF (35).
struct AttribDataClosestAnimDef : AttribData {
  f32 m_upAxis[3];
  f32 m_pad0;
  f32 m_matchOrientation[4];  // root orientation of the world-transform computation
  u8 m_rotationMatching;
  u8 m_pad1[3];
  u32 m_stateValue;               // copied into the state
  f32 m_minAlignmentScalar;       // smallest |w| of an accepted alignment rotation
  u32 m_numMatchedSlots;
  u8 m_precomputed;
  u8 m_useVelocity;
  u8 m_pad2[2];
  f32 m_positionScale;
  f32 m_orientationScale;
  f32 m_orientationShare;
  u32 m_numCandidates;
  u32 m_pad3;
  ClosestAnimPrecomputed** m_candidates;  // with the precomputed flag, one per candidate
  u32 m_numGuardedNodes;
  u32 m_pad4;
  NodeID* m_guardedNodes;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataClosestAnimDef) == 112);

// ATTRIB_TYPE_CLOSEST_ANIM_DEF_ANIM_SET (36). Every slot index is below the slot count; the rig
// joint indices are checked against the rig where they are used.
struct AttribDataClosestAnimDefAnimSet : AttribData {
  u32 m_numSlots;
  u32 m_numWeightedJoints;
  f32* m_weights;
  u16* m_rigJoints;
  u16* m_slots;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataClosestAnimDefAnimSet) == 48);

}  // namespace KR
