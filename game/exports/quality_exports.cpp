// Exports of the graphics-quality controller.
#include "game/game_export.h"
#include "game/quality/auto_graphic.h"

using game::Controller;

GAME_EXPORT void InitAutoGraphicSetting(i32 mode) { Controller().Init(mode); }

GAME_EXPORT void SetAutoGraphicSettingLoad(i32 slot, f32 load, f32 secondLoad, f32 target) {
  Controller().SetLoad(slot, load, secondLoad, target);
}

// Not a plain getter: a call advances the tick and, in mode 0, moves slot 0's score by one step.
GAME_EXPORT i32 GetAutoGraphicSettingAdjustResult() { return Controller().Adjust(); }

GAME_EXPORT void GetAutoGraphicSettingData(i32 slot, i32* score, i32* lastStep) {
  Controller().Data(slot, score, lastStep);
}

// Reads the tick without advancing it; only the adjust call above does that.
GAME_EXPORT u64 GetAutoGraphicSettingTick() { return Controller().Tick(); }
