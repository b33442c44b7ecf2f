#pragma once
// AnimRigDef: the rig of an animation set, an asset (type 1) stored with offsets from its start.
//
// Layout: 0 u32 trajectory bone index; 4 u32 character root bone index; 8 u32 smoothing limit:
// the number of leading channels whose positions the output smoothing filters (0: none; at
// most the bone count, checked at locate); 12..31 reserved;
// 32 offset of the hierarchy block; 40 reserved; 48 offset of the bone-name ID/string table;
// 56 offset of the bind-pose ATTRIB_TYPE_TRANSFORM_BUFFER attribute.
// Hierarchy block: u32 bone count; pad; 8-byte field pointing at the parent indices (stored as
// 16, their offset in the block); from 16, one u32 parent index per bone (0xFFFFFFFF: none).
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;
class IdStringTable;
struct AttribDataTransformBuffer;

class AnimRigDef {
 public:
  static constexpr u32 kHeaderSize = 64;
  static constexpr u32 kNoParent = 0xFFFFFFFF;

  struct Hierarchy {
    u32 m_numBones;
    u32 m_pad;
    u32* m_parents;
  };

  // Asset locator of type 1: checks the whole rig against `size`, then fixes it up in place.
  static bool locateAsset(void* asset, u64 size);
  static bool validate(BlobCheck& check);
  static bool locate(AnimRigDef* rig);
  static bool dislocate(AnimRigDef* rig);

  u32 getNumBones() const { return m_hierarchy ? m_hierarchy->m_numBones : 0; }
  u32 getParentBoneIndex(u32 bone) const { return m_hierarchy->m_parents[bone]; }
  // The parent of every bone, getNumBones() entries (null without a hierarchy).
  const u32* getParentBoneIndices() const { return m_hierarchy ? m_hierarchy->m_parents : nullptr; }
  u32 getTrajectoryBoneIndex() const { return m_trajectoryBoneIndex; }
  u32 getCharacterRootBoneIndex() const { return m_characterRootBoneIndex; }
  u32 getSmoothingLimit() const { return m_smoothingLimit; }
  const IdStringTable* getBoneNameMap() const { return m_boneNames; }
  const AttribDataTransformBuffer* getBindPose() const { return m_bindPose; }

 private:
  u32 m_trajectoryBoneIndex;
  u32 m_characterRootBoneIndex;
  u32 m_smoothingLimit;
  u8 m_reserved0[20];
  Hierarchy* m_hierarchy;
  u64 m_reserved1;
  IdStringTable* m_boneNames;
  AttribDataTransformBuffer* m_bindPose;
};
static_assert(sizeof(AnimRigDef) == 64);

}  // namespace KR
