// The graphics-quality controller of a library no call has reached yet. The controller's
// values are the process's, so this runs in a binary of its own.
#include <gtest/gtest.h>

#include "tests/game/quality/controller_exports.h"

namespace {

using qualitytest::Score;

TEST(QualityController, FreshLibraryAnswersZeroAndCountsTheTick) {
  EXPECT_EQ(GetAutoGraphicSettingAdjustResult(), 0);
  EXPECT_EQ(GetAutoGraphicSettingTick(), 1u);
  SetAutoGraphicSettingLoad(0, 5, 5, 1);
  EXPECT_EQ(GetAutoGraphicSettingAdjustResult(), 0);  // mode -1 until initialised
  EXPECT_EQ(Score(), 0);
  InitAutoGraphicSetting(2);  // any mode but 0 pauses too
  EXPECT_EQ(GetAutoGraphicSettingAdjustResult(), 0);
  EXPECT_EQ(Score(), 0);
}

}  // namespace
