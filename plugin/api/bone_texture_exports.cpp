// Exports of the bone textures that skin meshes write into.
#include "plugin/api/corvane_api.h"
#include "plugin/pools/native_pools.h"
#include "core/scheduler/update_scheduler.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"

using namespace corvane;

// A bone count of 0 or above the texture width gives 0xFFFFFFFF and takes no slot.
CORVANE_API u32 CreateBoneTextureNative(u32 boneCount, u8 option) {
  CORVANE_GUARDED(0xFFFFFFFFu, {
    BoneTexture allocation;
    BoneTextureManager& manager = BoneTextureManager::Get();
    if (boneCount == 0 || boneCount > static_cast<u32>(manager.Width())) return 0xFFFFFFFFu;
    NativeObjectPool<BoneTexture>& pool = GetBoneTexturePool();
    const NativeHandle handle = pool.Create();
    BoneTexture* record = pool.Find(handle);
    if (!record) return 0xFFFFFFFFu;
    if (!manager.CreateTexture(boneCount, allocation)) {
      pool.Release(handle);
      return 0xFFFFFFFFu;
    }
    allocation.flags = option & 1u;
    *record = allocation;
    return handle;
  })
}

// The entry index when the entry became free, else -1 (also for a bad handle).
CORVANE_API i32 ReleaseBoneTexture(u32 handle) {
  CORVANE_GUARDED(-1, {
    BoneTexture* record = GetBoneTexturePool().Find(handle);
    if (!record) return -1;
    const i32 result = BoneTextureManager::Get().ReleaseTexture(*record);
    GetBoneTexturePool().Release(handle);
    return result;
  })
}

CORVANE_API u32 GetTextureId(u32 handle) {
  CORVANE_GUARDED(0xFFFFFFFFu, {
    BoneTexture* record = GetBoneTexturePool().Find(handle);
    return record ? record->entry : 0xFFFFFFFFu;
  })
}

// Copies one CPU copy of the entry (width x rows per bone x tiles x 4 floats, 32768 with the
// default layout) into destination; -1 for an entry outside the entries or a copy above 2.
CORVANE_API i32 GetTextureBufferNativePtr(u32 entry, u32 copy, f32* destination) {
  CORVANE_GUARDED(-1, {
    UpdateScheduler::SyncWithWorkers();
    return BoneTextureManager::Get().CopyCpuBuffer(entry, copy, destination) ? 0 : -1;
  })
}
