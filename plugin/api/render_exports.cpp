// Rendering exports: the dynamic vertex buffers, the occlusion queries, the two render-thread
// callbacks handed to the engine, and the avatar renderers the engine's renderer objects mirror.
#include <cstring>

#include "character/bone_set.h"
#include "character/skeleton.h"
#include "plugin/api/corvane_api.h"
#include "plugin/pools/native_pools.h"
#include "plugin/startup/plugin.h"
#include "plugin/startup/render_events.h"
#include "core/log/log.h"
#include "render/avatar_renderer.h"
#include "render/avatar_renderer_manager.h"
#include "render/bone_texture.h"
#include "render/dyn_vbo.h"
#include "render/occlusion_query_manager.h"
#include "secondary-motion/dynamic_bone_set.h"

using namespace corvane;

CORVANE_API i32 GetDynVboSwapBufferNum() { return kDynVboCopyCount; }

// -1 before the first end of frame.
CORVANE_API i32 GetDynVboBufferIdForRead() {
  CORVANE_GUARDED(-1, {
    DynVboManager* m = DynVboManager::Instance();
    return m ? m->ReadIndex() : -1;
  })
}

// -1 for a bad handle, a skeleton without dynamic bones or an index outside the bone sets;
// 0 without effect for an unused slot; else the set's debug buffer is queued for the frame's end.
CORVANE_API i32 EnqueueUploadBoneSetVb(u32 skeletonHandle, i32 boneSetIndex) {
  CORVANE_GUARDED(-1, {
    Skeleton* skeleton = GetSkeletonPool().Find(skeletonHandle);
    if (!skeleton || boneSetIndex < 0 || static_cast<size_t>(boneSetIndex) >= skeleton->boneSets.size()) return -1;
    bool dynamic = false;
    for (const BoneSet* set : skeleton->boneSets) dynamic = dynamic || (set && set->kind == kBoneSetWithDynamicBones);
    if (!dynamic) return -1;
    const BoneSet* set = skeleton->boneSets[static_cast<size_t>(boneSetIndex)];
    if (!set || !set->dynamicBones) return 0;
    DynVboManager::Get().EnqueueUpload(set->dynamicBones->debugVertexBuffer);
    return 0;
  })
}

// 0, or -1 for a null matrix (16 floats).
CORVANE_API i32 OcclusionQueryBeginFromUnity(const f32* viewProjection) {
  CORVANE_GUARDED(-1, { return OcclusionQueryManager::Get(kOcclusionQueryCapacity).Begin(viewProjection); })
}

// The id's latest result (samples passed, 0 hidden), 0xFFFFFFFF while none has arrived. The
// box is the proxy mesh's world matrix, 16 floats.
CORVANE_API u32 OcclusionQueryFromUnity(u32 id, const f32* box) {
  CORVANE_GUARDED(kOcclusionNoResult, { return OcclusionQueryManager::Get(kOcclusionQueryCapacity).Query(id, box); })
}

// 0, or -1 without an open batch.
CORVANE_API i32 OcclusionQueryEndFromUnity() {
  CORVANE_GUARDED(-1, { return OcclusionQueryManager::Get(kOcclusionQueryCapacity).End(); })
}

CORVANE_API void SetDefaultBoundMeshFromUnity(void* vertexBuffer, void* indexBuffer, u32 indexCount) {
  CORVANE_GUARDED_VOID(
      { OcclusionQueryManager::Get(kOcclusionQueryCapacity).SetProxyMesh(vertexBuffer, indexBuffer, indexCount); })
}

CORVANE_API RenderEventCallback GetRenderEventFunc() { return &PlayRenderCommandsEvent; }

CORVANE_API RenderEventCallback OcclusionQueryGetRenderEventFunc() { return &RunOcclusionQueriesEvent; }

// ---- Avatar renderers ----

namespace {
AvatarRenderer* Renderer(u32 handle) { return GetAvatarRendererPool().Find(handle); }

// Copies text with its terminator when length + 1 fits; the length, else 0 (nothing written).
i32 CopyName(const LibString& name, char* buffer, i32 size) {
  if (!buffer || size < 0 || name.size() + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return static_cast<i32>(name.size());
}
}  // namespace

// A new renderer with its engine object, or -1 while the manager is not hooked up to the
// engine (or the engine gives no object).
CORVANE_API u32 CreateAvatarRendererNative(u32 engineValue) {
  CORVANE_GUARDED(0xFFFFFFFFu, {
    if (!IsMainThread()) ManagedLog1("Error! CreateAvatarRendererNative() can onlybe called in mainthread");
    AvatarRendererManager* manager = AvatarRendererManager::Instance();
    if (!manager || !manager->IsAttached()) return 0xFFFFFFFFu;
    NativeObjectPool<AvatarRenderer>& pool = GetAvatarRendererPool();
    const NativeHandle handle = pool.Create();
    AvatarRenderer* renderer = pool.Find(handle);
    if (!renderer) return 0xFFFFFFFFu;
    renderer->handle = handle;
    if (!renderer->CreateEngineObject(engineValue)) {
      pool.Release(handle);
      return 0xFFFFFFFFu;
    }
    return handle;
  })
}

CORVANE_API i32 ReleaseAvatarRendererNative(u32 handle) {
  CORVANE_GUARDED(-1, { return GetAvatarRendererPool().Release(handle) ? 0 : -1; })
}

CORVANE_API i32 ClearAllNativeRenderers() {
  CORVANE_GUARDED(0, {
    NativeObjectPool<AvatarRenderer>& pool = GetAvatarRendererPool();
    TrackedVector<u32> handles(TrackedAllocator<u32>("EASTL vector"));
    pool.ForEach([&](AvatarRenderer& r) { handles.push_back(r.handle); });
    for (u32 h : handles) pool.Release(h);
    return 0;
  })
}

CORVANE_API bool ISAvatarRendererInstanceValid(u32 handle) {
  CORVANE_GUARDED(false, { return Renderer(handle) != nullptr; })
}

CORVANE_API bool CheckAvatarRendererName(u32 handle, const char* name) {
  CORVANE_GUARDED(false, {
    AvatarRenderer* r = Renderer(handle);
    return r && name && r->name == name;
  })
}

CORVANE_API i32 GetAvatarRendererName(u32 handle, char* buffer, i32 size) {
  CORVANE_GUARDED(0, {
    AvatarRenderer* r = Renderer(handle);
    return r ? CopyName(r->name, buffer, size) : 0;
  })
}

CORVANE_API void SetAvatarRendererName(u32 handle, const char* name) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle); r && name) r->name.assign(name);
  })
}

// The engine object's id (its first u32).
CORVANE_API u32 GetAvatarRendererNodeId(u32 handle) {
  CORVANE_GUARDED(0xFFFFFFFFu, {
    AvatarRenderer* r = Renderer(handle);
    return r ? r->EngineId() : 0xFFFFFFFFu;
  })
}

// The version (low 16 bits) of the renderer's pool handle.
CORVANE_API u32 GetAvatarRendererNodeVersion(u32 handle) {
  CORVANE_GUARDED(0u, { return Renderer(handle) ? (handle & 0xFFFFu) : 0u; })
}

CORVANE_API u32 GetAvatarRendererNumMaterials(u32 handle) {
  CORVANE_GUARDED(0u, {
    AvatarRenderer* r = Renderer(handle);
    return r ? static_cast<u32>(r->materialNames.size()) : 0u;
  })
}

CORVANE_API void SetAvatarRendererMaterialNum(u32 handle, u32 count) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->materialNames.resize(count, LibString(LibStringAllocator()));
  })
}

CORVANE_API i32 GetAvatarRendererMaterialName(u32 handle, i32 material, char* buffer, i32 size) {
  CORVANE_GUARDED(0, {
    AvatarRenderer* r = Renderer(handle);
    if (!r || material < 0 || static_cast<size_t>(material) >= r->materialNames.size()) return 0;
    return CopyName(r->materialNames[static_cast<size_t>(material)], buffer, size);
  })
}

CORVANE_API void SetAvatarRendererMaterialName(u32 handle, i32 material, const char* name) {
  CORVANE_GUARDED_VOID({
    AvatarRenderer* r = Renderer(handle);
    if (r && name && material >= 0 && static_cast<size_t>(material) < r->materialNames.size())
      r->materialNames[static_cast<size_t>(material)].assign(name);
  })
}

// Writes 8 floats: the bounds' centre, then their extent.
CORVANE_API void GetAvatarRendererMeshBounds(u32 handle, f32* buffer) {
  CORVANE_GUARDED_VOID({
    AvatarRenderer* r = Renderer(handle);
    if (!r || !buffer) return;
    std::memcpy(buffer, &r->block.boundsCentre, 16);
    std::memcpy(buffer + 4, &r->block.boundsExtent, 16);
  })
}

// True for a bad handle, as a new renderer receives shadows.
CORVANE_API bool GetAvatarRendererReceiveShadow(u32 handle) {
  CORVANE_GUARDED(true, {
    AvatarRenderer* r = Renderer(handle);
    return r ? r->receiveShadow != 0 : true;
  })
}

CORVANE_API u32 GetAvatarRendererShadowCastingMode(u32 handle) {
  CORVANE_GUARDED(0xFFFFFFFFu, {
    AvatarRenderer* r = Renderer(handle);
    return r ? r->shadowCastingMode : 0xFFFFFFFFu;
  })
}

CORVANE_API bool GetAvatarRendererVisible(u32 handle) {
  CORVANE_GUARDED(false, {
    AvatarRenderer* r = Renderer(handle);
    return r && r->visible != 0;
  })
}

CORVANE_API void SetAvatarRendererSkinningInfo(u32 handle, u32 boneTextureHandle) {
  CORVANE_GUARDED_VOID({
    AvatarRenderer* r = Renderer(handle);
    BoneTexture* texture = GetBoneTexturePool().Find(boneTextureHandle);
    if (r && texture) r->SetSkinningInfo(*texture);
  })
}

CORVANE_API void SetAvatarRendererLayer(u32 handle, u32 layer) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetLayer(layer);
  })
}

// A count below 8 floats (centre, extent) changes nothing.
CORVANE_API void SetAvatarRendererLocalBounds(u32 handle, const f32* bounds, i32 count) {
  CORVANE_GUARDED_VOID({
    AvatarRenderer* r = Renderer(handle);
    if (r && bounds && count >= 8) r->SetLocalBounds(bounds);
  })
}

// The 56-byte material record for the engine to fill; null for a bad handle.
CORVANE_API void* SetAvatarRendererMaterial(u32 handle) {
  CORVANE_GUARDED(nullptr, {
    AvatarRenderer* r = Renderer(handle);
    return r ? r->SetMaterial() : nullptr;
  })
}

// The 64-byte shader block for the engine to fill; null for a bad handle.
CORVANE_API void* SetAvatarRendererMaterialShader(u32 handle, u32 shader) {
  CORVANE_GUARDED(nullptr, {
    AvatarRenderer* r = Renderer(handle);
    return r ? r->SetMaterialShader(shader) : nullptr;
  })
}

CORVANE_API void* SetAvatarRendererMaterialTexture(u32 handle, u32 nameId, u32 value) {
  CORVANE_GUARDED(nullptr, {
    AvatarRenderer* r = Renderer(handle);
    return r ? r->SetMaterialTexture(nameId, value) : nullptr;
  })
}

// A non-null mesh is read as 8 floats of local bounds (centre, extent); the 16-byte mesh
// record for the engine to fill, null for a bad handle.
CORVANE_API void* SetAvatarRendererMesh(u32 handle, const f32* mesh) {
  CORVANE_GUARDED(nullptr, {
    AvatarRenderer* r = Renderer(handle);
    return r ? r->SetMesh(mesh) : nullptr;
  })
}

CORVANE_API void SetAvatarRendererMaterialFloat(u32 handle, u32 material, u32 property, f32 value) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetMaterialProperty(kPropertyFloat, material, property, &value, 4);
  })
}

CORVANE_API void SetAvatarRendererMaterialVector4(u32 handle, u32 material, u32 property, f32 x, f32 y, f32 z, f32 w) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) {
      Vector4 v;
      v.Set(x, y, z, w);
      r->SetMaterialProperty(kPropertyVector, material, property, &v, 16);
    }
  })
}

// Reads 16 floats; a null matrix changes nothing.
CORVANE_API void SetAvatarRendererMaterialMatrix4x4(u32 handle, u32 material, u32 property, const f32* matrix) {
  CORVANE_GUARDED_VOID({
    AvatarRenderer* r = Renderer(handle);
    if (r && matrix) r->SetMaterialProperty(kPropertyMatrix, material, property, matrix, 64);
  })
}

CORVANE_API void EnableMaterialKeyword(u32 handle, u32 material, const char* keyword) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetKeyword(material, keyword, true);
  })
}

CORVANE_API void DisableMaterialKeyword(u32 handle, u32 material, const char* keyword) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetKeyword(material, keyword, false);
  })
}

CORVANE_API void SetAvatarRendererOddNegativeScale(u32 handle, u8 flag) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetOddNegativeScale(flag);
  })
}

CORVANE_API void SetAvatarRendererPosition(u32 handle, f32 x, f32 y, f32 z) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetPosition(x, y, z);
  })
}

CORVANE_API void SetAvatarRendererRotation(u32 handle, f32 x, f32 y, f32 z, f32 w) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetRotation(x, y, z, w);
  })
}

CORVANE_API void SetAvatarRendererScale(u32 handle, f32 x, f32 y, f32 z) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetScale(x, y, z);
  })
}

CORVANE_API void SetAvatarRendererReceiveShadow(u32 handle, u8 flag) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetReceiveShadow(flag);
  })
}

CORVANE_API void SetAvatarRendererShadowCastingMode(u32 handle, u32 mode) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetShadowCastingMode(mode);
  })
}

CORVANE_API void SetAvatarRendererVisible(u32 handle, u8 flag) {
  CORVANE_GUARDED_VOID({
    if (AvatarRenderer* r = Renderer(handle)) r->SetVisible(flag);
  })
}
