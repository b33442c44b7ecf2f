#pragma once
// Retargeting a pose from one rig onto another, and the per-joint scales of the scale-character
// node. The stored data (rig retarget mappings, storage statistics) is used in place inside the
// network definition; the retarget state holds a solver prepared for one pair of rigs whose
// four-lane packets map four joints at a time through a rig-independent retarget space.
//
// Propagation of joint-limit clamps along a chain. Chain packets run from the chain's end joint
// (first) to its root-most joint (last), so when a propagating lane of a chain joint is clamped
// from q to q', the joint above it (its next packet, handled later) takes the change on its own
// side: r' = r * q * conj(q'), keeping the pair's combined rotation r * q = r' * q'. The
// root-most joint has no joint above it; its change goes down the chain instead, one joint after
// another along the previous links: c' = conj(q') * q * c, each clamped again and handing its own
// change on. A propagating chain therefore ends at clamped rotations while the combined rotation
// of its joints is kept wherever a joint that is not clamped can absorb the change.
#include "kinet/krTypes.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

class BlobCheck;
class TransformBuffer;

// One joint of a rig retarget mapping, 176 bytes. Vectors are four floats (w unused for
// positions); limits are tangents of quarter angles.
struct RetargetJointRecord {
  f32 offsetPosition[4];
  f32 offsetRotation[4];
  f32 framePosition[4];
  f32 frameRotation[4];
  f32 limitFrameA[4];
  f32 limitFrameB[4];
  f32 limitLow[4];   // x: lower twist limit
  f32 limitHigh[4];  // x: upper twist limit, y, z: the two swing radii
  u8 unused[16];
  f32 rotationWeight;
  f32 positionWeight;
  f32 chainCurvature;
  u32 flipFlags;  // bits 0 to 5: negate rotation x, y, z and position x, y, z in retarget space
  u8 keepBindPosition;
  u8 hasLimit;
  u8 limitPropagates;
  u8 pad[13];
};
static_assert(sizeof(RetargetJointRecord) == 176);

struct RigRetargetMappingBody {
  f32 rigScale;
  u32 pad;
  i32* retargetIndex;  // N entries, -1: not retargeted
  u32* ancestorJoint;  // N entries
  RetargetJointRecord* jointRecords;
};
static_assert(sizeof(RigRetargetMappingBody) == 32);

// Type 89. Stored form: offsets; located: pointers.
struct AttribDataRigRetargetMapping : AttribData {
  u32 m_numJoints;
  u32 m_pad;
  RigRetargetMappingBody* m_body;

  // The layout rule: the body at 32; within the body the index arrays at 32 and
  // round4(32 + 4N), the records at round16(32 + 8N).
  static constexpr u64 kBodyOffset = 32;
  static constexpr u64 retargetIndexOffset(u32) { return 32; }
  static constexpr u64 ancestorOffset(u32 n) { return (32 + 4 * u64(n) + 3) / 4 * 4; }
  static constexpr u64 recordsOffset(u32 n) { return (32 + 8 * u64(n) + 15) / 16 * 16; }
  static constexpr u64 sizeFor(u32 n) { return kBodyOffset + recordsOffset(n) + 176 * u64(n); }

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* a, void* location);
  // Offsets equal to the layout rule, everything inside `available`, every float finite.
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataRigRetargetMapping) == 32);

// Type 91, 36 bytes stored.
struct AttribDataRetargetStorageStats : AttribData {
  u32 m_numRetargetEntries;
  u32 m_maxRigJoints;
  u32 m_jointCountTerm;
  u32 m_chainCountTerm;
  u32 m_packetLimit;  // 0: no bound

  // P = ceil((jointCountTerm - 3 + 6 chainCountTerm) / 4), capped by a non-zero packetLimit not
  // above it; computed in 64 bits, a negative estimate gives 0.
  u64 packetCount() const;
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataRetargetStorageStats) == 40, "36 bytes stored, padded to the header's alignment");

struct RetargetEntry {
  i32 sourceJoint;
  i32 targetJoint;
  u32 sourceLength;
  u32 targetLength;
};

// Four lanes: one joint of this side each.
struct RetargetPacket {
  u32 joint[4];
  u32 parentJoint[4];
  u32 otherUpper[4];
  u32 otherLower[4];
  f32 fraction[4];
  f32 rotationRatio[4];
  f32 positionRatio[4];
  u8 used[4];
  u8 hasParent[4];
  u8 hasUpper[4];
  i32 previous;  // toward the chain's end joint; -1: none
  i32 next;      // toward the chain's root; -1: none
  u32 firstPacket;
  u32 lastPacket;
  u8 simple;
  u8 rotationRatiosAllOne;
  u8 positionRatiosAllOne;
  u8 pad;
};

// Structure of arrays, one float per lane; rows in the order of the enum.
struct alignas(16) PacketFrames {
  enum Row {
    kOffsetPos = 0,      // x, y, z
    kOffsetRot = 3,      // x, y, z, w
    kFramePos = 7,       // x, y, z
    kFrameRot = 10,      // x, y, z, w
    kParentFramePos = 14,
    kParentFrameRot = 17,
    kLaneMask = 21,      // all bits set for used lanes
    kRows = 22
  };
  f32 row[kRows][4];
};

struct alignas(16) PacketLimits {
  enum Row {
    kFrameA = 0,   // x, y, z, w
    kFrameB = 4,   // x, y, z, w
    kLow = 8,      // x, y, z
    kHigh = 11,    // x, y, z
    kLimitMask = 14,
    kSourceFlip = 15,  // six masks: rotation x, y, z, position x, y, z
    kTargetFlip = 21,  // six masks
    kPositionMask = 27,
    kPropagationMask = 28,
    kRows = 29
  };
  f32 row[kRows][4];
  u8 anyLimit;
  u8 anyPropagation;
  u8 pad[14];
};

struct alignas(16) RetargetSolver {
  f32 inverseSourceScale[4];
  f32 targetScale[4];
  u32 numRetargetEntries;
  u32 maxRigJoints;
  u64 stateSize;
  u32 stateAlignment;
  u32 packetCapacity;
  u32 numSourcePackets;
  u32 numTargetPackets;
  u32 firstSourceChainPacket;
  u32 firstTargetChainPacket;
  u8 blendWithBindPose;
  u8 prepared;  // 1 once a preparation succeeded
  u8 pad[2];
  u32 sourceJointCount;  // of the prepared pair
  u32 targetJointCount;
  u32 pad2;
  RetargetEntry* entries;
  RetargetPacket* sourcePackets;
  RetargetPacket* targetPackets;
  PacketFrames* sourceFrames;  // element 0; element -1 precedes it
  PacketFrames* targetFrames;  // element 0; element -1 precedes it
  PacketLimits* limits;

  // Offsets of the arrays from the solver for P packets and E entries (E at least 1), and the
  // end of the solver's memory.
  struct Layout {
    u64 entries, sourcePackets, targetPackets, sourceFrames, targetFrames, limits, end;
  };
  static Layout layout(u64 numPackets, u64 numEntries);
  void relocateArrays(void* self);
};

// Type 88.
struct AttribDataRetargetState : AttribData {
  u32 m_sourceAnimSet;
  u32 m_targetAnimSet;
  RetargetSolver* m_solver;

  static constexpr u64 kSolverOffset = 32;
  // Null handle when the statistics ask for more than 4 GiB or the allocator fails.
  static AttribDataHandle create(KNP::MemoryAllocator* allocator, const AttribDataRetargetStorageStats* stats,
                                 u16 refCount);
  static AttribMemoryRequirements getMemoryRequirements(const AttribDataRetargetStorageStats* stats);
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
};
static_assert(sizeof(AttribDataRetargetState) == 32);

// Type 90.
struct AttribDataScaleCharacterState : AttribData {
  u32 m_numJoints;
  u32 m_pad;
  f32* m_jointScale;

  static constexpr u64 kScalesOffset = 32;
  static AttribMemoryRequirements getMemoryRequirements(u32 numJoints) {
    return {roundUp(kScalesOffset + 4 * u64(numJoints), 16), 16};
  }
  static AttribDataHandle create(KNP::MemoryAllocator* allocator, u32 numJoints, u16 refCount);
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
};
static_assert(sizeof(AttribDataScaleCharacterState) == 32);

// The relocate that types 88 and 90 share: the pointer after the header, and for 88 the
// solver's arrays from its packet capacity and entry count.
void retargetStateRelocate(AttribData* a, void* location);

// A rig hierarchy as the preparation reads it: a parent index per joint, none when at or
// beyond the count.
struct RetargetHierarchy {
  u32 numJoints;
  const u32* parents;
  i32 parent(i64 joint) const {
    if (joint < 0 || joint >= i64(numJoints)) return -1;
    const u32 p = parents[joint];
    return p < numJoints ? i32(p) : -1;
  }
};

namespace Retarget {

enum class PrepareResult : u8 {
  kOk,
  kJointCountMismatch,  // a mapping's N differs from its rig's joint count
  kTooFewRigJoints,     // maxRigJoints below the source rig's joint count
  kBadScale,            // a rigScale not finite or not above 0
  kBadIndex,            // a retarget index at or beyond numRetargetEntries
  kTooFewPackets,       // the packet capacity does not cover the packets the builder writes
};

PrepareResult prepare(RetargetSolver& solver, const AttribDataRigRetargetMapping& sourceMapping,
                      u32 sourceJointCount, const RetargetHierarchy& sourceHierarchy,
                      const AttribDataRigRetargetMapping& targetMapping, u32 targetJointCount,
                      const RetargetHierarchy& targetHierarchy);
void setTargetScale(RetargetSolver& solver, f32 scale);
void setJointOffsets(RetargetSolver& solver, u32 targetJoint, const f32 offsetPosition[3],
                     const f32 offsetRotation[4], const f32 frameRotation[4]);

// Maps `sourcePose` (a value in every source channel, at most maxRigJoints channels) onto
// `output` (the target bind pose on entry). Returns false, leaving `output` untouched, when the
// solver is not prepared or the temporary memory cannot be had.
bool retarget(const RetargetSolver& solver, const TransformBuffer& sourcePose, TransformBuffer& output,
              KNP::MemoryAllocator* tempAllocator);

}  // namespace Retarget

}  // namespace KR
