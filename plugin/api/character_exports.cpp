// Exports of the characters: skeletons, their bone order, names, colliders, flags, offsets,
// matrices and bounds, and the bone-name database and bone maps. All belong to the main
// thread; the setters that workers read wait for the frame's jobs first.
#include <algorithm>
#include <cstring>

#include "character/attach_manager.h"
#include "character/bone_map.h"
#include "character/bone_name_database.h"
#include "character/skeleton.h"
#include "character/skin_mesh.h"
#include "character/text_bone_map.h"
#include "export/src/network.h"
#include "plugin/api/corvane_api.h"
#include "core/log/log.h"
#include "plugin/pools/native_pools.h"
#include "core/scheduler/update_scheduler.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"

using namespace corvane;

namespace {

constexpr i32 kOk = 0;
constexpr i32 kFail = -1;
constexpr u32 kFailU32 = 0xFFFFFFFFu;

Skeleton* FindSkeleton(u32 handle) { return GetSkeletonPool().Find(handle); }

i32 SetBoneFlag(u32 handle, i32 bone, u8 on, u8 bit) {
  Skeleton* s = FindSkeleton(handle);
  if (!s || bone < 0 || static_cast<u32>(bone) >= s->capacity) return kFail;
  UpdateScheduler::SyncWithWorkers();
  u8& flags = s->boneFlags[static_cast<size_t>(bone)];
  flags = on ? static_cast<u8>(flags | bit) : static_cast<u8>(flags & ~bit);
  return kOk;
}

}  // namespace

// The twelve values after the bone count are the skeleton's creation arguments in order:
// bone-name ids (i32 x boneCount), bind transforms (8 floats x boneCount), parents
// (i32 x boneCount), the avatar type, then the caller's arrays of boneCount + 64 entries:
// local transforms (8 floats each), local scales (4 floats), engine transforms, model
// transforms, standard bone indices (68 for a body, 45 for a face, none otherwise), parent
// indices (i32), top order (i32) and bind pose (8 floats). The caller keeps the arrays alive
// and in place until ReleaseSkeleton. A bone count of 0, one whose count + 64 exceeds the i32
// range, or a null array gives 0xFFFFFFFF and takes no slot.
CORVANE_API u32 CreateSkeletonWithoutNetwork(u32 boneCount, const i32* nameIds, const void* bindTransforms,
                                             const i32* parents, u32 avatarType, void* localTransforms,
                                             void* localScales, void* engineTransforms, void* modelTransforms,
                                             i32* standardBoneIndices, i32* parentIndices, i32* topOrder,
                                             void* bindPose) {
  CORVANE_GUARDED(kFailU32, {
    if (!IsMainThread()) {
      // Refused: the frame's jobs read what this changes.
      ManagedLog1("Error! Call CreateSkeletonWithoutNetwork() can onlybe called in mainthread");
      return kFailU32;
    }
    if (!Skeleton::CanInit(boneCount)) {
      ManagedLog1("CreateSkeletonWithoutNetwork Error! bone count must be 1 to 2147483583");
      return kFailU32;
    }
    const bool needsStandard = avatarType == 0 || avatarType == 1;
    if (!nameIds || !bindTransforms || !parents || !localTransforms || !localScales || !engineTransforms ||
        !modelTransforms || (needsStandard && !standardBoneIndices) || !parentIndices || !topOrder || !bindPose) {
      ManagedLog1("CreateSkeletonWithoutNetwork Error! null array");
      return kFailU32;
    }
    NativeObjectPool<Skeleton>& pool = GetSkeletonPool();
    const NativeHandle handle = pool.Create();
    Skeleton* skeleton = pool.Find(handle);
    if (!skeleton) return kFailU32;
    SkeletonInit in;
    in.boneCount = boneCount;
    in.nameIds = nameIds;
    in.bindTransforms = static_cast<const BoneTransform*>(bindTransforms);
    in.parents = parents;
    in.avatarType = avatarType;
    in.localTransforms = static_cast<BoneTransform*>(localTransforms);
    in.localScales = static_cast<Vector4*>(localScales);
    in.engineTransforms = static_cast<BoneTransform*>(engineTransforms);
    in.modelTransforms = static_cast<BoneTransform*>(modelTransforms);
    in.standardBoneIndices = standardBoneIndices;
    in.parentIndices = parentIndices;
    in.topOrder = topOrder;
    in.bindPose = static_cast<BoneTransform*>(bindPose);
    try {
      skeleton->Init(in);
    } catch (...) {
      pool.Release(handle);
      return kFailU32;
    }
    return handle;
  })
}

CORVANE_API i32 ReleaseSkeleton(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return GetSkeletonPool().Release(handle) ? kOk : kFail; })
}

CORVANE_API i32 SetSkeletonObjectName(u32 handle, const char* name) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s || !name) return kFail;
    s->name.assign(name);
    return kOk;
  })
}

CORVANE_API i32 SetSkeletonUpdateMode(u32 handle, u32 mode) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    UpdateScheduler::SyncWithWorkers();
    s->updateMode = mode;
    return kOk;
  })
}

CORVANE_API u32 GetSkeletonUpdateMode(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    Skeleton* s = FindSkeleton(handle);
    return s ? s->updateMode : kFailU32;
  })
}

CORVANE_API i32 SetEnableForceSkeletonBindPose(u32 handle, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    s->forceBindPose = on;
    return kOk;
  })
}

// -1 for a bad handle, like every other setter.
CORVANE_API i32 SetEnableSkeletonBindPoseCheck(u32 handle, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    s->bindPoseCheck = on;
    return kOk;
  })
}

CORVANE_API bool IsSkeletonInBindPose(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(false)
  CORVANE_GUARDED(false, {
    Skeleton* s = FindSkeleton(handle);
    return s && IsSkeletonInBindPose(*s);
  })
}

CORVANE_API u32 GetSkeletonInstanceId(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(0u)
  CORVANE_GUARDED(0u, {
    Skeleton* s = FindSkeleton(handle);
    return s ? s->instanceId : 0u;
  })
}

CORVANE_API i32 OnRootTransformUpdated(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return FindSkeleton(handle) ? kOk : kFail; })
}

CORVANE_API i32 GetSkeletonBaseBoneCount(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    return s ? static_cast<i32>(s->boneCount) : kFail;
  })
}

CORVANE_API i32 GetSkeletonTopOrderBoneCount(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    return s ? static_cast<i32>(s->topOrderCount) : kFail;
  })
}

// Writes capacity i32: the top order, then -1 up to the capacity.
CORVANE_API i32 GetSkeletonBoneTopOrder(u32 handle, i32* buffer, i32 capacity) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    const i32 length = static_cast<i32>(s->topOrderCount);
    if (capacity < length) {
      ManagedLog1("GetSkeletonBoneTopOrder Error! TopOrder more than boneSize");
      return kFail;
    }
    if (!buffer) return kFail;
    std::copy(s->topOrder, s->topOrder + length, buffer);
    std::fill(buffer + length, buffer + capacity, -1);
    return length;
  })
}

// Writes, for each bone of the top order, a u32 length and the name's bytes: the sum over
// those bones of 4 + name length bytes.
CORVANE_API i32 GetBoneNamesInTopOrder(u32 handle, u8* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    if (s->topOrderCount == 0) return kOk;
    if (!buffer) return kFail;
    s->GetBoneNamesInTopOrder(buffer);
    return kOk;
  })
}

CORVANE_API i32 GetBoneIdByName(u32 handle, const char* name) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    return s ? s->GetBoneIdByName(name) : kFail;
  })
}

// Writes the name and its terminator, at most 300 bytes; a longer name writes one zero byte
// and gives -1.
CORVANE_API i32 GetBoneNameById(u32 handle, i32 boneIndex, char* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s || !buffer) return kFail;
    return s->GetBoneNameById(boneIndex, buffer);
  })
}

CORVANE_API i32 GetBoneNameStringId(const char* name) {
  CORVANE_GUARDED(kFail, { return GetBoneNameDataBase().GetOrAddId(name); })
}

CORVANE_API i32 GetSkeletonColliderSphereNum(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    return s ? static_cast<i32>(s->colliders.spheres.size()) : kFail;
  })
}

// Writes GetSkeletonColliderSphereNum x 16 bytes.
CORVANE_API i32 GetSkeletonColliderSpheres(u32 handle, f32* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    const auto& spheres = s->colliders.spheres;
    if (spheres.empty()) return kOk;
    if (!buffer) return kFail;
    std::memcpy(buffer, spheres.data(), spheres.size() * sizeof(Vector4));
    return kOk;
  })
}

CORVANE_API i32 GetSkeletonColliderActorBoneId(u32 handle, i32 index) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s || index < 0 || static_cast<size_t>(index) >= s->colliders.Count()) return kFail;
    return static_cast<i32>(s->colliders.colliderBones[static_cast<size_t>(index)]);
  })
}

CORVANE_API i32 SetBoneOverrideFlagLocalNative(u32 handle, i32 bone, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return SetBoneFlag(handle, bone, on, kBoneLocalSetByAttach); })
}

CORVANE_API i32 SetBoneOverrideFlagFbxWorldNative(u32 handle, i32 bone, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return SetBoneFlag(handle, bone, on, kBoneModelSetByAttach); })
}

CORVANE_API i32 SetBoneLockedOverrideLocalFlagNative(u32 handle, i32 bone, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return SetBoneFlag(handle, bone, on, kBoneLocalOverrideLocked); })
}

CORVANE_API i32 SetFrameBoneOffsetBuffer(u32 handle, const f32* offsets, const u32* bones, u32 count) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s || (count && (!offsets || !bones))) return kFail;
    return s->PushFrameBoneOffsetBuffer(offsets, bones, count) ? kOk : kFail;
  })
}

CORVANE_API i32 ClearAllFrameBoneOffsetBuffer(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    s->ClearAllFrameBoneOffsetBuffer();
    return kOk;
  })
}

// Writes (base bones + 64) x 16 floats of matrices and 8 floats of bounds.
CORVANE_API i32 GetSkeletonCompBuffer(u32 handle, f32* matrices, i32 matrixFloats, f32* bounds, i32 boundFloats) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  try {
    Skeleton* s = FindSkeleton(handle);
    if (!s || matrixFloats < 0 || static_cast<u64>(matrixFloats) < static_cast<u64>(s->capacity) * 16 ||
        boundFloats < 8 || !matrices || !bounds)
      return kFail;
    for (u32 b = 0; b < s->capacity; ++b) {
      const Vector4* rows = s->boneMatrices[b].rows;
      f32* out = matrices + static_cast<size_t>(b) * 16;
      // Column j of the 3x4 matrix, then the j-th value of (0, 0, 0, 1).
      const f32 columns[4][3] = {{rows[0].x, rows[1].x, rows[2].x},
                                 {rows[0].y, rows[1].y, rows[2].y},
                                 {rows[0].z, rows[1].z, rows[2].z},
                                 {rows[0].w, rows[1].w, rows[2].w}};
      for (int j = 0; j < 4; ++j) {
        out[4 * j + 0] = columns[j][0];
        out[4 * j + 1] = columns[j][1];
        out[4 * j + 2] = columns[j][2];
        out[4 * j + 3] = j == 3 ? 1.0f : 0.0f;
      }
    }
    std::memcpy(bounds, s->bounds, 8 * sizeof(f32));
    return kOk;
  } catch (...) {
    return kFail;
  }
}

// Writes 8 floats: centre and half extent.
CORVANE_API i32 GetSkeletonFbxBounds(u32 handle, f32* buffer, i32 floats) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s || floats < 8 || !buffer) return kFail;
    std::memcpy(buffer, s->bounds, 8 * sizeof(f32));
    return kOk;
  })
}

CORVANE_API i32 ClearBoneNameDataBase() {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    // Live skeletons name their bones by id: clearing would rename them.
    if (GetSkeletonPool().CountLive() > 0) {
      ManagedLog1("ClearBoneNameDataBase Error! live skeletons use the bone names");
      return kFail;
    }
    GetBoneNameDataBase().Clear();
    GetBoneMap().Init();
    return kOk;
  })
}

// The blob's end is unknown here: its counts and name lengths are capped at 2^24.
CORVANE_API u32 ReloadBoneNameDataBase(const void* blob) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    if (!ReloadBoneNamesFromBlob(blob, 0)) return kFailU32;
    GetBoneMap().Init();
    return 0u;
  })
}

CORVANE_API u32 ReloadBoneNameDataBaseSized(const void* blob, u32 size) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    if (size == 0 || !ReloadBoneNamesFromBlob(blob, size)) {
      if (size == 0) ManagedLog1("ReloadBoneNameDataBase Error! the name list is truncated or malformed");
      return kFailU32;
    }
    GetBoneMap().Init();
    return 0u;
  })
}

// 0, or 0xFFFFFFFF when a number could not be read (the lines before it are kept).
CORVANE_API u32 CreateBoneMapInNative(const char* text) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    if (!text) return kFailU32;
    return GetTextBoneMap().CreateBoneMapFromText(text) ? 0u : kFailU32;
  })
}

// ---------------------------------------------------------------------------------------------
// Skin meshes.

namespace {
SkinMesh* FindSkinMesh(u32 handle) { return GetSkinMeshPool().Find(handle); }
}  // namespace

// bindPoses: boneCount x 16 floats (copied); boneNameIds: boneCount ids, kept by address. A
// stale bone-texture handle, or null arrays for a non-zero bone count, create nothing
// (0xFFFFFFFF); a stale renderer handle only skips the linking.
CORVANE_API u32 CreateSkinMesh(u32 rootBoneId, const f32* bindPoses, u32 boneTextureHandle, u32 boneCount, u8 isCloth,
                               const u32* boneNameIds, u32 rendererHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    BoneTexture* texture = GetBoneTexturePool().Find(boneTextureHandle);
    if (!texture || (boneCount && (!bindPoses || !boneNameIds)) || boneCount > 0x7FFFFFFFu) return kFailU32;
    NativeObjectPool<SkinMesh>& pool = GetSkinMeshPool();
    const NativeHandle handle = pool.Create();
    SkinMesh* mesh = pool.Find(handle);
    if (!mesh) return kFailU32;
    try {
      mesh->Init(rootBoneId, bindPoses, *texture, boneTextureHandle, boneCount, isCloth, boneNameIds);
    } catch (...) {
      pool.Release(handle);
      return kFailU32;
    }
    if (AvatarRenderer* renderer = GetAvatarRendererPool().Find(rendererHandle)) {
      mesh->LinkRenderer(renderer);
      renderer->SetSkinningInfo(*texture);
      mesh->rootOffset = renderer->rootOffset;
    }
    return handle;
  })
}

CORVANE_API i32 ReleaseSkinMesh(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return GetSkinMeshPool().Release(handle) ? kOk : kFail; })
}

CORVANE_API i32 BindSkinMeshToSkeleton(u32 skeletonHandle, u32 skinMeshHandle) {
  CORVANE_GUARDED(kFail, {
    if (!IsMainThread()) {
      // Refused: the frame's jobs read what this changes.
      ManagedLog1("Error! BindSkinMeshToSkeleton() can onlybe called in mainthread");
      return kFail;
    }
    Skeleton* s = FindSkeleton(skeletonHandle);
    SkinMesh* mesh = FindSkinMesh(skinMeshHandle);
    if (!s || !mesh) return kFail;
    UpdateScheduler::SyncWithWorkers();
    mesh->BindToSkeleton(s);
    return kOk;
  })
}

// A bad skin-mesh handle gives -1; a bad cloth-asset handle clears the mesh's asset.
CORVANE_API i32 SetSkinMeshClothAsset(u32 skinMeshHandle, u32 clothAssetHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    SkinMesh* mesh = FindSkinMesh(skinMeshHandle);
    if (!mesh) return kFail;
    if (ClothAsset* asset = GetClothAssetPool().Find(clothAssetHandle))
      mesh->SetClothAsset(asset);
    else
      EraseSkinMeshClothAsset(mesh);
    return kOk;
  })
}

CORVANE_API i32 SetSkinMeshObjectName(u32 handle, const char* name) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    SkinMesh* mesh = FindSkinMesh(handle);
    if (!mesh || !name) return kFail;
    mesh->SetObjectName(name);
    return kOk;
  })
}

CORVANE_API i32 SetEnableUpdateSkinMeshFromSkeleton(u32 handle, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    SkinMesh* mesh = FindSkinMesh(handle);
    if (!mesh) return kFail;
    UpdateScheduler::SyncWithWorkers();
    mesh->updateFromSkeleton = on;
    return kOk;
  })
}

CORVANE_API u32 GetSkinMeshInstanceId(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(0u)
  CORVANE_GUARDED(0u, {
    SkinMesh* mesh = FindSkinMesh(handle);
    return mesh ? static_cast<u32>(mesh->serial) : 0u;
  })
}

CORVANE_API i32 ForceSyncRootTransformInEditor(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    s->SyncAttachedRenderersRoot();
    return kOk;
  })
}

// Writes 16 floats; -1 when the mesh's bone texture has been released.
CORVANE_API i32 GetRootFbxMatrix(u32 handle, f32* buffer, i32 floats) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    SkinMesh* mesh = FindSkinMesh(handle);
    if (!mesh || floats < 16 || !buffer) return kFail;
    if (!GetBoneTexturePool().Find(mesh->boneTexture)) return kFail;
    std::memcpy(buffer, mesh->rootMatrix, sizeof mesh->rootMatrix);
    return kOk;
  })
}

// Writes the skeleton bone of each skin bone (boneCount u32) and the bind poses (boneCount x
// 16 floats); both sizes are checked before anything is written.
CORVANE_API i32 GetMeshSkinRigInfos(u32 handle, u32* ids, i32 idCount, f32* matrices, i32 matrixFloats) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    SkinMesh* mesh = FindSkinMesh(handle);
    if (!mesh || idCount != mesh->boneCount || static_cast<i64>(matrixFloats) != static_cast<i64>(mesh->boneCount) * 16)
      return kFail;
    if (mesh->boneCount == 0) return kOk;
    if (!ids || !matrices) return kFail;
    std::copy(mesh->boneIndices.begin(), mesh->boneIndices.end(), ids);
    std::copy(mesh->bindMatrices.begin(), mesh->bindMatrices.end(), matrices);
    return kOk;
  })
}

// ---------------------------------------------------------------------------------------------
// Attaches.

namespace {
SkeletonAttach* FindAttach(u32 handle) { return GetSkeletonAttachPool().Find(handle); }
}  // namespace

// Minimum parameters by type (checked in 64 bits; fewer give 0xFFFFFFFF): 0 none; 1 and 4 three
// ints and 12 floats; 2 two ints and 12 floats; 3 n = ints[2] >= 0, n + 3 ints and (n + 1) x 12
// floats, ints[3 .. n + 2] renderer handles. Types 0, 2 and 4 need a live destination
// skeleton. The arrays are kept by address while the attach lives.
CORVANE_API u32 CreateSkeletonAttach(u32 srcHandle, u32 dstHandle, i32 type, const i32* ints, i32 intCount,
                                     const f32* floats, i32 floatCount) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  try {
    Skeleton* src = FindSkeleton(srcHandle);
    if (!src) return kFailU32;
    Skeleton* dst = nullptr;
    i64 floatView = 0, intView = 0;
    const i64 ic = intCount, fc = floatCount;
    TrackedVector<AvatarRenderer*> renderers(TrackedAllocator<AvatarRenderer*>("EASTL vector"));
    switch (type) {
      case kAttachHeadToFace:
        dst = FindSkeleton(dstHandle);
        if (!dst) return kFailU32;
        break;
      case kAttachLocalBone:
      case kAttachDestinationBone:
        if (ic < 3 || fc < 12) return kFailU32;
        if (type == kAttachDestinationBone) {
          dst = FindSkeleton(dstHandle);
          if (!dst) return kFailU32;
        }
        floatView = 12;
        intView = 3;
        break;
      case kAttachSkeletonRoot:
        if (ic < 2 || fc < 12) return kFailU32;
        dst = FindSkeleton(dstHandle);
        if (!dst) return kFailU32;
        floatView = 12;
        intView = 2;
        break;
      case kAttachRenderers: {
        if (ic < 3 || !ints) return kFailU32;
        const i64 n = ints[2];
        if (n < 0 || ic < n + 3 || fc < (n + 1) * 12) return kFailU32;
        for (i64 k = 3; k < n + 3; ++k)
          if (AvatarRenderer* r = GetAvatarRendererPool().Find(static_cast<u32>(ints[k]))) renderers.push_back(r);
        floatView = (n + 1) * 12;
        intView = 2;
        break;
      }
      default:
        break;
    }
    if ((intView && !ints) || (floatView && !floats)) return kFailU32;
    NativeObjectPool<SkeletonAttach>& pool = GetSkeletonAttachPool();
    const NativeHandle handle = pool.Create();
    SkeletonAttach* a = pool.Find(handle);
    if (!a) return kFailU32;
    a->src = src;
    a->dst = dst;
    a->type = type;
    a->renderers.swap(renderers);
    a->intBegin = intView ? ints : nullptr;
    a->intEnd = intView ? ints + intView : nullptr;
    a->floatBegin = floatView ? floats : nullptr;
    a->floatEnd = floatView ? floats + floatView : nullptr;
    try {
      GetSkeletonAttachManager().CreateSkeletonAttach(a);
    } catch (...) {
      pool.Release(handle);
      return kFailU32;
    }
    return handle;
  } catch (...) {
    return kFailU32;
  }
}

CORVANE_API void ReleaseSkeletonAttach(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (SkeletonAttach* a = FindAttach(handle)) {
      // The frame's jobs read the attach lists.
      UpdateScheduler::SyncWithWorkers();
      GetSkeletonAttachManager().ReleaseSkeletonAttach(a);
      GetSkeletonAttachPool().Release(handle);
    }
  })
}

CORVANE_API i32 UpdateAttach(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    SkeletonAttach* a = FindAttach(handle);
    if (!a) return kFail;
    GetSkeletonAttachManager().UpdateAttach(a);
    return kOk;
  })
}

// Reads 12 floats: position, rotation, scale.
CORVANE_API i32 UpdateAttachByDstTransform(u32 handle, const f32* transform) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    SkeletonAttach* a = FindAttach(handle);
    if (!a || !transform) return kFail;
    AttachTransform t;
    std::memcpy(&t, transform, sizeof t);
    GetSkeletonAttachManager().UpdateAttachByDstTransform(a, t);
    return kOk;
  })
}

CORVANE_API i32 UpdateAttachesBySrcSkeleton(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(handle);
    if (!s) return kFail;
    GetSkeletonAttachManager().UpdateAttachesBySrcSkeleton(s);
    return kOk;
  })
}

// Writes 12 floats (position, rotation, scale) for a type-2 or type-3 attach; other types
// leave the buffer untouched.
CORVANE_API i32 GetAttachDstRootWorldTransform(u32 handle, f32* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    SkeletonAttach* a = FindAttach(handle);
    if (!a || !buffer) return kFail;
    AttachTransform t;
    if (GetSkeletonAttachManager().GetAttachDstRootWorldTransform(a, t)) std::memcpy(buffer, &t, sizeof t);
    return kOk;
  })
}

// Reads the destination transform from the first 12 floats and writes the offset into the
// second 12; -1 (nothing written) when the source root scale has a component at or below
// 1.1920929e-7.
CORVANE_API i32 InvGetOffsetByDstTransform(u32 handle, const f32* dstTransform, f32* offset) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  try {
    SkeletonAttach* a = FindAttach(handle);
    if (!a || !dstTransform || !offset) return kFail;
    AttachTransform dst, out;
    std::memcpy(&dst, dstTransform, sizeof dst);
    if (!GetSkeletonAttachManager().InvGetOffsetByDstTransform(a, dst, out)) {
      const Vector4& s = a->src ? a->src->localScales[0] : Vector4{1, 1, 1, 1};
      if (a->src && !(s.x > 1.1920929e-7f && s.y > 1.1920929e-7f && s.z > 1.1920929e-7f)) return kFail;
      return kOk;
    }
    std::memcpy(offset, &out, sizeof out);
    return kOk;
  } catch (...) {
    return kFail;
  }
}
