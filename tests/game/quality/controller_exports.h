#pragma once
// The graphics-quality controller's exports and the score and step it reports for a slot.
#include "common/base/types.h"
#include "game/game_export.h"

GAME_EXPORT void InitAutoGraphicSetting(i32 mode);
GAME_EXPORT void SetAutoGraphicSettingLoad(i32 slot, f32 load, f32 secondLoad, f32 target);
GAME_EXPORT i32 GetAutoGraphicSettingAdjustResult();
GAME_EXPORT void GetAutoGraphicSettingData(i32 slot, i32* score, i32* lastStep);
GAME_EXPORT u64 GetAutoGraphicSettingTick();

namespace qualitytest {

inline i32 Score(i32 slot = 0) {
  i32 score = -999, step = -999;
  GetAutoGraphicSettingData(slot, &score, &step);
  return score;
}
inline i32 LastStep() {
  i32 score = -999, step = -999;
  GetAutoGraphicSettingData(0, &score, &step);
  return step;
}

}  // namespace qualitytest
