// Feeds bytes to the sized scene description loader. A refused blob must leave no context; an
// accepted one runs a few frames with nox seeing everything (no event list may reach its room),
// answers its queries and is destroyed.
#include <vector>

#include "game/game_export.h"
#include "game/scene/scene_context.h"
#include "platform/nox/nox.h"

GAME_EXPORT void InitNativeSceneMgrSized(const void* blob, u32 size);
GAME_EXPORT void DestroyNativeSceneMgr();
GAME_EXPORT void UpdateNativeSceneMgr(f32 x, f32 z, const f32* camera, const f32* viewProjection, i32 frame);
GAME_EXPORT void SetNativeLODFactors(u32 count, const f32* thresholds);
GAME_EXPORT void SetNativeStreamingRange(u32 range);
GAME_EXPORT void SetNativeCameraFov(f32 degrees);
GAME_EXPORT void SetNativeLoadedEntityIdList(const i32* ids, i32 count);
GAME_EXPORT i32 GetNativeEntityIdList(i32* out, i32 list);
GAME_EXPORT i32 NativeQueryEntityLODIndex(i32 id);

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<u8> blob(data, data + size);  // the exact size, so ASan sees any read past it
  InitNativeSceneMgrSized(blob.data(), u32(size));
  const game::NativeSceneMgr* ctx = game::ExistingSceneContext();
  if (!ctx) return 0;
  if (!ctx->loaded) __builtin_trap();
  SetNativeCameraFov(60);
  const f32 thresholds[3] = {0.5f, 0.1f, 0.01f};
  SetNativeLODFactors(3, thresholds);
  SetNativeStreamingRange(1000);
  std::vector<u32> ids;
  for (const auto& [id, e] : ctx->entityMap) ids.push_back(id);
  NoxStandInSetVisibility(1, ctx->grid1, ids.data(), i32(ids.size()));
  ids.clear();
  for (const auto& [id, g] : ctx->groupMap) ids.push_back(id);
  NoxStandInSetVisibility(2, ctx->grid2, ids.data(), i32(ids.size()));
  std::vector<i32> out(ctx->items.size() + ctx->entityGroups.size() + ctx->entities.size() + 1);
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (i32 frame = 1; frame <= 3; ++frame) {
    const f32 camera[3] = {f32(frame), 5, 0};
    UpdateNativeSceneMgr(0, 0, camera, identity, frame);
    for (i32 l = 0; l < 8; ++l) {
      const i32 n = GetNativeEntityIdList(out.data(), l);
      if (size_t(n) > out.size()) __builtin_trap();
      // Each list's room holds all a frame can append; one that fills up dropped an event.
      if (ctx->lists[l].dropped() != 0) __builtin_trap();
    }
    const i32 n = GetNativeEntityIdList(out.data(), 0);
    SetNativeLoadedEntityIdList(out.data(), n);
  }
  for (size_t i = 0; i < ctx->items.size() && i < 64; ++i) NativeQueryEntityLODIndex(i32(i));
  DestroyNativeSceneMgr();
  return 0;
}
