// The built libgame.so and libnox.so as the managed game loads them: the export sets, the
// imports found beside the library, one scene driven end to end through the loader, what the
// library frees when it is unloaded, and the bound of the world's sector table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/game/scene_description_writer.h"
#include "tools/assetkit/game/sector_writer.h"

namespace {

// Compared as a set with what the built library exports, and each name is also looked up one by
// one, so order here is free. A new export needs its name here and the count of 43 raised in the
// test below.
const char* const kGameExports[] = {
    "InitNativeSceneMgr", "InitNativeSceneMgrSized", "DestroyNativeSceneMgr", "GetNativeEntityNum",
    "UpdateNativeSceneMgr", "SetNativeCameraFov", "SetNativeLODFactors", "SetNativeStreamingRange",
    "SetNativeTopLOD", "SetNativeTreeLODRatio", "SetNativeLoadedEntityIdList", "GetNativeEntityIdList",
    "GetNativeEntityIdListWithLOD", "NativeQueryEntityLODIndex", "NativeRegisterImposters", "GameInit",
    "GameShutdown", "OnNewSceneLoad", "OnLoadNaviSectorData", "OnLoadMusicAreaData", "OnLoadPromptAreaData",
    "ReleaseSectorData", "GetSectorLayerCount", "GetGridData", "IsWater", "GetWaterHeight",
    "InitAutoGraphicSetting", "SetAutoGraphicSettingLoad", "GetAutoGraphicSettingAdjustResult",
    "GetAutoGraphicSettingData", "GetAutoGraphicSettingTick", "test_Mem1", "test_Mem2", "test_Mem3", "test_Mem4",
    "test_Mem5", "test_Mem6", "test_Mem7", "test_Mem8", "test_KzForceCrash", "IsAndroid64", "PerformanceSet",
    "SetDebugLogFunc"};

// The NoxStandIn names are part of the exact comparison too: the tests below reach the call record
// through them.
const char* const kNoxExports[] = {
    "NoxNativeInit", "NoxNativeDestroy", "NoxNativeAddBvGrid", "NoxNativeBvGridAddAABBs",
    "NoxNativeSetFrustumDeltaCamera", "NoxNativeEnableCamera", "NoxNativeSetCameraViewProject",
    "NoxNativeTestBvGrid", "NoxNativeGetResultBecomeVisible", "NoxNativeGetResultBecomeInvisible",
    "NoxStandInRecordCalls", "NoxStandInRecordedCalls", "NoxStandInSetVisibility", "NoxStandInSetNextBoxIds"};

// The names `nm -D --defined-only` lists, without the linker's own markers.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  // An empty set stands for failure: popen returning null gives one, and so does a shell that
  // finds no nm, since its complaint goes to /dev/null. The caller decides what emptiness means.
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // nm ends each line with the symbol, after the address and the type letter: "0000000000001139
    // T GameInit" gives "GameInit". A line without a space is taken whole.
    const size_t space = s.rfind(' ');
    const std::string name = space == std::string::npos ? s : s.substr(space + 1);
    static const std::set<std::string> linker = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    if (name.empty() || linker.count(name)) continue;
    names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(GameLibrary, ExportsExactlyItsInterface) {
  const std::set<std::string> game = DefinedDynamicSymbols(GAME_PATH);
  // Must come before the comparison, which would otherwise report all the expected names as
  // missing on a machine without nm.
  if (game.empty()) GTEST_SKIP() << "nm is not available";
  // Equality fails in both directions: on an export that was lost and on an internal symbol that
  // became visible.
  EXPECT_EQ(game, std::set<std::string>(std::begin(kGameExports), std::end(kGameExports)));
  // Counts what the library exports, so a name added to both the library and the list still stops
  // here until the number is changed on purpose.
  EXPECT_EQ(game.size(), 43u);
  const std::set<std::string> nox = DefinedDynamicSymbols(NOX_PATH);
  EXPECT_EQ(nox, std::set<std::string>(std::begin(kNoxExports), std::end(kNoxExports)));
}

TEST(GameLibrary, LoadsWithItsImportsAndRunsAScene) {
  testsupport::LibraryUnderTest game(GAME_PATH);
  ASSERT_TRUE(game.loaded()) << game.error();
  // Only resolves the names; nothing is called here.
  for (const char* name : kGameExports) EXPECT_NE(game.Get<void*>(name), nullptr) << name;
  testsupport::LibraryUnderTest nox(NOX_PATH);  // the copy libgame already loaded
  ASSERT_TRUE(nox.loaded()) << nox.error();

  // A symbol found by name carries no type, so each signature is written out by hand. When an
  // export's parameters change, the compiler will not notice these casts; they have to be changed
  // along with it.
  auto init = game.Get<void (*)(const void*, u32)>("InitNativeSceneMgrSized");
  auto count = game.Get<i32 (*)()>("GetNativeEntityNum");
  auto fov = game.Get<void (*)(f32)>("SetNativeCameraFov");
  auto factors = game.Get<void (*)(u32, const f32*)>("SetNativeLODFactors");
  auto range = game.Get<void (*)(u32)>("SetNativeStreamingRange");
  auto update = game.Get<void (*)(f32, f32, const f32*, const f32*, i32)>("UpdateNativeSceneMgr");
  auto list = game.Get<i32 (*)(i32*, i32)>("GetNativeEntityIdList");
  auto destroy = game.Get<void (*)()>("DestroyNativeSceneMgr");
  auto record = nox.Get<void (*)(i32)>("NoxStandInRecordCalls");
  auto recorded = nox.Get<i32 (*)(char*, i32)>("NoxStandInRecordedCalls");

  using namespace assetkit::game;
  SceneDesc d;
  EntityDesc e;
  e.imposterId = 77;
  e.levelItemCounts = {1};
  e.box = BoxAround(0, 0, 0, 0.5f);
  d.entities = {e};
  d.rendererGroups = {{0, 0, {}, {}}, {0, 0, {0}, {{0, 0, 0, 1}}}, {}};
  const SceneBlob blob = WriteSceneDescription(d);
  // Recording has to be on before init, because the text is later expected to open with the Init
  // line that creating the scene causes.
  record(1);
  init(blob.bytes.data(), u32(blob.bytes.size()));
  EXPECT_EQ(count(), 1);
  fov(90);
  const f32 thresholds[1] = {0.1f};
  factors(1, thresholds);
  range(10);
  const f32 camera[3] = {0, 0, 2};
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  update(0, 0, camera, identity, 1);  // nox's own frustum: the box at the origin is in view
  // Starts zeroed, so for the first query the returned count of 1 carries the check, not the 0
  // read back. The query with 6 must then overwrite that 0 with 77, the imposterId set above.
  i32 out[4] = {};
  ASSERT_EQ(list(out, 0), 1);
  EXPECT_EQ(out[0], 0);
  ASSERT_EQ(list(out, 6), 1);
  EXPECT_EQ(out[0], 77);
  destroy();
  // The first call, without a buffer, returns the length without the terminator; the extra byte
  // makes room for it.
  std::string text(size_t(recorded(nullptr, 0)) + 1, '\0');
  recorded(text.data(), i32(text.size()));
  // rfind limited to position 0 can only match at the start, so this is a "begins with" test.
  EXPECT_EQ(text.rfind("Init(3)\n", 0), 0u) << text;
  // Searching for both lines as one string also checks their order and that no other recorded call
  // came between them.
  EXPECT_NE(text.find("TestBvGrid(1)\nGetResultBecomeVisible(1)=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Destroy()\n"), std::string::npos) << text;
}


// One entity with one level in the always-near group.
assetkit::game::SceneBlob OneEntityScene() {
  using namespace assetkit::game;
  SceneDesc d;
  EntityDesc e;
  e.imposterId = 77;
  e.levelItemCounts = {1};
  e.box = BoxAround(0, 0, 0, 0.5f);
  d.entities = {e};
  d.rendererGroups = {{0, 0, {}, {}}, {0, 0, {0}, {{0, 0, 0, 1}}}, {}};
  return WriteSceneDescription(d);
}

// A version-5 navigation blob of one dense layer.
std::vector<u8> OneLayerSector() {
  // Constant callbacks are enough, as the tests only ask whether the sector's one layer was
  // stored.
  assetkit::game::NaviSectorDesc d;
  d.layers = {assetkit::game::DenseLayer([](i32, i32) { return u16(100); }, [](i32, i32) { return u8(0); })};
  return assetkit::game::WriteNaviSector(d, 5);
}

std::string RecordedNoxCalls(const testsupport::LibraryUnderTest& nox) {
  auto recorded = nox.Get<i32 (*)(char*, i32)>("NoxStandInRecordedCalls");
  std::string text(size_t(recorded(nullptr, 0)) + 1, '\0');
  recorded(text.data(), i32(text.size()));
  // Drops the terminator the library wrote into the string's last character.
  text.pop_back();
  return text;
}

TEST(GameLibrary, UnloadingTheLibraryFreesALiveSceneAndWorld) {
  // nox stays loaded here, so what libgame's unload asked of it can be read afterwards; under
  // LeakSanitizer the scene's records and the world's sectors must not outlive the library.
  testsupport::LibraryUnderTest nox(NOX_PATH);
  ASSERT_TRUE(nox.loaded()) << nox.error();
  nox.Get<void (*)(i32)>("NoxStandInRecordCalls")(1);
  // Later rounds load the library again after an unload, so each must start with a working scene
  // and world.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("load " + std::to_string(round + 1));
    {
      // Declared inside the inner block so that its destructor unloads the library at the closing
      // brace, before the record is read.
      testsupport::LibraryUnderTest game(GAME_PATH);
      ASSERT_TRUE(game.loaded()) << game.error();
      const assetkit::game::SceneBlob blob = OneEntityScene();
      game.Get<void (*)(const void*, u32)>("InitNativeSceneMgrSized")(blob.bytes.data(), u32(blob.bytes.size()));
      ASSERT_EQ(game.Get<i32 (*)()>("GetNativeEntityNum")(), 1);
      game.Get<void (*)()>("GameInit")();
      game.Get<void (*)(i32, i32, i32, f32)>("OnNewSceneLoad")(5, 4, 4, 655.35f);
      const auto sector = OneLayerSector();
      game.Get<void (*)(i32, const u8*, i32)>("OnLoadNaviSectorData")(3, sector.data(), i32(sector.size()));
      // Sector 3 lies within the 4 x 4 table; a count of 1 proves the world really holds data
      // before the unload is put to the test.
      ASSERT_EQ(game.Get<i32 (*)(i32)>("GetSectorLayerCount")(3), 1);
      nox.Get<void (*)(i32)>("NoxStandInRecordCalls")(1);  // start the record afresh
    }  // the game never destroyed its scene nor shut its world down
    // The record was restarted as the last act inside the block, so a Destroy line found here can
    // only come from the unload.
    const std::string calls = RecordedNoxCalls(nox);
    EXPECT_NE(calls.find("Destroy()\n"), std::string::npos) << calls;
  }
}

TEST(GameLibrary, ASectorTableBeyondItsBoundIsRefusedWithOneLine) {
  testsupport::LibraryUnderTest game(GAME_PATH);
  ASSERT_TRUE(game.loaded()) << game.error();
  auto init = game.Get<void (*)()>("GameInit");
  auto newScene = game.Get<void (*)(i32, i32, i32, f32)>("OnNewSceneLoad");
  auto load = game.Get<void (*)(i32, const u8*, i32)>("OnLoadNaviSectorData");
  auto layers = game.Get<i32 (*)(i32)>("GetSectorLayerCount");
  auto shutdown = game.Get<void (*)()>("GameShutdown");
  const auto sector = OneLayerSector();
  init();
  // All the tables go through one initialised world, refused ones first, so the accepted ones also
  // show that a refusal does not spoil later scene loads.
  struct Table {
    i32 across, down;
    bool refused;
  };
  // 4000 x 4000 sectors would be gigabytes of records; 1 x 2^21 passes the bound with a narrow
  // world; 2^24 x 1 would give global columns beyond int32.
  for (const Table t : {Table{4000, 4000, true}, Table{1, 1 << 21, true}, Table{1 << 24, 1, true},
                        Table{1000, 2, false}, Table{2, 2, false}}) {
    SCOPED_TRACE(std::to_string(t.across) + " x " + std::to_string(t.down));
    testing::internal::CaptureStderr();
    newScene(5, t.across, t.down, 655.35f);
    // Taken before the sector is loaded, so the text holds only what newScene printed.
    const std::string err = testing::internal::GetCapturedStderr();
    // Tried after a refusal as well: sector 0 would exist in each of these tables, so a layer
    // count of 0 shows that no table was made.
    load(0, sector.data(), i32(sector.size()));
    if (t.refused) {
      EXPECT_EQ(layers(0), 0);
      EXPECT_EQ(err.rfind("game: OnNewSceneLoad", 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(layers(0), 1);
      EXPECT_EQ(err, "");
    }
  }
  shutdown();
}

}  // namespace
