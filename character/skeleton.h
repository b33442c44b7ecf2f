#pragma once
// A character's skeleton: the native twin of its bone hierarchy. The managed side hands over
// the bone names (bone-name ids), parents, bind pose and the output arrays in its own memory;
// the skeleton fills those every frame. Behind the base bones are 64 extra bones that bone
// sets take for their virtual bones; every change of the bone population rebuilds the
// parent-first order.
//
// Matrices: boneMatrices are in column-vector form (translation in column 3), built by
// MatrixFromPosQuatScale. The root transform and root scale are entry 0 of localTransforms
// and localScales (bone 0, "CharacterWorldRoot"); the root-transform array is
// engineTransforms.
#include "character/bone_set.h"
#include "character/bone_name_database.h"
#include "common/base/types.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"
#include "secondary-motion/capsule_collider_set.h"

namespace corvane {

class BoneSetData;
class ClothAsset;
class KinetNetwork;
class Skeleton;
class SkinMesh;

// The scheduler's queue forgets a skeleton that is destroyed (core/scheduler).
void DequeueSkeletonUpdate(Skeleton* skeleton);

// A bone transform: position (x, y, z, a fourth float not read), then rotation (x, y, z, w).
struct BoneTransform {
  Vector4 position;
  Quat rotation;
  static constexpr BoneTransform Identity() { return {{0, 0, 0, 0}, Quat::Identity()}; }
};
static_assert(sizeof(BoneTransform) == 32);

// One of a bone's matrices: four rows of four floats.
struct BoneMatrix {
  Vector4 rows[4];
};
static_assert(sizeof(BoneMatrix) == 64);

// updateMode values.
inline constexpr u32 kUpdateModeAnimator = 1;
inline constexpr u32 kUpdateModeNetworkPose = 2;
inline constexpr u32 kUpdateModeOwnJob = 8;
inline constexpr u32 kUpdateModeSkinMeshes = 16;
inline constexpr u32 kUpdateModeSimulateCloth = 32;
inline constexpr u32 kUpdateModeAttaches = 64;
inline constexpr u32 kUpdateModeAll = 0xFFFFFFFFu;

// boneFlags values.
inline constexpr u8 kBoneLocalSetByAttach = 1;  // also the managed side's local override
inline constexpr u8 kBoneModelSetByAttach = 2;  // also the FBX world override
inline constexpr u8 kBoneLocalOverrideLocked = 4;

inline constexpr u32 kExtraBoneCount = 64;
inline constexpr u32 kFrameOffsetRecordCount = 10;

// One record of the per-frame bone offsets: per entry 12 floats (position offset, Euler
// angles in radians with a fourth float not read, scale factor) and a bone index.
struct FrameBoneOffsetRecord {
  FrameBoneOffsetRecord();
  TrackedVector<f32> values;
  TrackedVector<u32> bones;
};

// What Init receives: the inputs with boneCount entries and the caller's output arrays.
struct SkeletonInit {
  u32 boneCount = 0;
  const i32* nameIds = nullptr;
  const BoneTransform* bindTransforms = nullptr;
  const i32* parents = nullptr;
  u32 avatarType = 2;
  BoneTransform* localTransforms = nullptr;  // capacity entries each, from here on
  Vector4* localScales = nullptr;
  BoneTransform* engineTransforms = nullptr;
  BoneTransform* modelTransforms = nullptr;
  i32* standardBoneIndices = nullptr;  // BaseBoneCounts[avatarType] entries
  i32* parentIndices = nullptr;
  i32* topOrder = nullptr;
  BoneTransform* bindPose = nullptr;
};

class Skeleton {
 public:
  Skeleton();
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;
  ~Skeleton();

  // Builds the skeleton. The counts are checked by the caller (CanInit). The caller arrays are
  // kept by address: the caller keeps them alive and in place while the skeleton lives.
  void Init(const SkeletonInit& init);
  // A bone count the skeleton can be built with: at least 1, capacity within i32.
  static bool CanInit(u32 boneCount) { return boneCount >= 1 && boneCount <= 0x7FFFFFFFu - kExtraBoneCount; }

  void RebuildBoneOrder();
  void BuildStandardBoneIndices();

  // Bone sets. Builds a set from a skin part's bones (count entries each: name ids, bind
  // transforms, parents as input indices) hung under the attach bone through a virtual root;
  // the slot index, or 0xFFFFFFFF (logged, nothing changed) when the extra bones it needs are
  // not free.
  u32 CreateBoneSetFromSkinPart(u32 count, const i32* nameIds, const BoneTransform* transforms, const i32* parents,
                                i32 attachNameId, i32 kind);
  // Builds a bone set from bone-set data: its names interned, its poses and parents, kind 1
  // when the data's flag is not 0 (then its dynamic bones are built), and the set registered
  // with the data. The slot index, or 0xFFFFFFFF (logged, nothing changed) when the data's
  // lists are shorter than its names need or the builder refuses.
  u32 AddBoneSetFromData(BoneSetData& data, i32 attachNameId);
  // Drops the set's references to its extra bones, restores the parents it changed and
  // rebuilds the order; false for a free or out-of-range slot.
  bool RemoveBoneSet(u32 slot);
  // The first slot whose occupancy bit is clear (or a new one, its bit word appended as
  // needed), holding a new empty record, its bit set.
  u32 AllocBoneSetSlot();
  // Clears the slot's bit and destroys its record; the slot list never shrinks.
  void FreeBoneSetSlot(u32 slot);
  // The record of an occupied slot whose kind matches, else null.
  BoneSet* GetBoneSet(u32 slot, i32 kind) const;
  // An extra bone no set uses any more: no name, no parent, identity local transforms, and
  // its name leaves the bone map.
  void ClearExtraBone(i32 bone);
  // The first unused extra bone, counted once: its bone index, or -1 when all 64 are used.
  i32 AllocExtraBone();
  // One more reference to an extra bone; base bones are not counted.
  void AddExtraBoneRef(i32 bone);

  // Colliders from a cloth asset's rigid-body records (80 bytes each: skin-bone slot, radius,
  // length, flag, 4x4 matrix in row-vector form); boneNames are the asset's bone names by
  // slot. Every collider list is emptied first; at most 32 spheres are kept.
  void UpdateRigidBodyFromRecords(const u8* records, u32 count, const LibString* boneNames, u32 nameCount,
                                  f32 sphereWidth, f32 sphereScale);
  // The same from a cloth asset's rigid bodies and bones, with its collision margin as the
  // sphere width and its fabric's asset scale as the sphere scale.
  void UpdateRigidBodyFromClothAsset(const ClothAsset& asset);

  // Accessors behind the exports.
  // The bone of a name (interned first); -1 when the skeleton has no bone of that name.
  i32 GetBoneIdByName(const char* name) const;
  // The bone of a bone-name id, or -1.
  i32 FindBoneByNameId(i32 nameId) const;
  // Copies the bone's name with its terminator and returns its length; a name of 300 bytes
  // or more writes one zero byte and gives -1; a bad index writes nothing and gives -1.
  i32 GetBoneNameById(i32 boneIndex, char* out) const;
  // Bytes GetBoneNamesInTopOrder writes: per bone of topOrder a u32 length and the name.
  size_t BoneNamesInTopOrderSize() const;
  void GetBoneNamesInTopOrder(u8* out) const;

  // Takes the next free frame-offset record and copies count entries; false when all ten
  // are in use (nothing is stored then).
  bool PushFrameBoneOffsetBuffer(const f32* values, const u32* bones, u32 count);
  void ClearAllFrameBoneOffsetBuffer() { frameOffsetsInUse = 0; }

  // The skeleton's update job body, run while updateMode has bit 8.
  void Update(f32 dt);
  // The bind pose composed down topOrder is within 100 units (summed over the base bones) of
  // the current model pose.
  bool IsNearBindPose() const;
  // Copies the root transform to the renderers of the skin meshes bound to the skeleton.
  void SyncAttachedRenderersRoot();

  u32 boneCount = 0;
  u32 capacity = 0;
  u32 avatarType = 2;

  // Caller arrays.
  BoneTransform* localTransforms = nullptr;
  Vector4* localScales = nullptr;
  BoneTransform* engineTransforms = nullptr;
  BoneTransform* modelTransforms = nullptr;
  i32* standardBoneIndices = nullptr;
  u32 standardBoneCount = 0;
  i32* parentIndices = nullptr;
  i32* topOrder = nullptr;
  u32 topOrderCount = 0;
  BoneTransform* bindPose = nullptr;

  // Owned arrays.
  TrackedVector<i32> boneNameIds;
  TrackedVector<std::pair<i32, i32>> nameIdToBone;  // (name id, bone), sorted by name id
  TrackedVector<Vector4> modelScales;
  TrackedVector<BoneMatrix> boneMatrices;
  TrackedVector<u8> boneFlags;
  TrackedVector<u32> extraBoneRefCounts;
  // topOrder after the root in blocks for the fused pass (BuildBonePassBlocks).
  TrackedVector<i32> passBlocks;
  u32 passBlockCount = 0;
  Vector4 bounds[2] = {};  // centre, half extent
  FrameBoneOffsetRecord frameOffsetRecords[kFrameOffsetRecordCount];
  u32 frameOffsetsInUse = 0;
  TrackedVector<BoneSet*> boneSets;  // a null entry is a free slot
  TrackedVector<u32> boneSetSlotBits;  // bit i of word i / 32: slot i holds a record
  // Its own colliders: spheres in model space, x mirrored, (-x, y, z, r).
  CapsuleColliderSet colliders{"Skeleton"};
  TrackedVector<SkinMesh*> skinMeshes;  // bound skin meshes, sorted by address
  LibString name;

  u32 updateMode = kUpdateModeAll;
  u8 forceBindPose = 0;
  u8 bindPoseCheck = 0;
  // Status of the network pose.
  u32 appliedBoneCount = 0;
  u32 mappedBoneCount = 0;
  u8 poseRequested = 0;
  u8 networkReady = 0;
  u8 noNetworkBuffer = 1;
  u32 instanceId = 0;
  // Which root record the renderers follow; 0 at creation.
  u32 rootOffsetSelector = 0;

  // Per-frame state the frame build clears.
  u8 frameFlags = 0;
  // The network whose pose the skeleton takes, set by the network binding; null when unbound.
  KinetNetwork* network = nullptr;

 private:
  void ApplyFrameOffsets();
  void ComposeModelTransforms();
  void ComposeModelAndEngineTransforms();
  // Bounds from the widened minimum and maximum; clears the attach bits of boneFlags.
  void SetBounds(Vector4 lo, Vector4 hi);
  void UpdateColliders();
  void ToEngineSpaceAndBounds();
};

// The id counter's next value (the id the next skeleton takes).
u32 PeekNextSkeletonInstanceId();

}  // namespace corvane
