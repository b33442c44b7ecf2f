#include "game/scene/scene_context.h"

#include <atomic>
#include <new>

#include "common/base/teardown.h"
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
  // A scene the game never destroyed goes, with nox's state, when the library is unloaded.
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) base::AtTeardown(&DestroySceneContext);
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
