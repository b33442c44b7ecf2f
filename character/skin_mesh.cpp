/*
 * Turns a skeleton's pose into the matrices that deform a mesh, and keeps the links between
 * meshes, skeletons, renderers and cloth objects consistent as each of them goes away. Init
 * records the bind matrices, bone ids and texture position, BindToSkeleton resolves the ids to
 * skeleton bones, and after that one of the two composite updates writes three texel rows per
 * frame. Init has to come before binding, because its cloth flag decides whether binding sizes the
 * mesh's own pose arrays. SyncRendererRoot hands the root matrix left by the cloth update to the
 * renderer, so it belongs after that update. The cloth pairing lives in static maps keyed by
 * address, which hold plain pointers and own nothing.
 */
#include "character/skin_mesh.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "character/attach_manager.h"
#include "character/skeleton.h"
#include "character/matrix_helpers.h"
#include "character/skinning_kernels.h"
#include "common/base/never_destroyed.h"
#include "core/log/log.h"
#include "core/math/bone_math.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "secondary-motion/cloth_actor.h"

namespace corvane {

namespace {

// Source of the serials given out by Init. The first mesh gets 1, so 0 marks a mesh that was never
// initialised. Relaxed order is enough because only the uniqueness of the number counts, and it
// publishes no other data.
std::atomic<u64> gSkinMeshSerial{0};

template <typename T>
TrackedAllocator<T> MeshAllocator() {
  return TrackedAllocator<T>("SkinMesh");
}

using AssetMap = TrackedMap<const SkinMesh*, ClothAsset*>;
using ActorMap = TrackedMap<const SkinMesh*, std::pair<SkinMesh*, ClothActor*>>;
using ActorMeshMap = TrackedMap<const ClothActor*, const std::pair<SkinMesh*, ClothActor*>*>;

// The pairing maps are never destroyed, like the handle pools: skin meshes, cloth assets and
// cloth actors reach them from their destructors. They live in static storage, so an unloaded
// library leaves nothing of them behind once its meshes are gone.
AssetMap& Assets() {
  static base::NeverDestroyed<AssetMap> map(TrackedAllocator<std::pair<const SkinMesh* const, ClothAsset*>>("EASTL map"));
  return map.get();
}
ActorMap& Actors() {
  static base::NeverDestroyed<ActorMap> map(
      TrackedAllocator<std::pair<const SkinMesh* const, std::pair<SkinMesh*, ClothActor*>>>("EASTL map"));
  return map.get();
}
// Reverse lookup from actor to mesh. Its values point at the pair stored inside the Actors entry,
// so a reverse entry must be erased before the entry it points into.
ActorMeshMap& ActorMeshes() {
  static base::NeverDestroyed<ActorMeshMap> map(
      TrackedAllocator<std::pair<const ClothActor* const, const std::pair<SkinMesh*, ClothActor*>*>>("EASTL map"));
  return map.get();
}

// The renderer's transform and scale take the skeleton's root transform and root scale.
void CopyRootToRenderer(const Skeleton& s, AvatarRenderer& r) {
  // Both copies read element 0, so the skeleton must have at least one bone here.
  std::memcpy(r.PrevTransformBlock(), &s.localTransforms[0], sizeof(BoneTransform));
  std::memcpy(r.PrevScale(), &s.localScales[0], sizeof(Vector4));
}

void OnRendererDestroyed(AvatarRenderer* renderer);

}  // namespace

SkinMesh::SkinMesh()
    : objectName(LibStringAllocator()),
      boneIndices(MeshAllocator<u32>()),
      bindMatrices(MeshAllocator<f32>()),
      boneTransforms(MeshAllocator<BoneTransform>()),
      boneVectors(MeshAllocator<Vector4>()),
      ownMatrices(MeshAllocator<BoneMatrix>()) {}

// The unbinding comes first because the skeleton's set holds this mesh by plain pointer. Erasing
// the two map entries drops the pairing only; the asset and the actor are not deleted here.
SkinMesh::~SkinMesh() {
  UnbindFromSkeleton();
  EraseSkinMeshClothAsset(this);
  UnregisterSkinMeshClothActor(this);
  // The renderer may have been linked to another mesh since, and then its back pointer must stay
  // as it is.
  if (renderer && renderer->skinMesh == this) renderer->skinMesh = nullptr;
}

void SkinMesh::Init(u32 rootBoneId, const f32* bind, const BoneTexture& texture, u32 textureHandle, u32 count,
                    u8 cloth, const u32* ids) {
  boneCount = static_cast<i32>(count);
  // Until a skeleton is bound, every skin bone stands for skeleton bone 0.
  boneIndices.assign(count, 0);
  isCloth = cloth;
  updateFromSkeleton = 1;
  boneTexture = textureHandle;
  boneNameIds = ids;
  // The first slot whose id matches wins. With no match the slot stays -1, and the users of the
  // slot fall back to skeleton bone 0.
  rootBoneSlot = -1;
  for (u32 i = 0; i < count; ++i)
    if (ids[i] == rootBoneId) {
      rootBoneSlot = static_cast<i32>(i);
      break;
    }
  ownBoneMatrices = cloth != 0;
  boneTextureBuffer = texture.entry;
  // Counted in floats from the start of the texture's CPU buffer, and worked out once here so that
  // the per-frame updates only add it to the buffer pointer.
  matrixBase = static_cast<u32>(BoneTextureManager::Get().MatrixOffset(texture.tile, texture.FirstColumn(), 0, 0));
  bindMatrices.assign(bind, bind + 16 * static_cast<size_t>(count));
  serial = gSkinMeshSerial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The renderer must not be null. Installing the hook on each link sets the same function again, so
// repeated links do no harm.
void SkinMesh::LinkRenderer(AvatarRenderer* r) {
  renderer = r;
  r->skinMesh = this;
  InstallRendererDestroyHook();
}

void SkinMesh::BindToSkeleton(Skeleton* s) {
  UnbindFromSkeleton();
  auto& set = s->skinMeshes;
  // The set is kept sorted by mesh address with no duplicates, which the binary searches here and
  // in UnbindFromSkeleton rely on. Inserting at any other position would make later lookups miss.
  auto at = std::lower_bound(set.begin(), set.end(), this);
  if (at == set.end() || *at != this) {
    if (ownBoneMatrices) {
      // Sized by the skeleton's capacity and not by boneCount, since these arrays are indexed by
      // skeleton bone.
      boneTransforms.assign(s->capacity, BoneTransform::Identity());
      boneVectors.assign(s->capacity, Vector4{0, 0, 0, 0});
      ownMatrices.assign(s->capacity, BoneMatrix{});
    }
    set.insert(at, this);
    skeleton = s;
    s->SyncAttachedRenderersRoot();
  }
  // The ids are read again on every bind, so the array passed to Init must outlive the mesh's last
  // bind. An id the skeleton does not have maps to bone 0, and its vertices then follow that bone.
  for (i32 i = 0; i < boneCount; ++i) {
    boneIndices[i] = 0;
    const i32 bone = s->FindBoneByNameId(static_cast<i32>(boneNameIds[i]));
    if (bone >= 0) boneIndices[i] = static_cast<u32>(bone);
  }
}

void SkinMesh::UnbindFromSkeleton() {
  if (!skeleton) return;
  auto& set = skeleton->skinMeshes;
  auto at = std::lower_bound(set.begin(), set.end(), this);
  if (at != set.end() && *at == this) set.erase(at);
}

// The first asset set for a mesh stays: try_emplace leaves an existing entry alone, so the old one
// must be erased before another can take its place.
void SkinMesh::SetClothAsset(ClothAsset* asset) { Assets().try_emplace(this, asset); }

void SkinMesh::SetObjectName(const char* text) { objectName.assign(text); }

void SkinMesh::UpdateCompositeMatrices(const Skeleton& s) {
  BoneTextureManager* manager = BoneTextureManager::Instance();
  f32* buffer = manager ? manager->GetCpuBuffer(boneTextureBuffer) : nullptr;
  if (!buffer || boneCount <= 0) return;
  // A texel is four floats, so one texture row down is four times the width. With a width of 256
  // the stride is 1024 floats.
  const size_t rowStride = 4 * static_cast<size_t>(manager->Width());
  f32* out = buffer + matrixBase;
  // A mesh detached from the skeleton's motion gets identity matrices, so its vertices stay where
  // the mesh data puts them.
  if (!updateFromSkeleton) {
    WriteIdentityMatrices(static_cast<u32>(boneCount), out, rowStride);
    return;
  }
  // Matrix pointers in chunks on the stack: the per-frame path allocates nothing.
  constexpr u32 kChunk = 64;
  const f32* matrices[kChunk];
  // Each bone takes one texel in each of three rows, so a chunk starts 4 * first floats into the
  // row and 16 * first floats into the bind matrices. Bone 70 falls in the second chunk (first =
  // 64, i = 6) and lands at float 280 of each row.
  for (u32 first = 0; first < static_cast<u32>(boneCount); first += kChunk) {
    const u32 n = std::min<u32>(kChunk, static_cast<u32>(boneCount) - first);
    for (u32 i = 0; i < n; ++i) {
      const u32 bone = boneIndices[first + i];
      matrices[i] = &s.boneMatrices[bone < s.capacity ? bone : 0].rows[0].x;
    }
    WriteCompositeMatrices(matrices, bindMatrices.data() + 16 * static_cast<size_t>(first), n, out + 4 * first,
                           rowStride);
  }
}

namespace {
// Equals the inverse only for a quaternion of unit length.
Quat Conjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }
}  // namespace

// Rebuilds the pose with the root bone at identity. Bones below the root chain their local
// transforms from it, and the others take their model transform seen from the root. Nothing is
// written while the own arrays are smaller than the skeleton, for example before a bind has sized
// them.
void SkinMesh::ComputeOwnBoneMatrices(const Skeleton& s) {
  if (ownMatrices.size() < s.capacity || s.capacity == 0) return;
  const u32 r = rootBoneSlot >= 0 && rootBoneSlot < boneCount && boneIndices[rootBoneSlot] < s.capacity
                    ? boneIndices[rootBoneSlot]
                    : 0;
  boneTransforms[r] = BoneTransform::Identity();
  ownMatrices[r].rows[0] = {1, 0, 0, 0};
  ownMatrices[r].rows[1] = {0, 1, 0, 0};
  ownMatrices[r].rows[2] = {0, 0, 1, 0};
  ownMatrices[r].rows[3] = {0, 0, 0, 1};
  const BoneTransform& root = s.modelTransforms[r];
  const Quat rootInverse = Conjugate(root.rotation);
  // The order must put parents before children, because a bone below the root reads the transform
  // its parent received earlier in this same loop.
  for (u32 i = 1; i < s.topOrderCount; ++i) {
    const i32 b = s.topOrder[i];
    if (static_cast<u32>(b) == r) continue;
    if (s.boneFlags[b] & kBoneModelSetByAttach)
      ManagedLog1("Local skinning on overrided bone, pls ask dorvik for a check!");
    const i32 p = s.parentIndices[b];
    // Below the root when the parents reach it before a negative index.
    bool below = false;
    // The step limit ends the walk even if the parent indices form a loop.
    for (i32 a = p, steps = 0; a >= 0 && static_cast<u32>(a) < s.capacity && steps <= static_cast<i32>(s.capacity);
         a = s.parentIndices[a], ++steps)
      if (static_cast<u32>(a) == r) {
        below = true;
        break;
      }
    BoneTransform& t = boneTransforms[b];
    if (below) {
      const BoneTransform& parent = boneTransforms[p];
      const BoneTransform& local = s.localTransforms[b];
      t.rotation = QuatMultiply(parent.rotation, local.rotation);
      // Parent scale does not enter the position; only rotation and translation are chained. With
      // an unrotated parent at (1, 0, 0) and a local position of (0, 2, 0), the bone lands at (1,
      // 2, 0).
      const Vector4 v = QuatRotateVector(parent.rotation, local.position);
      t.position = {parent.position.x + v.x, parent.position.y + v.y, parent.position.z + v.z, parent.position.w + v.w};
    } else {
      const BoneTransform& m = s.modelTransforms[b];
      // The offset is taken in model space first and then turned into the root's frame. With an
      // unrotated root at (0, 1, 0), a bone at (0, 3, 0) becomes (0, 2, 0).
      t.position = QuatRotateVector(rootInverse, {m.position.x - root.position.x, m.position.y - root.position.y,
                                                  m.position.z - root.position.z, m.position.w - root.position.w});
      t.rotation = QuatMultiply(rootInverse, m.rotation);
    }
    MatrixFromPosQuatScale(ownMatrices[b].rows, t.position, t.rotation, s.modelScales[b]);
  }
  Matrix44 rootMirrored;
  // Taken from the skeleton's matrix of the root bone, not from the identity stored above, so the
  // renderer gets back the motion that was removed from the own pose.
  const Vector4* rows = s.boneMatrices[r].rows;
  MatrixFromRowsMirrored(rootMirrored, rows[0], rows[1], rows[2]);
  std::memcpy(rootMatrix, rootMirrored.m, sizeof rootMatrix);
}

// Works without a texture buffer too: the actor still receives its root and bone matrices, and
// only the texel writes are skipped.
void SkinMesh::UpdateClothCompositeMatrices(const Skeleton& s) {
  BoneTextureManager* manager = BoneTextureManager::Instance();
  f32* buffer = manager ? manager->GetCpuBuffer(boneTextureBuffer) : nullptr;
  ClothActor* actor = FindSkinMeshClothActor(this);
  const Matrix44 identity = Matrix44::Identity();
  // Reset first, so that the renderer gets identity whenever ComputeOwnBoneMatrices is not called
  // or returns early.
  std::memcpy(rootMatrix, identity.m, sizeof rootMatrix);
  if (ownBoneMatrices) ComputeOwnBoneMatrices(s);
  // The flag alone does not prove that the arrays were sized for this skeleton. Without this test
  // the loop below could index past ownMatrices; with it the skeleton's matrices are used instead.
  const bool own = ownBoneMatrices && ownMatrices.size() >= s.capacity;
  if (actor) SetClothRootMatrix(s, *actor);
  if (boneCount <= 0) return;
  const size_t rowStride = manager ? 4 * static_cast<size_t>(manager->Width()) : 0;
  f32* out = buffer ? buffer + matrixBase : nullptr;
  for (i32 i = 0; i < boneCount; ++i) {
    Matrix44 bind, c;
    std::memcpy(bind.m, &bindMatrices[16 * static_cast<size_t>(i)], sizeof bind.m);
    if (updateFromSkeleton) {
      const u32 b = boneIndices[i] < s.capacity ? boneIndices[i] : 0;
      const Vector4* rows = own ? ownMatrices[b].rows : s.boneMatrices[b].rows;
      Matrix44 w;
      MatrixFromRowsMirrored(w, rows[0], rows[1], rows[2]);
      Matrix44::Multiply(bind, w, c);
    } else {
      c = ownBoneMatrices ? bind : identity;
    }
    if (actor) {
      // The actor's arrays can be longer than boneCount, as they also cover the garment's bones.
      // Entries past boneCount keep their earlier values.
      if (static_cast<size_t>(i) < actor->skinningMatrices.size()) actor->skinningMatrices[i] = c;
      if (static_cast<size_t>(i) < actor->boneMatrices.size()) actor->boneMatrices[i] = c;
    }
    if (!out) continue;
    for (u32 r = 0; r < 3; ++r) {
      f32* texel = out + 4 * static_cast<size_t>(i) + r * rowStride;
      // Texel r takes column r, so the translation of a row-vector matrix, m[3][r], ends up in the
      // texel's fourth float.
      for (int k = 0; k < 4; ++k) texel[k] = c.m[k][r];
    }
  }
}

void SkinMesh::SetClothRootMatrix(const Skeleton& s, ClothActor& actor) const {
  // The skeleton's root with x and z at 0, and y too unless the actor keeps the height.
  const BoneTransform& root = s.localTransforms[0];
  const Vector3 position{0.0f, actor.skinFlagA ? root.position.y : 0.0f, 0.0f};
  Matrix44 rootM, fbx, boneM, product, mirrored;
  Matrix44::FromQuatTranslation(rootM, position, root.rotation);
  ConvertTransformToFbxSpace(fbx, rootM);
  const u32 b = RootBone(s);
  const BoneTransform& bone = s.modelTransforms[b];
  Matrix44::FromQuatTranslation(boneM, {bone.position.x, bone.position.y, bone.position.z}, bone.rotation);
  Matrix44::Multiply(fbx, boneM, product);
  MirrorMatrixX(mirrored, product);
  actor.SetRootMatrix(mirrored);
}

// Makes the same choice as ComputeOwnBoneMatrices, so the actor's root matrix and the own pose
// refer to one bone. Both must change together.
u32 SkinMesh::RootBone(const Skeleton& s) const {
  if (rootBoneSlot < 0 || rootBoneSlot >= boneCount) return 0;
  const u32 b = boneIndices[rootBoneSlot];
  return b < s.capacity ? b : 0;
}

void SkinMesh::SyncRendererRoot(const Skeleton& s) {
  if (!renderer) return;
  f32* record = renderer->PrevTransformAt112();
  std::memcpy(record, &s.engineTransforms[0], sizeof(BoneTransform));
  if (isCloth)
    for (int i = 0; i < 4; ++i) record[i] = -record[i];
  if (s.rootOffsetSelector < 11)
    for (int i = 4; i < 7; ++i) record[i] += rootOffset;
  // For a mesh that never ran the cloth update this is still the identity set at construction.
  std::memcpy(renderer->PrevTransformAt48(), rootMatrix, sizeof rootMatrix);
  CopyRootToRenderer(s, *renderer);
}

void UnlinkRendererFromSkinMesh(AvatarRenderer* r) {
  // The mesh's pointer is cleared only if it still names this renderer, since the mesh may have
  // been linked to a newer one.
  if (r->skinMesh && r->skinMesh->renderer == r) r->skinMesh->renderer = nullptr;
  r->skinMesh = nullptr;
}

void SyncSkinMeshRenderersRoot(Skeleton& s) {
  if (s.capacity == 0) return;
  for (SkinMesh* mesh : s.skinMeshes)
    if (mesh->renderer) CopyRootToRenderer(s, *mesh->renderer);
}

// Clears the back pointers and then empties the set in one go. Calling UnbindFromSkeleton in the
// loop would erase from the set being walked.
void UnbindAllSkinMeshes(Skeleton& s) {
  for (SkinMesh* mesh : s.skinMeshes)
    if (mesh->skeleton == &s) mesh->skeleton = nullptr;
  s.skinMeshes.clear();
}

ClothAsset* FindSkinMeshClothAsset(const SkinMesh* mesh) {
  auto it = Assets().find(mesh);
  return it == Assets().end() ? nullptr : it->second;
}

void EraseSkinMeshClothAsset(const SkinMesh* mesh) { Assets().erase(mesh); }

void EraseClothAssetFromSkinMeshes(const ClothAsset* asset) {
  // Several meshes can share one asset, so the whole map is walked. The iterator has to come from
  // erase, because the erased one is no longer valid.
  for (auto it = Assets().begin(); it != Assets().end();) it = it->second == asset ? Assets().erase(it) : std::next(it);
}

ClothActor* FindSkinMeshClothActor(const SkinMesh* mesh) {
  auto it = Actors().find(mesh);
  return it == Actors().end() ? nullptr : it->second.second;
}

void RegisterSkinMeshClothActor(SkinMesh* mesh, ClothActor* actor) {
  auto [it, added] = Actors().try_emplace(mesh, std::make_pair(mesh, actor));
  (void)added;
  // Stores the address of the map's own value, not of the temporary pair, so the pointer holds as
  // long as the Actors entry exists.
  ActorMeshes().try_emplace(actor, &it->second);
}

void UnregisterSkinMeshClothActor(const SkinMesh* mesh) {
  auto it = Actors().find(mesh);
  if (it == Actors().end()) return;
  // The actor key is read from the Actors entry, so the reverse entry goes first; after the next
  // line that entry is gone.
  ActorMeshes().erase(it->second.second);
  Actors().erase(it);
}

SkinMesh* FindClothActorSkinMesh(const ClothActor* actor) {
  auto it = ActorMeshes().find(actor);
  return it == ActorMeshes().end() ? nullptr : it->second->first;
}

void UnregisterClothActorMesh(const ClothActor* actor) {
  auto it = ActorMeshes().find(actor);
  if (it == ActorMeshes().end()) return;
  // Goes through the mesh, so both maps lose their entries whichever side is destroyed first.
  UnregisterSkinMeshClothActor(it->second->first);
}

namespace {
// Runs while the renderer can still be read, since unlinking follows its back pointer to the mesh.
void OnRendererDestroyed(AvatarRenderer* renderer) {
  UnlinkRendererFromSkinMesh(renderer);
  if (AttachManager* m = SkeletonAttachManagerInstance()) m->RemoveRenderer(renderer);
}
}  // namespace

void InstallRendererDestroyHook() { SetAvatarRendererDestroyHook(&OnRendererDestroyed); }

}  // namespace corvane
