#pragma once
// One bone set as the managed side authored it, and its binary form: the names of its bones,
// each bone's parent (an index into the same order, -1 for the root) and eight pose values,
// the dynamic flag, and for a dynamic set (flag 1 only) the global configuration (eleven
// 32-bit values) and the per-bone physical records (16 bytes each). Little-endian, lists as a
// u32 count then the elements, strings as a u32 length then the bytes, no header.
#include "common/base/types.h"
#include "core/io/byte_stream.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

inline constexpr u32 kBoneSetGlobalConfigWords = 11;
inline constexpr u32 kBoneSetPoseWords = 8;

struct BoneSetGlobalConfig {
  i32 solverFrequency = 0;  // iterations per second
  f32 stiffnessFrequency = 0.0f;
  f32 damping = 0.0f;
  f32 reserved3 = 0.0f;
  f32 linearInertia = 0.0f;
  f32 frameInertiaA = 0.0f;
  f32 frameInertiaB = 0.0f;
  f32 gravityX = 0.0f, gravityY = 0.0f, gravityZ = 0.0f;  // simulation space
  f32 reserved10 = 0.0f;
};
static_assert(sizeof(BoneSetGlobalConfig) == 4 * kBoneSetGlobalConfigWords);

struct BonePhysicalRecord {
  u32 key = 0;              // the particle's value in the bone set's second index list
  f32 motionRadius = 0.0f;  // greatest distance from the animated target
  f32 bendStiffness = 0.0f;
  f32 reserved = 1.0f;
};
static_assert(sizeof(BonePhysicalRecord) == 16);

class BoneSetData {
 public:
  BoneSetData();
  // Reads the blob over the contents: the three lists are replaced, the flag read, and only
  // with flag 1 the configuration and records (else they keep what they held). False, with
  // the contents unchanged, when the blob ends early or a count does not fit.
  bool Read(ByteReader& reader);
  // Writes what Read consumes.
  void Write(ByteWriter& writer) const;
  bool operator==(const BoneSetData& o) const;

  TrackedVector<LibString> boneNames;
  TrackedVector<u32> boneParents;  // 0xFFFFFFFF: the root
  TrackedVector<u32> bonePoses;    // eight per bone
  u32 isDynamic = 0;               // non-zero: the built set is dynamic
  BoneSetGlobalConfig globalConfig;
  TrackedVector<BonePhysicalRecord> boneConfigs;
};

}  // namespace corvane
