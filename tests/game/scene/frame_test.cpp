// The per-frame state machine and display step as short scripts of frames and the lists each
// frame must leave, with nox's visibility injected.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "game/scene/entity_lod_kernel.h"
#include "game/scene/scene_frame.h"
#include "tests/game/scene/scene_api.h"

namespace game_test {
namespace {

using assetkit::game::BoxAround;
using game::ExistingSceneContext;

// Screen sizes of a unit sphere at the origin seen from (0, 0, d) with a 90 degree field of view.
constexpr f32 kFull = 1.5f;     // above 0.5: level 0, full mode
constexpr f32 kReduced = 3.0f;  // in (0.2, 0.5]: level 0, reduced mode
constexpr f32 kLevel1 = 10.0f;  // in (0.05, 0.2]: level 1
constexpr f32 kFar = 50.0f;     // below every threshold: the imposter
const f32 kThresholds[3] = {0.5f, 0.2f, 0.05f};

EntityDesc Entity(std::vector<u32> levels, i32 imposter, i32 type = 2) {
  EntityDesc e;
  e.type = type;
  e.imposterId = imposter;
  e.levelItemCounts = std::move(levels);
  e.box = BoxAround(0, 0, 0, 1);
  return e;
}

RendererGroupDesc Group(f32 cx, f32 cz, std::vector<i32> members) {
  RendererGroupDesc g{cx, cz, std::move(members), {}};
  for (size_t i = 0; i < g.members.size(); ++i) g.spheres.push_back(Sphere{0, 0, 0, 1});
  return g;
}

void Configure() {
  SetNativeCameraFov(90.0f);
  SetNativeLODFactors(3, kThresholds);
  SetNativeStreamingRange(100);
}

Lists L(std::initializer_list<std::pair<int, Ids>> entries) {
  Lists out;
  for (const auto& [list, ids] : entries) out.l[list] = ids;
  return out;
}

struct Step {
  i32 frame;
  f32 distance;  // camera at (0, 0, distance)
  Lists expected;
  std::vector<i32> loadedAfter = {};
  std::function<void()> before = nullptr;
  f32 playerX = 0;
  std::function<void()> check = nullptr;
};

void RunScript(const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ", frame " + std::to_string(s.frame));
    if (s.before) s.before();
    Frame(s.frame, 0, 0, s.distance, s.playerX, 0);
    EXPECT_EQ(AllLists(), s.expected);
    // A list at its bound drops what comes after; no script may get there.
    for (const game::EventIds& list : ExistingSceneContext()->lists) EXPECT_EQ(list.dropped(), 0u);
    if (s.check) s.check();
    if (!s.loadedAfter.empty()) SetNativeLoadedEntityIdList(s.loadedAfter.data(), i32(s.loadedAfter.size()));
  }
}

// Entity 0: levels of items {0, 1} and {2}, imposter 100, in regular group 0. Entity 1: one
// level {3}, imposter 101, only in the last group, which takes no part.
SceneDesc OneEntityScene() {
  SceneDesc d;
  d.entities = {Entity({2, 1}, 100), Entity({1}, 101)};
  d.rendererGroups = {Group(0, 0, {0}), Group(0, 0, {}), Group(0, 0, {1})};
  return d;
}

TEST(SceneFrames, LoadSwitchLevelsAndFallBackToTheImposter) {
  Load(OneEntityScene());
  Configure();
  SeeEntities({0});
  auto lodOf = [](i32 item, i32 expected) { return [=] { EXPECT_EQ(NativeQueryEntityLODIndex(item), expected); }; };
  RunScript({
      {1, kLevel1, L({{0, {2}}, {6, {100}}}), {2}, nullptr, 0, lodOf(2, -1)},
      {2, kLevel1, L({{2, {2}}, {7, {100}}}), {}, nullptr, 0, lodOf(2, 2)},
      {3, kFull, L({{0, {0, 1}}}), {0}},
      {4, kFull, L({}), {1}},
      {5, kFull, L({{1, {2}}, {2, {0, 1}}, {3, {2}}, {5, {0, 1}}}), {}, nullptr, 0,
       [] {
         EXPECT_EQ(NativeQueryEntityLODIndex(0), 0);
         i32 ids[2], codes[2];
         ASSERT_EQ(GetNativeEntityIdListWithLOD(ids, codes, 2), 2);
         EXPECT_EQ(codes[0], 0);  // the entity is at level 0
         EXPECT_EQ(codes[1], 0);
       }},
      {6, kReduced, L({{4, {0, 1}}}), {}, nullptr, 0, lodOf(1, 1)},
      // The same frame number again advances nothing; the choice (full mode wanted) is made.
      {6, kFull, L({}), {}, nullptr, 0, lodOf(1, 0)},
      {7, kFull, L({{5, {0, 1}}})},
      {8, kFar, L({{1, {0, 1}}, {3, {0, 1}}, {6, {100}}}), {}, nullptr, 0, lodOf(0, -1)},
  });
  EXPECT_EQ(NativeQueryEntityLODIndex(4), 3);
  EXPECT_EQ(NativeQueryEntityLODIndex(-1), 3);
}

TEST(SceneFrames, ChangingTheTargetWhileLoadingReleasesThePendingLevel) {
  Load(OneEntityScene());
  Configure();
  SeeEntities({0});
  RunScript({
      {1, kLevel1, L({{0, {2}}, {6, {100}}})},
      // Level 1 is never reported; the target moves to level 0, which is requested instead.
      {2, kFull, L({{0, {0, 1}}})},
      {3, kFull, L({}), {0, 1}},
      {4, kFull, L({{2, {0, 1}}, {5, {0, 1}}, {7, {100}}})},
  });
}

TEST(SceneFrames, VisibilityHidesAndShowsTheDisplayedLevelOrImposter) {
  Load(OneEntityScene());
  Configure();
  SeeEntities({0});
  RunScript({
      {1, kLevel1, L({{0, {2}}, {6, {100}}}), {2}},
      {2, kLevel1, L({{2, {2}}, {7, {100}}})},
      {3, kLevel1, L({{3, {2}}}), {}, [] { SeeEntities({}); }},
      {4, kLevel1, L({{2, {2}}}), {}, [] { SeeEntities({0}); }},
      {5, kFar, L({{1, {2}}, {3, {2}}, {6, {100}}})},
      {6, kFar, L({{7, {100}}}), {}, [] { SeeEntities({}); }},
      {7, kFar, L({{6, {100}}}), {}, [] { SeeEntities({0}); }},
  });
}

TEST(SceneFrames, AnEntityOutsideTheNearGroupsShowsItsImposterFromVisibilityAlone) {
  Load(OneEntityScene());
  Configure();
  RunScript({
      {1, kFar, L({{6, {101}}}), {}, [] { SeeEntities({1}); }},
      {2, kFar, L({}), {}},
      {3, kFar, L({{7, {101}}}), {}, [] { SeeEntities({}); }},
  });
}

// Entities 0 and 1 (one level each: items 0 and 1) in renderer group 0 and entity group 900.
SceneDesc GroupScene() {
  SceneDesc d;
  d.entities = {Entity({1}, 100), Entity({1}, 102)};
  d.rendererGroups = {Group(0, 0, {0, 1}), Group(0, 0, {}), Group(0, 0, {})};
  d.entityGroups = {{900, {0, 1}, BoxAround(0, 0, 0, 2)}};
  return d;
}

TEST(SceneFrames, AGroupStandsInUntilAllItsMembersAreReady) {
  Load(GroupScene());
  Configure();
  SeeEntities({0, 1});
  SeeGroups({0});
  RunScript({
      {1, kFull, L({{0, {0, 1}}, {2, {900}}, {7, {100, 102}}}), {0}},
      // Mixed: the group stays, the ready member stays behind it.
      {2, kFull, L({}), {1}},
      {3, kFull, L({{2, {0, 1}}, {3, {900}}, {5, {0, 1}}})},
  });
}

TEST(SceneFrames, AGroupWithAMemberOutsideTheNearGroupsIsFar) {
  SceneDesc d;
  d.entities = {Entity({1}, 100), Entity({1}, 103)};
  d.rendererGroups = {Group(0, 0, {0}), Group(0, 0, {}), Group(0, 0, {1})};
  d.entityGroups = {{901, {0, 1}, BoxAround(0, 0, 0, 2)}};
  Load(d);
  Configure();
  SeeEntities({0, 1});
  SeeGroups({0});
  RunScript({
      {1, kFull, L({{2, {901}}, {6, {103}}, {7, {100}}})},
      {2, kFull, L({{2, {}}, {7, {}}}), {}, nullptr, 0,
       [] { EXPECT_EQ(ExistingSceneContext()->entities[0]->targetLevel, -1); }},
      // The group leaves the view: it is hidden and the member picks its own level again.
      {3, kFull, L({{0, {0}}, {3, {901}}, {6, {100}}}), {}, [] { SeeGroups({}); }},
  });
}

TEST(SceneFrames, AnEntityWithoutLevelsShowsAndHidesNoImposter) {
  // Entity 0 has no levels; it is near and in entity group 900, which makes the group far.
  // Entity 1 has no levels either and lies only in the last group, outside the near groups.
  // The load announced neither imposter, so visibility never shows or hides one.
  SceneDesc d;
  d.entities = {Entity({}, 100), Entity({}, 101)};
  d.rendererGroups = {Group(0, 0, {0}), Group(0, 0, {}), Group(0, 0, {1})};
  d.entityGroups = {{900, {0}, BoxAround(0, 0, 0, 2)}};
  Load(d);
  std::vector<i32> registered(2);
  EXPECT_EQ(NativeRegisterImposters(registered.data()), 0);
  Configure();
  SeeEntities({0, 1});
  SeeGroups({0});
  RunScript({
      {1, kFull, L({{2, {900}}})},
      {2, kFull, L({}), {}, [] { SeeEntities({}); }},
      {3, kFull, L({{3, {900}}}), {}, [] {
         SeeEntities({0, 1});
         SeeGroups({});
       }},
  });
}

TEST(SceneFrames, ALeavingGroupReleasesItsMembersUnlessAnotherNearGroupUpdatedThem) {
  for (bool alsoElsewhere : {false, true}) {
    SCOPED_TRACE(alsoElsewhere ? "also in a group near the new position" : "only in the leaving group");
    SceneDesc d;
    d.entities = {Entity({1, 1}, 100)};
    d.rendererGroups = {Group(0, 0, {0}), Group(1000, 0, alsoElsewhere ? std::vector<i32>{0} : std::vector<i32>{}),
                        Group(0, 0, {}), Group(0, 0, {})};
    Load(d);
    Configure();
    SeeEntities({0});
    const Lists leaving = alsoElsewhere ? L({}) : L({{1, {1}}, {3, {1}}});
    RunScript({
        {1, kLevel1, L({{0, {1}}, {6, {100}}}), {1}},
        {2, kLevel1, L({{2, {1}}, {7, {100}}})},
        {3, kLevel1, leaving, {}, nullptr, 1000},
    });
    EXPECT_EQ(ExistingSceneContext()->entities[0]->currentLevel, alsoElsewhere ? 1 : -1);
    DestroyNativeSceneMgr();
  }
}

TEST(SceneFrames, StreamingRangeZeroLeavesOnlyTheAlwaysNearGroup) {
  SceneDesc d;
  d.entities = {Entity({1}, 100), Entity({1}, 101)};
  d.rendererGroups = {Group(0, 0, {0}), Group(0, 0, {1}), Group(0, 0, {})};
  Load(d);
  Configure();
  SetNativeStreamingRange(0);
  SeeEntities({0, 1});
  // Entity 0 is visible but not near: its imposter is shown from visibility alone.
  RunScript({{1, kFull, L({{0, {1}}, {6, {100, 101}}})}});
  EXPECT_EQ(ExistingSceneContext()->nearGroups, (std::vector<u32>{1}));
}

TEST(SceneFrames, RangesPast65535AreSquaredWithoutWrapping) {
  // 70000² wraps to about 24597² in 32 bits; a group 69000 away must still be near.
  SceneDesc d;
  d.entities = {Entity({1}, 100)};
  d.rendererGroups = {Group(69000, 0, {0}), Group(0, 0, {}), Group(0, 0, {})};
  Load(d);
  Configure();
  SetNativeStreamingRange(70000);
  Frame(1, 0, 0, kFull);
  EXPECT_EQ(ExistingSceneContext()->nearGroups, (std::vector<u32>{0, 1}));
  SetNativeStreamingRange(68000);
  Frame(2, 0, 0, kFull);
  EXPECT_EQ(ExistingSceneContext()->nearGroups, (std::vector<u32>{1}));
  EXPECT_EQ(ExistingSceneContext()->leavingGroups.size(), 0u);  // emptied within the frame
}

TEST(SceneFrames, LevelChoiceAtTheThresholds) {
  const f32 camera[3] = {0, 0, kLevel1};
  const f32 sphere[4] = {0, 0, 0, 1};
  f32 s = 0;
  ISPCCalculateEntityLOD(camera, sphere, game::TanHalfFov(90.0f), &s, 1);
  struct Row {
    const char* name;
    std::vector<f32> thresholds;
    i32 type;
    u8 flag;
    bool grouped;
    u32 topLod;
    f32 treeRatio;
    i32 target;
    i32 wanted;
  };
  const Row rows[] = {
      {"equal to the only threshold: not passed", {s}, 2, 0, false, 0, 1, -1, 1},
      {"just above the only threshold", {std::nextafter(s, 0.0f)}, 2, 0, false, 0, 1, 0, 0},
      {"second threshold: level 0 reduced", {s, s / 2}, 2, 0, false, 0, 1, 0, 1},
      {"second threshold with the flag: level 0 full", {s, s / 2}, 2, 1, false, 0, 1, 0, 0},
      {"third threshold: level 1", {1, s, s / 2}, 2, 0, false, 0, 1, 1, 1},
      {"past the coarsest level: the coarsest", {1, 1, 1, s / 2}, 2, 0, false, 0, 1, 2, 1},
      {"top LOD 2 skips levels 0 and 1 of the choice", {1e-3f, 1e-3f, 1e-3f, 1e-3f}, 2, 0, false, 2, 1, 1, 1},
      {"top LOD past the thresholds: none", {1e-3f, 1e-3f}, 2, 0, false, 5, 1, -1, 1},
      {"type 0 never takes the imposter", {1}, 0, 0, false, 0, 1, 2, 1},
      {"a grouped entity never takes the imposter", {1}, 2, 0, true, 0, 1, 2, 1},
      {"a tree's size is scaled by the ratio", {1}, 1, 0, false, 0, 20, 0, 0},
      {"no thresholds", {}, 2, 0, false, 0, 1, -1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneDesc d;
    d.entities = {Entity({1, 1, 1}, 100, row.type)};
    d.entities[0].flag = row.flag;
    d.rendererGroups = {Group(0, 0, {0}), Group(0, 0, {}), Group(0, 0, {})};
    if (row.grouped) d.entityGroups = {{900, {0}, BoxAround(0, 0, 0, 1)}};
    Load(d);
    SetNativeCameraFov(90.0f);
    SetNativeStreamingRange(100);
    SetNativeLODFactors(u32(row.thresholds.size()), row.thresholds.data());
    game::Lod().topLod = row.topLod;
    SetNativeTreeLODRatio(row.treeRatio);
    SeeEntities({0});
    Frame(1, camera[0], camera[1], camera[2]);
    const game::SceneEntity& e = *ExistingSceneContext()->entities[0];
    EXPECT_EQ(e.targetLevel, row.target);
    EXPECT_EQ(e.modeWanted, row.wanted);
    DestroyNativeSceneMgr();
    game::Lod().topLod = 0;
    SetNativeTreeLODRatio(1);
  }
}

TEST(SceneFrames, TopLodIsCappedByTheThresholdCount) {
  const f32 four[4] = {0.4f, 0.3f, 0.2f, 0.1f};
  SetNativeTopLOD(7);  // no thresholds yet: stored as given
  EXPECT_EQ(game::Lod().topLod, 7u);
  SetNativeLODFactors(4, four);
  SetNativeTopLOD(10);
  EXPECT_EQ(game::Lod().topLod, 3u);
  SetNativeTopLOD(1);
  EXPECT_EQ(game::Lod().topLod, 1u);
  // Growing pads with zeros, shrinking cuts.
  SetNativeLODFactors(2, four);
  EXPECT_EQ(ExistingSceneContext()->lodThresholds, (std::vector<f32>{0.4f, 0.3f}));
  EXPECT_EQ(ExistingSceneContext()->lodThresholdCount, 2u);
  SetNativeTopLOD(0);  // the top level is the process's: back to its default for later tests
}

TEST(SceneFrames, QueriesAndListsBeforeAndAfterFrames) {
  NoxStandInRecordCalls(1);
  Frame(1, 0, 0, 5);  // before a load: nothing but the context
  EXPECT_EQ(Record(), "Init(3)\n");
  Load(OneEntityScene());
  std::vector<i32> out(8, -7);
  EXPECT_EQ(NativeRegisterImposters(out.data()), 2);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 101);
  EXPECT_EQ(NativeRegisterImposters(out.data()), 0);
  EXPECT_EQ(GetNativeEntityIdList(out.data(), 8), 0);
  EXPECT_EQ(GetNativeEntityIdList(out.data(), -1), 0);
  Configure();
  SeeEntities({0});
  Frame(1, 0, 0, kLevel1);
  const i32 loaded[] = {2, 99, -4};  // ids that are no item are skipped
  SetNativeLoadedEntityIdList(loaded, 3);
  Frame(2, 0, 0, kLevel1);
  std::vector<i32> ids(8, -7), codes(8, -7);
  ASSERT_EQ(GetNativeEntityIdListWithLOD(ids.data(), codes.data(), 2), 1);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(codes[0], 2);  // the entity is at level 1
  ASSERT_EQ(GetNativeEntityIdListWithLOD(ids.data(), codes.data(), 7), 1);
  EXPECT_EQ(ids[0], 100);
  EXPECT_EQ(codes[0], 3);  // an imposter id that is no item position
  EXPECT_EQ(List(2), (Ids{2}));  // reading does not empty a list
}

}  // namespace
}  // namespace game_test
