#pragma once
// The process-wide scene-manager context and the values the level-of-detail step shares across
// contexts (top LOD, tree ratio, the loaded context's threshold table).
#include <vector>

#include "game/scene/scene_model.h"

namespace game {

// The context, created with nox started on first use; null only when creation failed (the next
// call tries again).
NativeSceneMgr* SceneContext();
// The context if there is one; never creates it.
NativeSceneMgr* ExistingSceneContext();
// Frees the context and its records and shuts nox down; nothing when there is none.
void DestroySceneContext();

struct LodSettings {
  u32 topLod = 0;
  f32 treeRatio = 1.0f;
  // The loaded context's threshold table; null until a scene is loaded and after destruction.
  const std::vector<f32>* thresholds = nullptr;
};
LodSettings& Lod();

}  // namespace game
