// Exports of the scene manager. Each is thin: create the context where the interface says so,
// catch everything, forward. Refusals are one line on standard error; the library has no log.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/exports/guarded.h"
#include "game/game_export.h"
#include "game/scene/scene_context.h"
#include "game/scene/scene_frame.h"
#include "game/scene/scene_loader.h"

using namespace game;

namespace {

void LoadScene(const char* what, const void* blob, size_t size) {
  NativeSceneMgr* existing = ExistingSceneContext();
  if (existing && existing->loaded) {
    std::fprintf(stderr, "game: %s refused: a scene is loaded; destroy the scene manager first\n", what);
    return;
  }
  SceneShape shape;
  std::string why;
  if (!CheckSceneDescription(blob, size, shape, why)) {
    std::fprintf(stderr, "game: %s refused: %s\n", what, why.c_str());
    return;
  }
  NativeSceneMgr* ctx = SceneContext();
  if (!ctx) return;
  try {
    BuildScene(*ctx, blob, size, shape);
  } catch (...) {
    // Out of memory half-way: drop the scene with its context so nothing half-built stays.
    DestroySceneContext();
    throw;
  }
}

// Copies a list into out (the caller's room must hold it) and returns its length.
i32 CopyList(const EventIds& list, i32* out) {
  if (!out) return 0;
  if (list.size()) std::memcpy(out, list.data(), list.size() * sizeof(i32));
  return static_cast<i32>(list.size());
}

bool KnownList(i32 list) { return list >= 0 && list < i32(kEventListCount); }

}  // namespace

// blob: the scene description (layout in game/scene/scene_loader.h), read without an end.
GAME_EXPORT void InitNativeSceneMgr(const void* blob) {
  Guarded("InitNativeSceneMgr", [&] { LoadScene("InitNativeSceneMgr", blob, SIZE_MAX); });
}

// As InitNativeSceneMgr, with the blob's byte length: no read passes it.
GAME_EXPORT void InitNativeSceneMgrSized(const void* blob, u32 size) {
  Guarded("InitNativeSceneMgrSized", [&] { LoadScene("InitNativeSceneMgrSized", blob, size); });
}

GAME_EXPORT void DestroyNativeSceneMgr() {
  Guarded("DestroyNativeSceneMgr", [] { DestroySceneContext(); });
}

GAME_EXPORT i32 GetNativeEntityNum() {
  i32 n = 0;
  Guarded("GetNativeEntityNum", [&] {
    if (NativeSceneMgr* ctx = SceneContext()) n = static_cast<i32>(ctx->entities.size());
  });
  return n;
}

// camera: 3 floats; viewProjection: 16 floats in nox's convention (platform/nox/nox.h).
GAME_EXPORT void UpdateNativeSceneMgr(f32 x, f32 z, const f32* camera, const f32* viewProjection, i32 frame) {
  Guarded("UpdateNativeSceneMgr", [&] {
    if (NativeSceneMgr* ctx = SceneContext()) UpdateScene(*ctx, {x, z, camera, viewProjection, frame});
  });
}

GAME_EXPORT void SetNativeCameraFov(f32 degrees) {
  Guarded("SetNativeCameraFov", [&] {
    if (NativeSceneMgr* ctx = SceneContext()) ctx->tanHalfFov = TanHalfFov(degrees);
  });
}

// thresholds: count floats, finest level first.
GAME_EXPORT void SetNativeLODFactors(u32 count, const f32* thresholds) {
  Guarded("SetNativeLODFactors", [&] {
    NativeSceneMgr* ctx = SceneContext();
    if (!ctx) return;
    if (count && !thresholds) {
      std::fprintf(stderr, "game: SetNativeLODFactors refused: %u thresholds from a null pointer\n", count);
      return;
    }
    if (count > (1u << 24)) {
      std::fprintf(stderr, "game: SetNativeLODFactors refused: %u thresholds pass the limit of %u\n", count, 1u << 24);
      return;
    }
    ctx->lodThresholds.resize(count, 0.0f);
    if (count) std::memcpy(ctx->lodThresholds.data(), thresholds, size_t(count) * sizeof(f32));
    ctx->lodThresholdCount = count;
  });
}

GAME_EXPORT void SetNativeStreamingRange(u32 range) {
  Guarded("SetNativeStreamingRange", [&] {
    if (NativeSceneMgr* ctx = SceneContext()) ctx->streamingRange = range;
  });
}

GAME_EXPORT void SetNativeTopLOD(u32 level) {
  Guarded("SetNativeTopLOD", [&] {
    NativeSceneMgr* ctx = SceneContext();
    if (!ctx) return;
    const u32 last = ctx->lodThresholdCount - 1;  // wraps with no thresholds: the level stands
    Lod().topLod = level < last ? level : last;
  });
}

GAME_EXPORT void SetNativeTreeLODRatio(f32 ratio) { Lod().treeRatio = ratio; }

GAME_EXPORT void SetNativeLoadedEntityIdList(const i32* ids, i32 count) {
  Guarded("SetNativeLoadedEntityIdList", [&] {
    if (NativeSceneMgr* ctx = SceneContext()) ReportLoadedItems(*ctx, ids, count);
  });
}

// out receives the whole list: room for the item count plus the entity-group count covers
// lists 0 to 5, the entity count lists 6 and 7. Other list numbers give 0.
GAME_EXPORT i32 GetNativeEntityIdList(i32* out, i32 list) {
  i32 n = 0;
  Guarded("GetNativeEntityIdList", [&] {
    NativeSceneMgr* ctx = SceneContext();
    if (ctx && KnownList(list)) n = CopyList(ctx->lists[list], out);
  });
  return n;
}

// As GetNativeEntityIdList into ids, and one code per id into codes (same room).
GAME_EXPORT i32 GetNativeEntityIdListWithLOD(i32* ids, i32* codes, i32 list) {
  i32 n = 0;
  Guarded("GetNativeEntityIdListWithLOD", [&] {
    NativeSceneMgr* ctx = SceneContext();
    if (!ctx || !KnownList(list) || !codes) return;
    n = CopyList(ctx->lists[list], ids);
    for (i32 i = 0; i < n; ++i) codes[i] = ItemLevelCode(*ctx, ids[i]);
  });
  return n;
}

GAME_EXPORT i32 NativeQueryEntityLODIndex(i32 id) {
  i32 code = 3;
  Guarded("NativeQueryEntityLODIndex", [&] {
    if (NativeSceneMgr* ctx = SceneContext()) code = QueryItemLod(*ctx, id);
  });
  return code;
}

// out: room for the entity count.
GAME_EXPORT i32 NativeRegisterImposters(i32* out) {
  i32 n = 0;
  Guarded("NativeRegisterImposters", [&] {
    NativeSceneMgr* ctx = SceneContext();
    if (!ctx || !out) return;
    n = CopyList(ctx->lists[kShowImposter], out);
    ctx->lists[kShowImposter].Clear();
  });
  return n;
}
