// Exports of the bone textures that skin meshes write into.
#include "plugin/api/corvane_api.h"
#include "plugin/pools/native_pools.h"
#include "core/scheduler/update_scheduler.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "character/matrix_helpers.h"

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

// 0 when the entry's native texture is set, -1 otherwise (also for a bad handle).
CORVANE_API i32 CheckBoneTextureAvailable(u32 handle) {
  CORVANE_GUARDED(-1, {
    BoneTexture* record = GetBoneTexturePool().Find(handle);
    return record && BoneTextureManager::Get().IsEntryAvailable(record->entry) ? 0 : -1;
  })
}

// Binds the engine texture of one copy (0..2) of an entry (GetTextureId's index): the copy's
// 64-byte engine record for a texture, null when it clears it, for an entry outside the
// entries or a copy above 2.
CORVANE_API void* SetBoneTexture(u32 entry, u32 copy, void* nativeTexture) {
  CORVANE_GUARDED(nullptr, {
    UpdateScheduler::SyncWithWorkers();
    return BoneTextureManager::Get().SetNativeTexture(entry, copy, nativeTexture);
  })
}

// The copy handed to the GPU at the last end of frame; 0 before the first.
CORVANE_API i32 GetUpdateTextureBufferId() {
  CORVANE_GUARDED(0, { return BoneTextureManager::Get().GetUpdateBufferId(); })
}

// The layout (tiles, rows per bone, width) and the default texture: the default texture's
// 64-byte record, with the skip-default-upload byte at byte 64; null when refused (a value
// below 1 or above 16384 texels a side, rows per bone below 3, a size other than the existing
// textures') or for a null texture, which only clears the bindings.
CORVANE_API void* SetTileInfo(u32 tiles, u32 rowsPerBone, u32 width, void* nativeTexture) {
  CORVANE_GUARDED(nullptr, {
    UpdateScheduler::SyncWithWorkers();
    return BoneTextureManager::Get().SetTileInfo(static_cast<i32>(tiles), static_cast<i32>(rowsPerBone),
                                                 static_cast<i32>(width), nativeTexture);
  })
}

// Ghost copies of a character into the bone texture of the handle: matrices (matrixFloats / 16
// matrices), the bone list (boneCount indices into them) and one ghost matrix per bone
// (ghostFloats / 16). Nothing for a bad handle, a bone list longer than the allocation's
// columns or the ghost matrices, or missing arrays.
CORVANE_API void UpdateCompositeMatricesForGhosting(f32* matrices, i32 matrixFloats, f32* bones, i32 boneCount,
                                                    f32* ghosts, i32 ghostFloats, u32 handle, u8 mirror) {
  CORVANE_GUARDED_VOID({
    BoneTexture* record = GetBoneTexturePool().Find(handle);
    if (!record || matrixFloats < 0 || boneCount < 0 || ghostFloats < 0) return;
    if (static_cast<u32>(boneCount) > record->ColumnCount() || boneCount > ghostFloats / 16) return;
    if (boneCount > 0 && (!matrices || !bones || !ghosts)) return;
    BoneTextureManager& manager = BoneTextureManager::Get();
    f32* cpu = manager.GetCpuBuffer(record->entry);
    if (!cpu || record->tile >= static_cast<u32>(manager.Tiles())) return;
    f32* out = cpu + manager.MatrixOffset(record->tile, record->FirstColumn(), 0, 0);
    corvane::UpdateCompositeMatricesForGhosting(reinterpret_cast<const Matrix44*>(matrices),
                                                static_cast<u32>(matrixFloats / 16), reinterpret_cast<const i32*>(bones),
                                                static_cast<u32>(boneCount), reinterpret_cast<const Matrix44*>(ghosts),
                                                mirror != 0, out, static_cast<size_t>(manager.Width()) * 4);
  })
}
