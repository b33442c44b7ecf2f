// Exports of secondary motion: cloth assets, rigid-body and bone-set data, cloth actors, bone
// sets on skeletons and their dynamic bones, the configuration saves, and the cloth kit's own
// entry points (the kit lives inside the library).
//
// Threads. Everything here belongs to the main thread. The creators of fresh data (cloth
// assets, rigid-body and bone-set data) log an off-main call and carry it out: nothing reads
// the new object yet. GetDynamicBonePoolSize and the kit's entry points answer on any thread.
// Every other export reaches objects the frame's jobs read or the main thread's cloth maps, so
// off the main thread it is refused with its failure value and one log line,
// "Error! <export>() can onlybe called in mainthread".
//
// Waiting. Exports that change what the frame's jobs read, and those that read what the jobs
// write (the saves, the collision spheres, the statistics), first wait for the frame's jobs.
//
// Blobs. The creators without a size cannot know the blob's end: their counts are capped at
// 2^24 elements each. The Sized variants read nothing past the given byte count.
#include <cstring>
#include <mutex>

#include "character/bone_name_database.h"
#include "character/bone_set.h"
#include "character/skeleton.h"
#include "character/skin_mesh.h"
#include "core/io/byte_stream.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "core/text/format.h"
#include "platform/cloth/cloth_kit.h"
#include "platform/os/replacing_file.h"
#include "plugin/api/corvane_api.h"
#include "plugin/pools/native_pools.h"
#include "render/dyn_vbo.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/bone_set_registry.h"
#include "secondary-motion/cloth_actor.h"
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/cloth_asset_queries.h"
#include "secondary-motion/cloth_system.h"
#include "secondary-motion/config_io.h"
#include "secondary-motion/dynamic_bone_set.h"
#include "secondary-motion/rigid_body_data.h"

using namespace corvane;

namespace {

constexpr i32 kOk = 0;
constexpr i32 kFail = -1;
constexpr u32 kFailU32 = 0xFFFFFFFFu;
// The extra bones a skeleton keeps for its bone sets.
constexpr i32 kDynamicBonePoolSize = 64;

ClothAsset* FindAsset(u32 handle) { return GetClothAssetPool().Find(handle); }
ClothActor* FindActor(u32 handle) { return GetClothActorPool().Find(handle); }
Skeleton* FindSkeleton(u32 handle) { return GetSkeletonPool().Find(handle); }

// The record of an occupied bone-set slot of any kind, else null.
BoneSet* UsedSet(Skeleton* skeleton, i64 index) {
  if (!skeleton || index < 0 || static_cast<u64>(index) >= skeleton->boneSets.size()) return nullptr;
  return skeleton->boneSets[static_cast<size_t>(index)];
}

// The dynamic bones of a kind-1 set in an occupied slot, else null.
DynamicBoneSet* DynamicBones(Skeleton* skeleton, i64 index, BoneSet** setOut = nullptr) {
  if (!skeleton || index < 0 || index > 0xFFFFFFFFll) return nullptr;
  BoneSet* set = skeleton->GetBoneSet(static_cast<u32>(index), kBoneSetWithDynamicBones);
  if (!set || !set->dynamicBones) return nullptr;
  if (setOut) *setOut = set;
  return set->dynamicBones.get();
}

// The cloth asset an actor was built from, while its skin mesh still has it; else null.
ClothAsset* ActorAsset(const ClothActor& actor) {
  const SkinMesh* mesh = FindClothActorSkinMesh(&actor);
  ClothAsset* asset = mesh ? FindSkinMeshClothAsset(mesh) : nullptr;
  return asset && actor.BuiltFrom(*asset) ? asset : nullptr;
}

// Writes the bytes to path through a temporary that replaces the file only once it is whole:
// a path that cannot be opened, a failed write or a failed rename leaves the old file as it
// was and answers -1 with its log line.
i32 SaveBytes(const ByteWriter& bytes, const char* path) {
  os::ReplacingFile file;
  if (!path || !file.Open(path)) {
    ManagedLog1(FormatString("Invalid FilePath: %s \n", path ? path : "").c_str());
    return kFail;
  }
  if (!file.Write(bytes.Data(), bytes.Size()) || !file.Commit()) {
    ManagedLog1(FormatString("Write failed: %s", path).c_str());
    return kFail;
  }
  return kOk;
}

// A reader over the blob: bounded by size when one is given, else with capped counts only.
ByteReader BlobReader(const void* blob, u32 size, bool sized) {
  return sized ? ByteReader(blob, size) : ByteReader::Unsized(blob);
}

u32 CreateClothAssetFrom(const void* blob, u32 size, bool sized, i32 build) {
  if (!IsMainThread()) ManagedLog1("Error! CreateClothAsset() can onlybe called in mainthread");
  if (!blob || (sized && size == 0)) {
    ManagedLog1("CreateClothAsset: no cloth data");
    return kFailU32;
  }
  NativeObjectPool<ClothAsset>& pool = GetClothAssetPool();
  const NativeHandle handle = pool.Create();
  ClothAsset* asset = pool.Find(handle);
  if (!asset) return kFailU32;
  bool made = false;
  try {
    ByteReader reader = BlobReader(blob, size, sized);
    made = asset->Create(reader, build != 0);
  } catch (...) {
    made = false;
  }
  if (!made) {
    pool.Release(handle);
    return kFailU32;
  }
  return handle;
}

template <typename T>
u32 CreateDataFrom(NativeObjectPool<T>& pool, const void* blob, u32 size, bool sized, const char* what) {
  if (!blob || (sized && size == 0)) {
    ManagedLog1(FormatString("%s: no data", what).c_str());
    return kFailU32;
  }
  const NativeHandle handle = pool.Create();
  T* data = pool.Find(handle);
  if (!data) return kFailU32;
  bool read = false;
  try {
    ByteReader reader = BlobReader(blob, size, sized);
    read = data->Read(reader);
  } catch (...) {
    read = false;
  }
  if (!read) {
    ManagedLog1(FormatString("%s: the data is cut short or holds a count that does not fit", what).c_str());
    pool.Release(handle);
    return kFailU32;
  }
  return handle;
}

// Switch setters of dynamic bones: -1 without a dynamic set there.
i32 SetDynamicBoneSwitch(u32 skeletonHandle, i32 index, u8 on, u8 DynamicBoneSet::*field) {
  DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index);
  if (!bones) return kFail;
  UpdateScheduler::SyncWithWorkers();
  bones->*field = on;
  return kOk;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cloth assets, rigid-body data, bone-set data.

// first and second are accepted and not used; build non-zero partitions the garment into
// pieces. 0xFFFFFFFF (logged, no slot kept) when the data does not read or build.
CORVANE_API u32 CreateClothAsset(const void* blob, u32 first, u32 second, i32 build) {
  (void)first;
  (void)second;
  CORVANE_GUARDED(kFailU32, { return CreateClothAssetFrom(blob, 0, false, build); })
}

CORVANE_API u32 CreateClothAssetSized(const void* blob, u32 first, u32 second, i32 build, u32 size) {
  (void)first;
  (void)second;
  CORVANE_GUARDED(kFailU32, { return CreateClothAssetFrom(blob, size, true, build); })
}

CORVANE_API i32 ReleaseClothAsset(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return GetClothAssetPool().Release(handle) ? kOk : kFail; })
}

CORVANE_API u32 CreateBoneSetData(const void* blob) {
  CORVANE_GUARDED(kFailU32, { return CreateDataFrom(GetBoneSetDataPool(), blob, 0, false, "CreateBoneSetData"); })
}

CORVANE_API u32 CreateBoneSetDataSized(const void* blob, u32 size) {
  CORVANE_GUARDED(kFailU32, { return CreateDataFrom(GetBoneSetDataPool(), blob, size, true, "CreateBoneSetData"); })
}

// Bone sets built from the data stay on their skeletons, no longer simulated or saveable.
CORVANE_API i32 ReleaseBoneSetData(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    NativeObjectPool<BoneSetData>& pool = GetBoneSetDataPool();
    BoneSetData* data = pool.Find(handle);
    if (!data) return pool.Release(handle) ? kOk : kFail;  // logs the bad handle
    // The skeleton jobs find the data through the registry: none may hold it when it goes.
    UpdateScheduler::SyncWithWorkers();
    BoneSetDataRegistry::RemoveData(data);
    return pool.Release(handle) ? kOk : kFail;
  })
}

CORVANE_API u32 CreateRigidBodyData(const void* blob) {
  CORVANE_GUARDED(kFailU32, { return CreateDataFrom(GetRigidBodyDataPool(), blob, 0, false, "CreateRigidBodyData"); })
}

CORVANE_API u32 CreateRigidBodyDataSized(const void* blob, u32 size) {
  CORVANE_GUARDED(kFailU32,
                  { return CreateDataFrom(GetRigidBodyDataPool(), blob, size, true, "CreateRigidBodyData"); })
}

CORVANE_API i32 ReleaseRigidBodyData(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return GetRigidBodyDataPool().Release(handle) ? kOk : kFail; })
}

// Writes the asset's data (the bytes CreateClothAsset reads) to path; -1 for a bad handle or a
// save that fails, which leaves the previous file whole.
CORVANE_API i32 SaveClothConfigToFile(u32 handle, const char* path) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset) return kFail;
    UpdateScheduler::SyncWithWorkers();
    ByteWriter bytes;
    {
      std::lock_guard<std::mutex> lock(asset->settingsMutex);
      WriteClothAssetData(asset->data, bytes);
    }
    return SaveBytes(bytes, path);
  })
}

// Writes the bone-set data the set was built from; -1 for a bad handle, an index outside the
// slots, a free slot, a set without data (its data released, or not built from data: no file
// is touched) or a save that fails (the previous file stays whole).
CORVANE_API i32 SaveBoneSetConfigToFile(u32 skeletonHandle, i32 index, const char* path) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    BoneSet* set = UsedSet(FindSkeleton(skeletonHandle), index);
    if (!set) return kFail;
    UpdateScheduler::SyncWithWorkers();
    const BoneSetData* data = BoneSetDataRegistry::Find(set);
    if (!data) return kFail;
    ByteWriter bytes;
    data->Write(bytes);
    return SaveBytes(bytes, path);
  })
}

// One line per cloth actor through the general error log: name, pieces, last step, iterations
// and simulation time in ms.
CORVANE_API i32 DumpClothPerfData() {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    UpdateScheduler::SyncWithWorkers();
    TrackedVector<LibString> lines(TrackedAllocator<LibString>("Misc"));
    GetClothActorPool().ForEach([&lines](ClothActor& a) {
      lines.push_back(FormatString("ClothActor: %s,Piece Num: %d, LastTimeStep: %f , NumIterations: %d , "
                                   "SimTimeElapsed: %f\n",
                                   a.name.c_str(), static_cast<i32>(a.cloths.size()),
                                   static_cast<double>(a.lastDeltaTime), static_cast<i32>(a.lastIterationCount),
                                   static_cast<double>(a.lastSimulateMilliseconds)));
    });
    // Logged outside the pool's lock: the log's callback may call back into the library.
    for (const LibString& line : lines) ManagedLog1(line.c_str());
    return kOk;
  })
}

// ---------------------------------------------------------------------------------------------
// Cloth actors.

// The actor of a cloth skin mesh, built from the mesh's cloth asset. The settings buffer (36
// floats, 16-aligned), the margin buffer (2 floats) and the control block (30 words) are the
// caller's, kept by address while the actor lives; each may be null. 0xFFFFFFFF (no slot
// kept) for a bad skin-mesh handle, a mesh without an asset, or an actor the kit or the
// asset's data cannot build.
CORVANE_API u32 CreateClothActor(u32 skinMeshHandle, f32* settingsBuffer, f32* marginBuffer, u32* control) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    SkinMesh* mesh = GetSkinMeshPool().Find(skinMeshHandle);
    if (!mesh) return kFailU32;
    NativeObjectPool<ClothActor>& pool = GetClothActorPool();
    const NativeHandle handle = pool.Create();
    ClothActor* actor = pool.Find(handle);
    if (!actor) return kFailU32;
    bool made = false;
    try {
      made = mesh->CreateClothActor(actor, settingsBuffer, marginBuffer, control);
    } catch (...) {
      made = false;
    }
    if (!made) {
      pool.Release(handle);
      return kFailU32;
    }
    return handle;
  })
}

CORVANE_API i32 ReleaseClothActor(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return GetClothActorPool().Release(handle) ? kOk : kFail; })
}

// Binds an engine buffer to copy slot 0, 1 or 2 of the drawn garment (3 or more: nothing).
CORVANE_API i32 SetClothActorVertexBuffer(u32 handle, u32 slot, void* engineBuffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothActor* actor = FindActor(handle);
    if (!actor) return kFail;
    UpdateScheduler::SyncWithWorkers();
    actor->SetVertexBuffer(slot, engineBuffer);
    return kOk;
  })
}

// The debug views are made from the actor's asset on first use: -1 also when the actor's skin
// mesh no longer has the asset the actor was built from.
CORVANE_API i32 SetClothActorPhyVertexBuffer(u32 handle, void* engineBuffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothActor* actor = FindActor(handle);
    ClothAsset* asset = actor ? ActorAsset(*actor) : nullptr;
    if (!asset) return kFail;
    UpdateScheduler::SyncWithWorkers();
    actor->SetPhysicsVertexBuffer(*asset, engineBuffer);
    return kOk;
  })
}

CORVANE_API i32 SetClothActorMotionConstraintVertexBuffer(u32 handle, void* engineBuffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothActor* actor = FindActor(handle);
    ClothAsset* asset = actor ? ActorAsset(*actor) : nullptr;
    if (!asset) return kFail;
    UpdateScheduler::SyncWithWorkers();
    actor->SetMotionConstraintVertexBuffer(*asset, engineBuffer);
    return kOk;
  })
}

// value is accepted and not used.
CORVANE_API i32 SetClothActorFabricConstraintVertexBuffer(u32 handle, u32 value, void* engineBuffer) {
  (void)value;
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothActor* actor = FindActor(handle);
    ClothAsset* asset = actor ? ActorAsset(*actor) : nullptr;
    if (!asset) return kFail;
    UpdateScheduler::SyncWithWorkers();
    actor->SetFabricConstraintVertexBuffer(*asset, engineBuffer);
    return kOk;
  })
}

// Queues the drawn garment's buffer, then the physics view's (when it has one), for upload at
// the end of the frame.
CORVANE_API i32 EnqueueUploadClothVb(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothActor* actor = FindActor(handle);
    if (!actor) return kFail;
    DynVboManager& buffers = DynVboManager::Get();
    buffers.EnqueueUpload(actor->renderBuffer);
    buffers.EnqueueUpload(actor->physicsBuffer);
    return kOk;
  })
}

// The next frame applies the settings buffer's values.
CORVANE_API i32 SetMaterialDirty(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothActor* actor = FindActor(handle);
    if (!actor) return kFail;
    actor->SetMaterialDirty();
    return kOk;
  })
}

CORVANE_API i32 GetClothActorCollisionSpheresNum(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothActor* actor = FindActor(handle);
    if (!actor) return kFail;
    UpdateScheduler::SyncWithWorkers();
    return static_cast<i32>(actor->collisionSpheres.size());
  })
}

// Writes GetClothActorCollisionSpheresNum x 16 bytes: x, y, z, radius in cloth space.
CORVANE_API i32 GetClothActorCollisionSpheres(u32 handle, f32* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothActor* actor = FindActor(handle);
    if (!actor) return kFail;
    UpdateScheduler::SyncWithWorkers();
    if (actor->collisionSpheres.empty()) return kOk;
    if (!buffer) return kFail;
    std::memcpy(buffer, actor->collisionSpheres.data(), actor->collisionSpheres.size() * sizeof(Vector4));
    return kOk;
  })
}

// ---------------------------------------------------------------------------------------------
// Cloth asset readers. Sizes: G graphic vertices, I graphic indices, B bones, Q physics
// vertices, J physics indices, S fabric sets (from the Info readers); a cloth vertex is 22
// floats.

// Writes 1 + S i32: the set count, then the constraints of each set.
CORVANE_API i32 GetClothAssetFabricInfo(u32 handle, i32* info) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset || !info) return kFail;
    GetClothFabricInfo(*asset, info);
    return kOk;
  })
}

// Writes 3 u32: G, I, B.
CORVANE_API i32 GetClothAssetGraphicMeshInfo(u32 handle, u32* counts) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset || !counts) return kFail;
    GetClothGraphicMeshInfo(*asset, counts);
    return kOk;
  })
}

// Writes G cloth vertices and I u32 indices.
CORVANE_API i32 GetClothAssetGraphicMeshData(u32 handle, f32* vertices, u32* indices) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset) return kFail;
    if ((asset->GraphicVertexCount() && !vertices) || (!asset->data.graphicIndices.empty() && !indices))
      return kFail;
    GetClothGraphicMeshData(*asset, vertices, indices);
    return kOk;
  })
}

// Writes 2 u32: Q, J.
CORVANE_API i32 GetClothAssetPhysicsMeshInfo(u32 handle, u32* counts) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset || !counts) return kFail;
    GetClothPhysicsMeshInfo(*asset, counts);
    return kOk;
  })
}

// Writes Q cloth vertices and J u32 indices.
CORVANE_API i32 GetClothAssetPhysicsMeshData(u32 handle, f32* vertices, u32* indices) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset) return kFail;
    if ((asset->PhysicsVertexCount() && !vertices) || (!asset->data.physicsIndices.empty() && !indices))
      return kFail;
    GetClothPhysicsMeshData(*asset, vertices, indices);
    return kOk;
  })
}

CORVANE_API u32 GetClothAssetRootBoneId(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    ClothAsset* asset = FindAsset(handle);
    return asset ? asset->GetRootBoneId() : kFailU32;
  })
}

// Writes B x 16 floats.
CORVANE_API i32 GetClothAssetSkinMeshBindPoses(u32 handle, f32* matrices) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset) return kFail;
    if (asset->data.bones.empty()) return kOk;
    if (!matrices) return kFail;
    GetClothBindPoses(*asset, matrices);
    return kOk;
  })
}

// Writes B u32 bone-name ids.
CORVANE_API i32 GetClothAssetSkinMeshBoneNames(u32 handle, u32* names) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset) return kFail;
    if (asset->data.bones.empty()) return kOk;
    if (!names) return kFail;
    GetClothBoneNameIds(*asset, names);
    return kOk;
  })
}

// Writes B u32 parent indices.
CORVANE_API i32 GetClothAssetSkinMeshParentIds(u32 handle, u32* ids) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    ClothAsset* asset = FindAsset(handle);
    if (!asset) return kFail;
    if (asset->data.bones.empty()) return kOk;
    if (!ids) return kFail;
    GetClothParentIds(*asset, ids);
    return kOk;
  })
}

// ---------------------------------------------------------------------------------------------
// Bone sets and dynamic bones. A bone-set index names a slot of the skeleton's list; the
// operations on dynamic bones need a set with dynamic bones there.

// The new set's slot, or 0xFFFFFFFF for a bad handle of either kind or a set the skeleton
// cannot take (logged by the builder).
CORVANE_API u32 CreateBoneSetFromData(u32 dataHandle, u32 skeletonHandle, u32 attachNameId) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    BoneSetData* data = GetBoneSetDataPool().Find(dataHandle);
    Skeleton* skeleton = FindSkeleton(skeletonHandle);
    if (!data || !skeleton) return kFailU32;
    UpdateScheduler::SyncWithWorkers();
    return skeleton->AddBoneSetFromData(*data, static_cast<i32>(attachNameId));
  })
}

// count bones: name ids, parents (input indices, -1 for the root) and 8 floats of pose each,
// hung under the bone named by attachNameId. The slot, or 0xFFFFFFFF.
CORVANE_API u32 CreateBoneSetFromSkinPart(u32 skeletonHandle, i32 count, const u32* nameIds, const u32* parents,
                                          const f32* poses, u32 attachNameId) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    Skeleton* skeleton = FindSkeleton(skeletonHandle);
    if (!skeleton || count < 0 || (count > 0 && (!nameIds || !parents || !poses))) return kFailU32;
    UpdateScheduler::SyncWithWorkers();
    return skeleton->CreateBoneSetFromSkinPart(static_cast<u32>(count), reinterpret_cast<const i32*>(nameIds),
                                               reinterpret_cast<const BoneTransform*>(poses),
                                               reinterpret_cast<const i32*>(parents), static_cast<i32>(attachNameId),
                                               0);
  })
}

// 0 also when the index names no set (nothing changes then); -1 for a bad skeleton handle.
CORVANE_API i32 RemoveBoneSet(u32 index, u32 skeletonHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* skeleton = FindSkeleton(skeletonHandle);
    if (!skeleton) return kFail;
    if (!UsedSet(skeleton, index)) return kOk;
    UpdateScheduler::SyncWithWorkers();
    skeleton->RemoveBoneSet(index);
    return kOk;
  })
}

// The slot count, free slots included.
CORVANE_API i32 GetBoneSetNum(u32 skeletonHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* skeleton = FindSkeleton(skeletonHandle);
    return skeleton ? static_cast<i32>(skeleton->boneSets.size()) : kFail;
  })
}

// Writes 4 + 4 x bones + 8 bytes: the set's bone count and bones (the virtual root first),
// then its kind and the input index of its root.
CORVANE_API i32 GetBoneSetInfo(u32 skeletonHandle, i32 index, u8* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    BoneSet* set = UsedSet(FindSkeleton(skeletonHandle), index);
    if (!set || !buffer) return kFail;
    ByteWriter bytes;
    WriteValueList(bytes, set->boneIds);
    bytes.WriteU32(static_cast<u32>(set->kind));
    bytes.WriteU32(set->rootIndex);
    std::memcpy(buffer, bytes.Data(), bytes.Size());
    return kOk;
  })
}

// The set's virtual root; 0xFFFFFFFF for a bad handle, index or free slot, or an empty set.
CORVANE_API u32 GetBoneSetVirtualRootId(u32 skeletonHandle, i32 index) {
  CORVANE_MAIN_THREAD_ONLY(kFailU32)
  CORVANE_GUARDED(kFailU32, {
    BoneSet* set = UsedSet(FindSkeleton(skeletonHandle), index);
    if (!set || set->boneIds.empty()) return kFailU32;
    return set->boneIds[0];
  })
}

// The number of colliders (each two spheres).
CORVANE_API i32 GetBoneSetColliderSphereNum(u32 skeletonHandle, u32 index) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index);
    if (!bones) return kFail;
    return static_cast<i32>(bones->colliders.Count());
  })
}

// Writes 2 x GetBoneSetColliderSphereNum x 16 bytes: the spheres of the last frame, x, y, z,
// radius in simulation space.
CORVANE_API i32 GetBoneSetColliderSpheres(u32 skeletonHandle, u32 index, f32* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index);
    if (!bones) return kFail;
    UpdateScheduler::SyncWithWorkers();
    const TrackedVector<Vector4>& spheres = bones->colliders.spheres;
    if (spheres.empty()) return kOk;
    if (!buffer) return kFail;
    std::memcpy(buffer, spheres.data(), spheres.size() * sizeof(Vector4));
    return kOk;
  })
}

// The skeleton bone of collider k; -1 for a k outside [0, collider count).
CORVANE_API i32 GetBoneSetColliderActorBoneId(u32 skeletonHandle, u32 index, i32 k) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index);
    return bones ? bones->ColliderBoneId(k) : kFail;
  })
}

// Writes 8 + 4 x (particle order + bones) bytes: the bone particles in the skeleton's order,
// then the input index of each of the set's bones, each as a count and its u32 elements.
CORVANE_API i32 GetDynamicBoneInfo(u32 skeletonHandle, i32 index, u8* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    BoneSet* set = nullptr;
    DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index, &set);
    if (!bones || !buffer) return kFail;
    ByteWriter bytes;
    WriteValueList(bytes, bones->boneOrder);
    WriteValueList(bytes, set->sourceIndices);
    std::memcpy(buffer, bytes.Data(), bytes.Size());
    return kOk;
  })
}

CORVANE_API i32 GetDynamicBonePoolSize() { return kDynamicBonePoolSize; }

// The rigid bodies (shape kind 0 or less, on bones the skeleton has) become the set's
// colliders, replacing the previous ones.
CORVANE_API i32 AddBoneSetRigidBodyData(u32 index, u32 skeletonHandle, u32 rigidBodyHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* skeleton = FindSkeleton(skeletonHandle);
    BoneSet* set = nullptr;
    DynamicBones(skeleton, index, &set);
    const RigidBodyData* data = GetRigidBodyDataPool().Find(rigidBodyHandle);
    if (!set || !data) return kFail;
    UpdateScheduler::SyncWithWorkers();
    set->AddRigidBodyData(*skeleton, *data);
    return kOk;
  })
}

// The caller's 16-byte record buffer of a particle (kept by address; null detaches it); it
// receives the record's values at once. -1 also for a particle outside the set's particles.
CORVANE_API i32 SetBonePhysicalConfigBufferOnBoneSet(u32 index, u32 skeletonHandle, i32 particle, u8* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    BoneSet* set = nullptr;
    DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index, &set);
    if (!bones) return kFail;
    UpdateScheduler::SyncWithWorkers();
    const BoneSetData* data = BoneSetDataRegistry::Find(set);
    const BoneSetData none;
    return bones->SetBonePhysicalConfigBuffer(particle, buffer, data ? *data : none);
  })
}

// The caller's 44-byte global configuration buffer (kept by address; null detaches it); it
// receives the configuration at once.
CORVANE_API i32 SetGlobalPhysicalConfigBufferOnBoneSet(u32 index, u32 skeletonHandle, void* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    BoneSet* set = nullptr;
    DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index, &set);
    if (!bones) return kFail;
    UpdateScheduler::SyncWithWorkers();
    const BoneSetData* data = BoneSetDataRegistry::Find(set);
    const BoneSetData none;
    bones->SetGlobalPhysicalConfigBuffer(buffer, data ? *data : none);
    return kOk;
  })
}

// While non-zero the frame's step takes the caller's configuration buffers. Nothing for a bad
// handle, index or a set without dynamic bones.
CORVANE_API void SetDynamicBonePhysicalMaterialDirty(u32 skeletonHandle, i32 index, u8 dirty) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index)) bones->SetPhysicalMaterialDirty(dirty);
  })
}

// Makes the set's debug view on first use (26 vertices per bone) and binds the engine buffer
// to its three copies.
CORVANE_API i32 SetDynamicBoneVertexBuffer(u32 skeletonHandle, i32 index, u64 engineBuffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    BoneSet* set = nullptr;
    DynamicBoneSet* bones = DynamicBones(FindSkeleton(skeletonHandle), index, &set);
    if (!bones) return kFail;
    UpdateScheduler::SyncWithWorkers();
    bones->SetVertexBuffer(*set, engineBuffer);
    return kOk;
  })
}

CORVANE_API i32 SetEnableDBBend(u32 skeletonHandle, i32 index, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return SetDynamicBoneSwitch(skeletonHandle, index, on, &DynamicBoneSet::bendEnabled); })
}

CORVANE_API i32 SetEnableDBStretch(u32 skeletonHandle, i32 index, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return SetDynamicBoneSwitch(skeletonHandle, index, on, &DynamicBoneSet::stretchEnabled); })
}

CORVANE_API i32 SetEnableDBMotion(u32 skeletonHandle, i32 index, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return SetDynamicBoneSwitch(skeletonHandle, index, on, &DynamicBoneSet::motionEnabled); })
}

CORVANE_API i32 SetEnableDBCollision(u32 skeletonHandle, i32 index, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail,
                  { return SetDynamicBoneSwitch(skeletonHandle, index, on, &DynamicBoneSet::collisionEnabled); })
}

// Stored; the dynamic bones have no wind, so no pass reads it.
CORVANE_API i32 SetEnableDBWind(u32 skeletonHandle, i32 index, u8 on) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, { return SetDynamicBoneSwitch(skeletonHandle, index, on, &DynamicBoneSet::windEnabled); })
}

// The skeleton's own colliders from the asset's rigid bodies; -1 for a bad handle of either kind.
CORVANE_API i32 UpdateSkeletonRigidBodyFromClothAsset(u32 skeletonHandle, u32 assetHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* skeleton = FindSkeleton(skeletonHandle);
    ClothAsset* asset = FindAsset(assetHandle);
    if (!skeleton || !asset) return kFail;
    UpdateScheduler::SyncWithWorkers();
    std::lock_guard<std::mutex> lock(asset->settingsMutex);
    skeleton->UpdateRigidBodyFromClothAsset(*asset);
    return kOk;
  })
}

// ---------------------------------------------------------------------------------------------
// The cloth kit's entry points. The library's cloth system sets the kit up on first use; these
// reach the same kit.

// The kit's foundation over the caller's callbacks; null for a missing callback, another
// version, or while a foundation exists.
CORVANE_API clothkit::Foundation* CreateFoundation(u32 version, clothkit::AllocatorCallback* allocator,
                                                   clothkit::ErrorCallback* errorCallback) {
  CORVANE_GUARDED(nullptr, {
    if (!allocator || !errorCallback) return nullptr;
    return clothkit::CreateFoundation(version, *allocator, *errorCallback);
  })
}

// The callbacks every kit object uses from now on; the profiler and the last value are not used.
// While kit objects live (the library's cloth system keeps its factory) another allocator is
// refused with a log line: their frees would reach an allocator that never made them.
CORVANE_API void InitializeNvCloth(clothkit::AllocatorCallback* allocator, clothkit::ErrorCallback* errorCallback,
                                   clothkit::AssertHandler* assertHandler, clothkit::ProfilerCallback* profiler,
                                   i32 value) {
  CORVANE_GUARDED_VOID({
    if (!clothkit::InitializeNvCloth(allocator, errorCallback, assertHandler, profiler, value))
      ManagedLog1("InitializeNvCloth: refused, cloth kit objects made with the current allocator are alive");
  })
}

CORVANE_API clothkit::AllocatorCallback* GetNvClothAllocator() {
  CORVANE_GUARDED(nullptr, { return clothkit::GetNvClothAllocator(); })
}

CORVANE_API clothkit::AssertHandler* GetNvClothAssertHandler() {
  CORVANE_GUARDED(nullptr, { return clothkit::GetNvClothAssertHandler(); })
}

// The CPU factory of the library's cloth system, handed out again on every call (the kit offers
// callers no way to free a factory); null when the cloth system could not be set up.
CORVANE_API clothkit::Factory* NvClothCreateFactoryCPU() {
  CORVANE_GUARDED(nullptr, {
    ClothSystem* system = ClothSystem::Get();
    return system ? system->factory : nullptr;
  })
}
