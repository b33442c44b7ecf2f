#pragma once
// The secondary-motion exports as the managed side declares them, and characters made through
// the exports: a skeleton over caller memory, a cloth skin mesh with its garment asset and
// cloth actor (caller settings, margin and control memory), and a dynamic bone chain.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/types.h"
#include "tools/assetkit/character/skeleton_writer.h"
#include "tools/assetkit/cloth/config_blobs.h"
#include "tools/assetkit/cloth/garment.h"

extern "C" {
// Assets and data.
u32 CreateClothAsset(const void*, u32, u32, i32);
u32 CreateClothAssetSized(const void*, u32, u32, i32, u32);
i32 ReleaseClothAsset(u32);
u32 CreateBoneSetData(const void*);
u32 CreateBoneSetDataSized(const void*, u32);
i32 ReleaseBoneSetData(u32);
u32 CreateRigidBodyData(const void*);
u32 CreateRigidBodyDataSized(const void*, u32);
i32 ReleaseRigidBodyData(u32);
i32 SaveClothConfigToFile(u32, const char*);
i32 SaveBoneSetConfigToFile(u32, i32, const char*);
i32 DumpClothPerfData();
// Cloth actors.
u32 CreateClothActor(u32, f32*, f32*, u32*);
i32 ReleaseClothActor(u32);
i32 SetClothActorVertexBuffer(u32, u32, void*);
i32 SetClothActorPhyVertexBuffer(u32, void*);
i32 SetClothActorMotionConstraintVertexBuffer(u32, void*);
i32 SetClothActorFabricConstraintVertexBuffer(u32, u32, void*);
i32 EnqueueUploadClothVb(u32);
i32 SetMaterialDirty(u32);
i32 GetClothActorCollisionSpheresNum(u32);
i32 GetClothActorCollisionSpheres(u32, f32*);
// Asset readers.
i32 GetClothAssetFabricInfo(u32, i32*);
i32 GetClothAssetGraphicMeshInfo(u32, u32*);
i32 GetClothAssetGraphicMeshData(u32, f32*, u32*);
i32 GetClothAssetPhysicsMeshInfo(u32, u32*);
i32 GetClothAssetPhysicsMeshData(u32, f32*, u32*);
u32 GetClothAssetRootBoneId(u32);
i32 GetClothAssetSkinMeshBindPoses(u32, f32*);
i32 GetClothAssetSkinMeshBoneNames(u32, u32*);
i32 GetClothAssetSkinMeshParentIds(u32, u32*);
// Bone sets and dynamic bones.
u32 CreateBoneSetFromData(u32, u32, u32);
u32 CreateBoneSetFromSkinPart(u32, i32, const u32*, const u32*, const f32*, u32);
i32 RemoveBoneSet(u32, u32);
i32 GetBoneSetNum(u32);
i32 GetBoneSetInfo(u32, i32, u8*);
u32 GetBoneSetVirtualRootId(u32, i32);
i32 GetBoneSetColliderSphereNum(u32, u32);
i32 GetBoneSetColliderSpheres(u32, u32, f32*);
i32 GetBoneSetColliderActorBoneId(u32, u32, i32);
i32 GetDynamicBoneInfo(u32, i32, u8*);
i32 GetDynamicBonePoolSize();
i32 AddBoneSetRigidBodyData(u32, u32, u32);
i32 SetBonePhysicalConfigBufferOnBoneSet(u32, u32, i32, u8*);
i32 SetGlobalPhysicalConfigBufferOnBoneSet(u32, u32, void*);
void SetDynamicBonePhysicalMaterialDirty(u32, i32, u8);
i32 SetDynamicBoneVertexBuffer(u32, i32, u64);
i32 SetEnableDBBend(u32, i32, u8);
i32 SetEnableDBStretch(u32, i32, u8);
i32 SetEnableDBMotion(u32, i32, u8);
i32 SetEnableDBCollision(u32, i32, u8);
i32 SetEnableDBWind(u32, i32, u8);
i32 UpdateSkeletonRigidBodyFromClothAsset(u32, u32);
// Characters, textures, frames.
u32 CreateSkeletonWithoutNetwork(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*,
                                 i32*, void*);
i32 ReleaseSkeleton(u32);
i32 SetSkeletonUpdateMode(u32, u32);
u32 CreateSkinMesh(u32, const f32*, u32, u32, u8, const u32*, u32);
i32 ReleaseSkinMesh(u32);
i32 BindSkinMeshToSkeleton(u32, u32);
i32 SetSkinMeshClothAsset(u32, u32);
u32 CreateBoneTextureNative(u32, u8);
i32 ReleaseBoneTexture(u32);
i32 GetBoneNameStringId(const char*);
u32 EnqueueSkeletonUpdate(u32, f32);
void PostUpdateAnimationSystem(u8);
void WaitAllWorkerUpdated();
void FinishWriteCompositeMatrixBuffer();
void RestartThread();
}

namespace smtest {

namespace ak = assetkit::character;
namespace akc = assetkit::cloth;

inline constexpr u32 kBad = 0xFFFFFFFFu;
inline constexpr u32 kStale = 0x0000FFFEu;  // slot 0, a version no object has

inline u32 Id(const std::string& name) { return static_cast<u32>(GetBoneNameStringId(name.c_str())); }

// A garment of two pieces on the bone "root", with capsules of shape kinds -1, 0 and 1 on it.
inline akc::ClothAssetDesc GarmentDesc() {
  akc::GarmentDesc g;
  g.islandSizes = {{12, 10}, {11, 11}};
  g.graphicSubdivision = 1;
  akc::ClothAssetDesc d = akc::ClothAssetFromGarment(akc::MakeGarment(g));
  for (const i32 kind : {-1, 0, 1}) {
    akc::RigidBodyDesc b;
    b.slot = 0, b.radius = 2.0f, b.length = 10.0f, b.flag = kind;
    d.rigidBodies.push_back(b);
  }
  akc::WriteSettings(akc::ClothSettingsDesc{}, d.simulationSettings);
  d.collisionMargin = 0.5f;
  return d;
}
inline std::vector<u8> GarmentBlob() { return akc::ClothAssetBlob(GarmentDesc()); }

// A dynamic chain of n bones (its root "TailBone_Root") hung under the skeleton's bone "root".
inline akc::BoneSetDataDesc ChainDesc(u32 n, const std::string& prefix = "tail") {
  akc::BoneSetDataDesc d = akc::BoneChain(prefix, n);
  d.boneNames[0] = prefix == "tail" ? "TailBone_Root" : prefix + "Bone_Root";
  return d;
}

// Rigid bodies on the bones "root" and "rig_2": shape kinds -1, 0 and 1 on the first, 0 on the
// second; so two capsules on "root" and one on "rig_2" are used.
inline std::vector<u8> BodiesBlob() {
  akc::RigidBodyDataDesc d;
  d.bones = {{"root", -1, {}}, {"rig_2", 0, {}}};
  for (auto& b : d.bones) {
    const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(b.bindPose, identity, sizeof identity);
  }
  for (const auto& [slot, kind] : std::vector<std::pair<i32, i32>>{{0, -1}, {0, 0}, {0, 1}, {1, 0}}) {
    akc::RigidBodyDesc r;
    r.slot = slot, r.radius = 1.5f, r.length = 4.0f, r.flag = kind;
    d.rigidBodies.push_back(r);
  }
  d.radiusScale = 2.0f;
  return akc::RigidBodyDataBlob(d);
}

// A skeleton made through the export over caller memory: "CharacterWorldRoot", "root", then
// rig_2 .. rig_<n-1>.
struct ExportSkeleton {
  explicit ExportSkeleton(u32 n = 6) {
    std::vector<ak::BoneDesc> bones = ak::TreeRig(n);
    bones[1].name = "root";
    memory = ak::MakeSkeletonMemory(bones, 2, [](const std::string& s) { return static_cast<i32>(Id(s)); });
    ak::SkeletonMemory& m = memory;
    handle = CreateSkeletonWithoutNetwork(m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(),
                                          m.avatarType, m.localTransforms.data(), m.localScales.data(),
                                          m.engineTransforms.data(), m.modelTransforms.data(),
                                          m.standardBoneIndices.data(), m.parentIndices.data(), m.topOrder.data(),
                                          m.bindPose.data());
    EXPECT_NE(handle, kBad);
  }
  ~ExportSkeleton() { ReleaseSkeleton(handle); }
  ExportSkeleton(const ExportSkeleton&) = delete;
  ExportSkeleton& operator=(const ExportSkeleton&) = delete;
  ak::SkeletonMemory memory;
  u32 handle = kBad;
};

// A character wearing the garment: its skeleton, a bone texture, a cloth skin mesh on "root"
// bound to the skeleton, the asset (its own unless one is given) and the actor over the caller
// memory below. Released in reverse order; handles already released are skipped.
struct ClothCharacter {
  explicit ClothCharacter(u32 sharedAsset = kBad) {
    if (sharedAsset == kBad) {
      const std::vector<u8> blob = GarmentBlob();
      ownAsset = CreateClothAssetSized(blob.data(), 0, 0, 1, static_cast<u32>(blob.size()));
      asset = ownAsset;
    } else {
      asset = sharedAsset;
    }
    texture = CreateBoneTextureNative(1, 0);
    boneName = Id("root");
    const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    mesh = CreateSkinMesh(boneName, identity, texture, 1, 1, &boneName, kBad);
    EXPECT_EQ(SetSkinMeshClothAsset(mesh, asset), 0);
    EXPECT_EQ(BindSkinMeshToSkeleton(skeleton.handle, mesh), 0);
    actor = CreateClothActor(mesh, settings.data(), margin.data(), control.data());
    EXPECT_NE(actor, kBad);
  }
  ~ClothCharacter() {
    if (actor != kBad) ReleaseClothActor(actor);
    if (mesh != kBad) ReleaseSkinMesh(mesh);
    if (texture != kBad) ReleaseBoneTexture(texture);
    if (ownAsset != kBad) ReleaseClothAsset(ownAsset);
  }
  ClothCharacter(const ClothCharacter&) = delete;
  ClothCharacter& operator=(const ClothCharacter&) = delete;

  ExportSkeleton skeleton;
  alignas(16) std::array<f32, 36> settings{};
  std::array<f32, 2> margin{};
  std::array<u32, 30> control{};
  u32 ownAsset = kBad, asset = kBad, texture = kBad, mesh = kBad, actor = kBad;
  u32 boneName = 0;
};

}  // namespace smtest
