#pragma once
// A skin mesh: the bones that deform one mesh of a character, their bind matrices (row-vector
// form), the bone texture its composite matrices go to, the skeleton that drives it and the
// renderer that draws it. A cloth mesh also feeds a cloth actor.
#include "character/skeleton.h"
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class AvatarRenderer;
class BoneTexture;
class ClothActor;
class ClothAsset;

class SkinMesh {
 public:
  SkinMesh();
  SkinMesh(const SkinMesh&) = delete;
  SkinMesh& operator=(const SkinMesh&) = delete;
  ~SkinMesh();

  // bindMatrices: boneCount x 16 floats, copied. boneNameIds: kept by address.
  void Init(u32 rootBoneId, const f32* bindMatrices, const BoneTexture& boneTexture, u32 boneTextureHandle,
            u32 boneCount, u8 isCloth, const u32* boneNameIds);
  void LinkRenderer(AvatarRenderer* renderer);
  void BindToSkeleton(Skeleton* skeleton);
  void UnbindFromSkeleton();
  void SetClothAsset(ClothAsset* asset);
  void SetObjectName(const char* text);

  // Plain meshes: rows 0..2 of every composite matrix into the bone texture's write copy.
  void UpdateCompositeMatrices(const Skeleton& skeleton);
  // Cloth meshes: composite matrices (bind matrix times the mirrored row-vector form of the
  // bone matrix, taken from the mesh's own bone matrices when it keeps them) into the bone
  // texture, column r of each in texel row r.
  void UpdateClothCompositeMatrices(const Skeleton& skeleton);
  // The skeleton's pose relative to the mesh's root bone, into the mesh's own per-bone
  // transforms and matrices; the root matrix from the root bone's matrix.
  void ComputeOwnBoneMatrices(const Skeleton& skeleton);
  // The renderer's root records follow the skeleton's root.
  void SyncRendererRoot(const Skeleton& skeleton);

  // Cloth meshes. Builds the fresh actor from the mesh's cloth asset with the caller's three
  // pointers (kept by the actor): its per-bone and per-vertex arrays, the render vertex
  // buffer filled from the graphic mesh, the pairing with the mesh and the first upload.
  // False, with nothing built, when the mesh has no cloth asset or the actor cannot be built
  // from it (ClothActor::Init).
  bool CreateClothActor(ClothActor* actor, f32* settingsBuffer, f32* marginBuffer, u32* control);
  // The actor's jobs: the graphic mesh skinned into the actor's render-vertex positions and
  // normals; the physics vertices [begin, end) skinned into its particles (their fourth lane
  // kept); tangents of the given triangles (first indices in the graphic index list).
  static void SkinAllVertices(ClothActor& actor, const ClothAsset& asset);
  static void SkinVertexRange(ClothActor& actor, const ClothAsset& asset, i32 begin, i32 end);
  // The listed graphic vertices skinned into the actor's render-vertex positions and normals.
  static void SkinVertexList(ClothActor& actor, const ClothAsset& asset, const TrackedVector<u32>& vertices);
  static void ComputeTangents(ClothActor& actor, const ClothAsset& asset, const u32* triangleStarts, u32 count);
  // The particles' result onto the render vertices through the asset's mapping records (by
  // triangle index for asset kind 2, else by the records' own particles) and its direct
  // copies; nothing while the actor's write-enable byte is 0.
  static void WriteClothResult(ClothActor& actor, const ClothAsset& asset);
  // The actor's render vertices into this frame's vertex write buffer of the mesh's renderer
  // (none without a renderer), then the physics debug vertices into the actor's physics
  // buffer when it has one (pieces the control block hides at zero).
  static void UploadClothVertexBuffer(ClothActor& actor, const ClothAsset& asset);

  LibString objectName;
  i32 boneCount = 0;
  const u32* boneNameIds = nullptr;
  TrackedVector<u32> boneIndices;
  TrackedVector<f32> bindMatrices;  // 16 floats per bone
  u32 boneTexture = 0xFFFFFFFFu;
  u32 boneTextureBuffer = 0;
  u32 matrixBase = 0;
  i32 rootBoneSlot = -1;
  f32 rootMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  u8 ownBoneMatrices = 0;
  // Per skeleton bone, for meshes that keep their own bone matrices (sized at binding).
  TrackedVector<BoneTransform> boneTransforms;
  TrackedVector<Vector4> boneVectors;
  TrackedVector<BoneMatrix> ownMatrices;
  AvatarRenderer* renderer = nullptr;
  Skeleton* skeleton = nullptr;
  f32 rootOffset = 0.0f;
  u8 isCloth = 0;
  u8 updateFromSkeleton = 1;
  u64 serial = 0;

 private:
  // The skin bone's skeleton bone of rootBoneSlot, or bone 0.
  u32 RootBone(const Skeleton& skeleton) const;
  // The actor's root matrix from the skeleton's root and the root bone.
  void SetClothRootMatrix(const Skeleton& skeleton, ClothActor& actor) const;
};

// A destroyed renderer leaves the skin mesh it drew.
void UnlinkRendererFromSkinMesh(AvatarRenderer* renderer);
// Every renderer of the skin meshes bound to the skeleton takes the skeleton's root
// transform and root scale.
void SyncSkinMeshRenderersRoot(Skeleton& skeleton);
// Makes a destroyed renderer leave its skin mesh and the attaches that move it.
void InstallRendererDestroyHook();
// The skeleton is going: its skin meshes become unbound.
void UnbindAllSkinMeshes(Skeleton& skeleton);

// The cloth pairing of skin meshes; main thread only.
ClothAsset* FindSkinMeshClothAsset(const SkinMesh* mesh);
void EraseSkinMeshClothAsset(const SkinMesh* mesh);
void EraseClothAssetFromSkinMeshes(const ClothAsset* asset);
ClothActor* FindSkinMeshClothActor(const SkinMesh* mesh);
void RegisterSkinMeshClothActor(SkinMesh* mesh, ClothActor* actor);
void UnregisterSkinMeshClothActor(const SkinMesh* mesh);
void UnregisterClothActorMesh(const ClothActor* actor);
SkinMesh* FindClothActorSkinMesh(const ClothActor* actor);

}  // namespace corvane
