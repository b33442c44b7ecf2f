// Exports of the world grid. Every one does nothing, or answers zeros, while there is no world.
#include <cstdio>

#include "game/devhooks/memory_hooks.h"
#include "game/exports/guarded.h"
#include "game/game_export.h"
#include "game/world/game_world.h"
#include "game/world/grid_queries.h"

using namespace game;

// The caller gets no result: a failure shows only as Guarded's line on standard error, and the
// other exports then find no world.
GAME_EXPORT void GameInit() {
  Guarded("GameInit", [] { CreateWorld(); });
}

// Also forgets the debug log callback, so after a new GameInit it stays null until SetDebugLogFunc
// is called again.
GAME_EXPORT void GameShutdown() {
  Guarded("GameShutdown", [] {
    DestroyWorld();
    SetDebugLog(nullptr);
  });
}

GAME_EXPORT void OnNewSceneLoad(i32 version, i32 across, i32 down, f32 heightRange) {
  Guarded("OnNewSceneLoad", [&] {
    if (GameWorld* w = World()) NewScene(*w, version, across, down, heightRange);
  });
}

// data: size bytes (null or size <= 0 reads as an empty blob); layout in game/world/game_world.h.
GAME_EXPORT void OnLoadNaviSectorData(i32 sector, const u8* data, i32 size) {
  Guarded("OnLoadNaviSectorData", [&] {
    if (GameWorld* w = World()) LoadNavigation(*w, sector, data, size);
  });
}

// Music and prompt areas go through the same LoadArea; only the Area value tells it which kind the
// blob holds.
GAME_EXPORT void OnLoadMusicAreaData(i32 sector, const u8* data, i32 size) {
  Guarded("OnLoadMusicAreaData", [&] {
    if (GameWorld* w = World()) LoadArea(*w, sector, Area::Music, data, size);
  });
}

GAME_EXPORT void OnLoadPromptAreaData(i32 sector, const u8* data, i32 size) {
  Guarded("OnLoadPromptAreaData", [&] {
    if (GameWorld* w = World()) LoadArea(*w, sector, Area::Prompt, data, size);
  });
}

GAME_EXPORT void ReleaseSectorData(i32 sector) {
  Guarded("ReleaseSectorData", [&] {
    GameWorld* w = World();
    if (WorldSector* s = w ? w->Sector(sector) : nullptr) ReleaseSector(*s);
  });
}

// An answer of 0 can mean no world, no such sector or a sector without layers.
GAME_EXPORT i32 GetSectorLayerCount(i32 sector) {
  const GameWorld* w = World();
  const WorldSector* s = w ? w->Sector(sector) : nullptr;
  return s ? static_cast<i32>(s->layers.size()) : 0;
}

// The cell is returned by value, zeroed when there is no world. Any nonzero adjust byte counts as
// true.
GAME_EXPORT GridCellData GetGridData(i32 col, i32 row, i32 kind, i32 layer, u8 adjust, i32 heightCm, i32 secondCm,
                                     u8 extraFlags) {
  const GameWorld* w = World();
  if (!w) return GridCellData{};
  return QueryGridCell(*w, col, row, kind, layer, adjust != 0, heightCm, secondCm, extraFlags);
}

// False also covers the time before GameInit and after GameShutdown, so it does not prove dry
// ground.
GAME_EXPORT bool IsWater(f32 x, f32 z, u16 layer) {
  const GameWorld* w = World();
  return w && QueryIsWater(*w, x, z, layer);
}

GAME_EXPORT f32 GetWaterHeight(f32 x, f32 z) {
  const GameWorld* w = World();
  return w ? QueryWaterHeight(*w, x, z) : 0.0f;
}
