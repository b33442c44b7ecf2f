// The graphics-quality controller through its exports: steps by load band, the clamp and its
// answers, the drift back to 0, the paused modes and the tick's wrap.
#include <gtest/gtest.h>

#include <vector>

#include "tests/game/quality/controller_exports.h"

namespace {

using qualitytest::LastStep;
using qualitytest::Score;

TEST(QualityController, StepsByLoadBand) {
  struct Row {
    f32 load, second, target;
    i32 startScore;  // reached with steps of +-10 first
    i32 step;
  };
  const Row rows[] = {
      {2.0f, 2.0f, 1.0f, 0, -30},   // far above target on both
      {1.2f, 0.5f, 1.0f, 0, -10},   // above target, second load fine
      {1.05f, 2.0f, 1.0f, 0, -10},  // above, but not 1.1 times
      {0.6f, 0.6f, 1.0f, 0, 30},    // far below on both
      {0.6f, 0.9f, 1.0f, 0, 10},    // below 0.8 only for the load
      {0.75f, 0.0f, 1.0f, 0, 10},
      {0.9f, 0.0f, 1.0f, 0, 0},     // middle band at 0: stays
      {0.9f, 0.0f, 1.0f, 20, -5},   // middle band drifts towards 0
      {0.9f, 0.0f, 1.0f, -20, 5},
      {1.0f, 0.0f, 1.0f, 0, 0},     // equal to the target fires nothing
      {0.8f, 0.0f, 1.0f, 0, 0},     // 0.8 × target is not above the load
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.load << " " << row.second << " " << row.target << " from " << row.startScore);
    InitAutoGraphicSetting(0);
    for (i32 s = 0; s != row.startScore; s += row.startScore > 0 ? 10 : -10) {
      SetAutoGraphicSettingLoad(0, row.startScore > 0 ? 0.75f : 1.05f, 0, 1);
      GetAutoGraphicSettingAdjustResult();
    }
    ASSERT_EQ(Score(), row.startScore);
    SetAutoGraphicSettingLoad(0, row.load, row.second, row.target);
    EXPECT_EQ(GetAutoGraphicSettingAdjustResult(), 0);
    EXPECT_EQ(LastStep(), row.step);
    EXPECT_EQ(Score(), row.startScore + row.step);
  }
}

TEST(QualityController, ScoreClampsAndKeepsAnswering) {
  InitAutoGraphicSetting(0);
  SetAutoGraphicSettingLoad(0, 2.0f, 2.0f, 1.0f);
  std::vector<i32> scores, results;
  for (int i = 0; i < 6; ++i) {
    results.push_back(GetAutoGraphicSettingAdjustResult());
    scores.push_back(Score());
  }
  EXPECT_EQ(scores, (std::vector<i32>{-30, -60, -90, -100, -100, -100}));
  EXPECT_EQ(results, (std::vector<i32>{0, 0, 0, -1, -1, -1}));
  SetAutoGraphicSettingLoad(0, 0.5f, 0.5f, 1.0f);
  results.clear();
  scores.clear();
  for (int i = 0; i < 8; ++i) {
    results.push_back(GetAutoGraphicSettingAdjustResult());
    scores.push_back(Score());
  }
  EXPECT_EQ(scores, (std::vector<i32>{-70, -40, -10, 20, 50, 80, 100, 100}));
  EXPECT_EQ(results, (std::vector<i32>{0, 0, 0, 0, 0, 0, 1, 1}));
  // Exactly 100 also answers: 70 + 30.
  InitAutoGraphicSetting(0);
  SetAutoGraphicSettingLoad(0, 0.75f, 0, 1);
  for (int i = 0; i < 7; ++i) GetAutoGraphicSettingAdjustResult();
  SetAutoGraphicSettingLoad(0, 0.5f, 0.5f, 1);
  EXPECT_EQ(GetAutoGraphicSettingAdjustResult(), 1);
  EXPECT_EQ(Score(), 100);
}

TEST(QualityController, MiddleBandDriftsBackToZeroAndStays) {
  // Scores move in steps of 5, so from 10 the drift ends at 0 rather than swinging around it.
  InitAutoGraphicSetting(0);
  SetAutoGraphicSettingLoad(0, 0.75f, 0, 1);
  GetAutoGraphicSettingAdjustResult();
  SetAutoGraphicSettingLoad(0, 1.0f, 0, 1);  // load equal to the target
  std::vector<i32> scores, steps;
  for (int i = 0; i < 4; ++i) {
    GetAutoGraphicSettingAdjustResult();
    scores.push_back(Score());
    steps.push_back(LastStep());
  }
  EXPECT_EQ(scores, (std::vector<i32>{5, 0, 0, 0}));
  EXPECT_EQ(steps, (std::vector<i32>{-5, -5, 0, 0}));
}

TEST(QualityController, SlotsAndInitialisation) {
  SetAutoGraphicSettingLoad(3, 9, 9, 9);
  SetAutoGraphicSettingLoad(10, 9, 9, 9);  // ignored
  SetAutoGraphicSettingLoad(-1, 9, 9, 9);  // ignored (compared unsigned)
  i32 a = 5, b = 6;
  GetAutoGraphicSettingData(-1, &a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  a = b = 5;
  GetAutoGraphicSettingData(0, &a, nullptr);  // either pointer null: nothing written
  EXPECT_EQ(a, 5);
  InitAutoGraphicSetting(0);
  SetAutoGraphicSettingLoad(0, 2, 2, 1);
  GetAutoGraphicSettingAdjustResult();
  InitAutoGraphicSetting(0);  // scores reset, loads kept
  EXPECT_EQ(Score(), 0);
  GetAutoGraphicSettingAdjustResult();
  EXPECT_EQ(Score(), -30);
}

TEST(QualityController, TickWrapsAfter1000) {
  // The tick is the process's: counted from wherever earlier calls left it.
  const u64 start = GetAutoGraphicSettingTick();
  ASSERT_LE(start, 1000u);
  for (u64 i = start; i < 1000; ++i) GetAutoGraphicSettingAdjustResult();
  EXPECT_EQ(GetAutoGraphicSettingTick(), 1000u);
  GetAutoGraphicSettingAdjustResult();
  EXPECT_EQ(GetAutoGraphicSettingTick(), 0u);
  GetAutoGraphicSettingAdjustResult();
  EXPECT_EQ(GetAutoGraphicSettingTick(), 1u);
}

}  // namespace
