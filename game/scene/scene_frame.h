#pragma once
// The per-frame level-of-detail and visibility step, the loaded-items report and the queries on
// the event lists. Nothing here allocates: every list was sized when the scene was loaded.
#include "game/scene/scene_model.h"

namespace game {

struct FrameInput {
  f32 x = 0;  // player on the ground plane
  f32 z = 0;
  const f32* camera = nullptr;          // x, y, z
  const f32* viewProjection = nullptr;  // 16 floats, handed to nox unchanged
  i32 frame = 0;
};

// One frame; nothing before a scene is loaded.
void UpdateScene(NativeSceneMgr& ctx, const FrameInput& in);

// Marks the items loaded; ids that are no item position are skipped.
void ReportLoadedItems(NativeSceneMgr& ctx, const i32* ids, i32 count);

// 3 for an id that is no item position; else, by the item's entity's current level: 0 -> 1 in
// its reduced mode (wanted mode not 0) or 0, -1 -> -1, any other -> 2.
i32 QueryItemLod(const NativeSceneMgr& ctx, i32 id);

// The code GetNativeEntityIdListWithLOD gives an id: 3 no item, 2 entity not at level 0, else 0.
i32 ItemLevelCode(const NativeSceneMgr& ctx, i32 id);

// tan of half the vertical field of view.
f32 TanHalfFov(f32 degrees);

}  // namespace game
