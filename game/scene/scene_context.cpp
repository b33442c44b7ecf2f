#include "game/scene/scene_context.h"

#include <new>

#include "platform/nox/nox.h"

namespace game {

namespace {
NativeSceneMgr* g_context = nullptr;
LodSettings g_lod;
// Cameras 0 to 2: 1 tests the entity grid, 2 the entity-group grid, 0 stays off.
constexpr i32 kNoxCameras = 3;
}  // namespace

LodSettings& Lod() { return g_lod; }

NativeSceneMgr* ExistingSceneContext() { return g_context; }

NativeSceneMgr* SceneContext() {
  if (g_context) return g_context;
  NativeSceneMgr* ctx = new (std::nothrow) NativeSceneMgr();
  if (!ctx) return nullptr;
  NoxNativeInit(kNoxCameras);
  ctx->noxBound = true;
  g_context = ctx;
  return ctx;
}

void DestroySceneContext() {
  NativeSceneMgr* ctx = g_context;
  if (!ctx) return;
  if (g_lod.thresholds == &ctx->lodThresholds) g_lod.thresholds = nullptr;
  if (ctx->noxBound) NoxNativeDestroy();
  g_context = nullptr;
  delete ctx;  // the pools own every record
}

}  // namespace game
