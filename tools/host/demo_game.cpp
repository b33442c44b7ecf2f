// Scene library demo: loads libgame with the dynamic loader, loads a generated scene of a few
// thousand entities, walks the player and camera across it with nox culling for real, feeds the
// requested loads back a frame later and checks the event lists; then the world grid and the
// graphics-quality controller.
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "common/base/types.h"
#include "game/world/grid_cell_data.h"
#include "platform/os/dynamic_library.h"
#include "tools/assetkit/game/scene_generator.h"
#include "tools/assetkit/game/sector_writer.h"
#include "tools/assetkit/game/view_projection.h"
#include "tools/host/host.h"

namespace {

using game::GridCellData;

// The library together with the functions found in it. The pointers are usable only while lib
// stays loaded, so both live in one object. The signatures are written by hand and nothing checks
// them against the library: a wrong parameter type here still binds and then misbehaves when
// called.
struct GameApi {
  os::DynamicLibrary lib;
  void (*InitNativeSceneMgrSized)(const void*, u32) = nullptr;
  void (*DestroyNativeSceneMgr)() = nullptr;
  i32 (*GetNativeEntityNum)() = nullptr;
  void (*UpdateNativeSceneMgr)(f32, f32, const f32*, const f32*, i32) = nullptr;
  void (*SetNativeCameraFov)(f32) = nullptr;
  void (*SetNativeLODFactors)(u32, const f32*) = nullptr;
  void (*SetNativeStreamingRange)(u32) = nullptr;
  void (*SetNativeTopLOD)(u32) = nullptr;
  void (*SetNativeTreeLODRatio)(f32) = nullptr;
  void (*SetNativeLoadedEntityIdList)(const i32*, i32) = nullptr;
  i32 (*GetNativeEntityIdList)(i32*, i32) = nullptr;
  i32 (*NativeQueryEntityLODIndex)(i32) = nullptr;
  i32 (*NativeRegisterImposters)(i32*) = nullptr;
  void (*GameInit)() = nullptr;
  void (*GameShutdown)() = nullptr;
  void (*OnNewSceneLoad)(i32, i32, i32, f32) = nullptr;
  void (*OnLoadNaviSectorData)(i32, const u8*, i32) = nullptr;
  void (*ReleaseSectorData)(i32) = nullptr;
  i32 (*GetSectorLayerCount)(i32) = nullptr;
  GridCellData (*GetGridData)(i32, i32, i32, i32, u8, i32, i32, u8) = nullptr;
  bool (*IsWater)(f32, f32, u16) = nullptr;
  f32 (*GetWaterHeight)(f32, f32) = nullptr;
  void (*InitAutoGraphicSetting)(i32) = nullptr;
  void (*SetAutoGraphicSettingLoad)(i32, f32, f32, f32) = nullptr;
  i32 (*GetAutoGraphicSettingAdjustResult)() = nullptr;
  u64 (*GetAutoGraphicSettingTick)() = nullptr;

  // Deduces the function type from the member passed in, so each signature is written only once,
  // in its declaration.
  template <typename F>
  bool Find(F& f, const char* name) {
    f = lib.Function<F>(name);
    return f != nullptr;
  }
  // Stops at the first name not found and leaves the later pointers null. The caller must give up
  // on false before calling anything.
  bool Bind() {
    return Find(InitNativeSceneMgrSized, "InitNativeSceneMgrSized") &&
           Find(DestroyNativeSceneMgr, "DestroyNativeSceneMgr") && Find(GetNativeEntityNum, "GetNativeEntityNum") &&
           Find(UpdateNativeSceneMgr, "UpdateNativeSceneMgr") && Find(SetNativeCameraFov, "SetNativeCameraFov") &&
           Find(SetNativeLODFactors, "SetNativeLODFactors") &&
           Find(SetNativeStreamingRange, "SetNativeStreamingRange") && Find(SetNativeTopLOD, "SetNativeTopLOD") &&
           Find(SetNativeTreeLODRatio, "SetNativeTreeLODRatio") &&
           Find(SetNativeLoadedEntityIdList, "SetNativeLoadedEntityIdList") &&
           Find(GetNativeEntityIdList, "GetNativeEntityIdList") &&
           Find(NativeQueryEntityLODIndex, "NativeQueryEntityLODIndex") &&
           Find(NativeRegisterImposters, "NativeRegisterImposters") && Find(GameInit, "GameInit") &&
           Find(GameShutdown, "GameShutdown") && Find(OnNewSceneLoad, "OnNewSceneLoad") &&
           Find(OnLoadNaviSectorData, "OnLoadNaviSectorData") && Find(ReleaseSectorData, "ReleaseSectorData") &&
           Find(GetSectorLayerCount, "GetSectorLayerCount") && Find(GetGridData, "GetGridData") &&
           Find(IsWater, "IsWater") && Find(GetWaterHeight, "GetWaterHeight") &&
           Find(InitAutoGraphicSetting, "InitAutoGraphicSetting") &&
           Find(SetAutoGraphicSettingLoad, "SetAutoGraphicSettingLoad") &&
           Find(GetAutoGraphicSettingAdjustResult, "GetAutoGraphicSettingAdjustResult") &&
           Find(GetAutoGraphicSettingTick, "GetAutoGraphicSettingTick");
  }
};

// Plays the part of the game's streaming loop: each frame it reports the loads requested in the
// frame before, updates the scene and reads back eight id lists. It keeps its own record of which
// items are loaded and compares the lists with it. The result is the number of failed checks.
int WalkTheScene(GameApi& g) {
  int failures = 0;
  const auto scene = assetkit::game::GenerateScene(4096, 64, 3.0f, 0.1f, 2024);
  const auto blob = assetkit::game::WriteSceneDescription(scene.desc);
  const i32 entities = i32(scene.desc.entities.size());
  const i32 items = i32(scene.items);
  std::printf("  scene: %d entities, %u items, %zu renderer groups, %zu entity groups, %zu-byte blob, %.0f units across\n",
              entities, scene.items, scene.desc.rendererGroups.size(), scene.desc.entityGroups.size(),
              blob.bytes.size(), scene.extent);

  // Field of view, level thresholds, range and level limits are all set before the scene is
  // loaded. The same 60 degrees goes into the view matrix built for each frame, so the two must be
  // changed together.
  g.SetNativeCameraFov(60.0f);
  const f32 thresholds[4] = {0.30f, 0.12f, 0.05f, 0.02f};
  g.SetNativeLODFactors(4, thresholds);
  g.SetNativeStreamingRange(40);
  g.SetNativeTopLOD(0);
  g.SetNativeTreeLODRatio(0.8f);
  g.InitNativeSceneMgrSized(blob.bytes.data(), u32(blob.bytes.size()));
  failures += !host::Check(g.GetNativeEntityNum() == entities, "InitNativeSceneMgrSized loads every entity");

  // Shared by the imposter registration and all eight lists. Neither call is told the buffer's
  // size, so it has to be large enough for the longest answer: items, entity groups and entities
  // added together.
  std::vector<i32> buffer(size_t(items) + scene.desc.entityGroups.size() + size_t(entities));
  const i32 imposters = g.NativeRegisterImposters(buffer.data());
  failures += !host::Check(imposters == entities && g.NativeRegisterImposters(buffer.data()) == 0,
                           "NativeRegisterImposters hands out every imposter once");

  // Item -> entity, to follow the lists.
  std::vector<i32> entityOfItem;
  // Relies on item ids running entity by entity and level by level. If entity 0 has levels of 2
  // and 1 items, ids 0 to 2 map to entity 0 and entity 1 starts at id 3.
  for (i32 e = 0; e < entities; ++e) {
    for (u32 m : scene.desc.entities[size_t(e)].levelItemCounts) entityOfItem.insert(entityOfItem.end(), m, e);
  }
  std::vector<u8> loaded(size_t(items), 0);
  // Together these give loads a delay of one frame: ids requested in one frame are collected in
  // pendingLoads and reported as loaded at the start of the next.
  std::vector<i32> pendingLoads, report;
  size_t showsBeforeLoad = 0, switches = 0, switchesBeforeLoad = 0, bothWays = 0, badQueries = 0, totals[8] = {};

  auto frame = [&](i32 number, f32 px, f32 pz, f32 dirX, f32 dirZ, bool print) {
    // Loads requested last frame have finished.
    report.swap(pendingLoads);
    // After the swap this vector holds the ids already reported in the previous frame. Without the
    // clear they would be reported again.
    pendingLoads.clear();
    for (i32 id : report) loaded[size_t(id)] = 1;
    g.SetNativeLoadedEntityIdList(report.data(), i32(report.size()));
    // The camera sits 12 units behind the player at height 10 and looks at the ground 20 units
    // ahead. The direction must have unit length for these distances to hold.
    const f32 eye[3] = {px - dirX * 12, 10.0f, pz - dirZ * 12};
    const f32 target[3] = {px + dirX * 20, 0.0f, pz + dirZ * 20};
    const auto vp = assetkit::game::ViewProjection(eye, target, 60.0f, 16.0f / 9.0f, 0.5f, 300.0f);
    g.UpdateNativeSceneMgr(px, pz, eye, vp.data(), number);
    i32 sizes[8];
    std::set<i32> shownEntities, imposterOn, imposterOff;
    // The lists are, in order: load, unload, show, hide, reduced, full, imposter show, imposter
    // hide. Unload is read before show, so an item that is in both in one frame counts as shown
    // without being loaded.
    for (i32 l = 0; l < 8; ++l) {
      sizes[l] = g.GetNativeEntityIdList(buffer.data(), l);
      totals[l] += size_t(sizes[l]);
      for (i32 i = 0; i < sizes[l]; ++i) {
        const i32 id = buffer[size_t(i)];
        // The lists can also carry ids outside the item range. The test keeps those from indexing
        // the per-item arrays below.
        const bool item = id >= 0 && id < items;
        if (l == 0) pendingLoads.push_back(id);
        if (l == 1 && item) loaded[size_t(id)] = 0;
        if (l == 2 && item) {
          showsBeforeLoad += !loaded[size_t(id)];
          shownEntities.insert(entityOfItem[size_t(id)]);
          // A shown item must be at a real level: -1 means it is at none, and 3 is the answer for
          // an id past the items.
          const i32 lod = g.NativeQueryEntityLODIndex(id);
          badQueries += lod == -1 || lod == 3;
        }
        // Imposter ids are entity indices shifted by a fixed base. Subtracting it makes them
        // comparable with the entities found through entityOfItem.
        if (l == 6) imposterOn.insert(id - assetkit::game::kImposterBase);
        if (l == 7) imposterOff.insert(id - assetkit::game::kImposterBase);
      }
    }
    // An imposter that gives way to a level: the level's items were loaded before it shows.
    for (i32 e : imposterOff) {
      bothWays += imposterOn.count(e);
      // An imposter may also be hidden because its entity left the view or the range. It counts as
      // a switch to a level only if an item of the same entity was shown in this frame.
      if (!shownEntities.count(e)) continue;
      ++switches;
      // Looks through all items for those of this entity. Any that still answers -1 has no level
      // yet, though its imposter is already hidden.
      for (size_t i = 0; i < entityOfItem.size(); ++i) {
        if (entityOfItem[i] == e && g.NativeQueryEntityLODIndex(i32(i)) == -1) ++switchesBeforeLoad;
      }
    }
    if (print) {
      std::printf("  frame %3d at (%6.1f, %6.1f): load %4d unload %4d show %4d hide %4d reduced %3d full %3d "
                  "imposter show %4d hide %4d\n",
                  number, px, pz, sizes[0], sizes[1], sizes[2], sizes[3], sizes[4], sizes[5], sizes[6], sizes[7]);
    }
    return std::vector<i32>(sizes, sizes + 8);
  };

  // Walks the diagonal and stays 10 units inside both edges. Dividing by steps - 1 makes step 0
  // land on the start and step 59 exactly on the end.
  const f32 start = 10.0f, end = scene.extent - 10.0f;
  const i32 steps = 60;
  // Used for both x and z, which gives a diagonal direction of length 1.
  const f32 dir = 1.0f / std::sqrt(2.0f);
  i32 number = 1;
  for (i32 s = 0; s < steps; ++s, ++number) {
    const f32 t = start + (end - start) * f32(s) / f32(steps - 1);
    frame(number, t, t, dir, dir, true);
  }
  // A frame standing still so the last loads land, then one far away: the groups leave.
  frame(number++, end, end, dir, dir, false);
  const auto away = frame(number++, scene.extent + 500, scene.extent + 500, dir, dir, true);
  // After the jump 500 units past the scene nothing should be in range, so every item is expected
  // to answer -1.
  i32 stillAtALevel = 0;
  for (i32 id = 0; id < items; ++id) stillAtALevel += g.NativeQueryEntityLODIndex(id) != -1;

  char what[200];
  std::snprintf(what, sizeof what, "the walk requested %zu loads, showed %zu items and hid %zu imposters", totals[0],
                totals[2], totals[7]);
  failures += !host::Check(totals[0] > 0 && totals[2] > 0 && totals[6] > 0 && totals[7] > 0, what);
  std::snprintf(what, sizeof what, "loads precede shows (%zu items shown before they were loaded)", showsBeforeLoad);
  failures += !host::Check(showsBeforeLoad == 0, what);
  std::snprintf(what, sizeof what,
                "%zu imposters gave way to a loaded level (%zu before the load), none shown and hidden at once",
                switches, switchesBeforeLoad);
  failures += !host::Check(switches > 0 && switchesBeforeLoad == 0 && bothWays == 0, what);
  failures += !host::Check(badQueries == 0, "NativeQueryEntityLODIndex names a level for every shown item");
  std::snprintf(what, sizeof what, "walking away hides %d and unloads %d items, leaving %d at a level", away[3],
                away[1], stillAtALevel);
  // Here the indices pick the unload and hide lists of the far-away frame alone, not the totals of
  // the walk.
  failures += !host::Check(away[1] > 0 && away[3] > 0 && stillAtALevel == 0, what);
  // Valid item ids end at items - 1, so this is the first id outside the range.
  failures += !host::Check(g.NativeQueryEntityLODIndex(items) == 3, "an id past the items answers 3");
  return failures;
}

// Writes one sector description in two format versions, loads each and compares the cells with the
// values put in. The expected numbers below all come from this description, so a change here must
// be carried into the checks.
int WalkTheGrid(GameApi& g) {
  using namespace assetkit::game;
  int failures = 0;
  constexpr f32 kRange = 655.35f;  // one height code per centimetre
  g.GameInit();
  NaviSectorDesc d;
  d.cellFlags.assign(kSide * kSide, 0);
  // Marks columns 20 to 39 of row 5 as water. The water run below covers the same cells at height
  // 3, so the flags and the water grid agree.
  for (i32 c = 20; c < 40; ++c) d.cellFlags[size_t(5 * kSide + c)] = 0x08;
  d.water = true;
  d.waterRuns = {{5, 20, 40, HeightCode(3.0f, kRange)}};
  // The ground rises by 0.01 for each column and row. The dry cell at column 10, row 5 is
  // therefore 2 + 0.15 = 2.15, the height tested below, and the water cell at column 30 has ground
  // at 2.35.
  d.layers.push_back(DenseLayer([](i32 c, i32 r) { return HeightCode(2.0f + 0.01f * f32(c + r), 655.35f); },
                                [](i32, i32) { return u8(0x21); }, [](i32 c, i32) { return u8(c); }));
  // The second layer has a single cell, at row 5, column 30, right above the water cell, with
  // heights 8 and 9.
  d.layers.push_back(SparseLayerBuilder(1).Run(5, 30, {HeightCode(8.0f, kRange)}, {HeightCode(9.0f, kRange)}, {2}).Build());

  for (i32 version : {1, 5}) {
    g.OnNewSceneLoad(version, 2, 2, kRange);
    const auto blob = WriteNaviSector(d, version);
    g.OnLoadNaviSectorData(3, blob.data(), i32(blob.size()));
    // Sector 3 is the second of the second row: global cells from (128, 128).
    const GridCellData dry = g.GetGridData(128 + 10, 128 + 5, 0, 0, 0, 0, 0, 0);
    const GridCellData wet = g.GetGridData(128 + 30, 128 + 5, 0, 0, 0, 0, 0, 0);
    // Same cell as the water query; only the fourth argument differs, and it selects the sparse
    // layer.
    const GridCellData upper = g.GetGridData(128 + 30, 128 + 5, 0, 1, 0, 0, 0, 0);
    // The same water cell in world units. Cells are half a unit wide: column 158 starts at 79 and
    // row 133 at 66.5.
    const f32 wx = 64.0f + 15.0f, wz = 64.0f + 2.5f;
    std::printf("  version %d: %d layers; dry cell height %.2f at (%.1f, %.1f); water cell height %.2f (ground %.2f, "
                "water %.2f); upper layer %.2f / %.2f; IsWater %d, GetWaterHeight %.2f\n",
                version, g.GetSectorLayerCount(3), dry.height, dry.worldX, dry.worldZ, wet.height, wet.groundHeight,
                wet.waterHeight, upper.height, upper.secondHeight, int(g.IsWater(wx, wz, 0)),
                g.GetWaterHeight(wx, wz));
    // Heights are stored in steps of a centimetre, so the tolerance is just over one step.
    failures += !host::Check(g.GetSectorLayerCount(3) == 2 && dry.valid && std::abs(dry.height - 2.15f) < 0.011f,
                             "GetGridData finds the dense cell");
    failures += !host::Check(g.IsWater(wx, wz, 0) && !g.IsWater(wx, wz, 1), "IsWater reads the cell flags of layer 0");
    if (version == 1) {
      // The cell flags still say water in this version, but without a water grid the water height
      // is 0 and the cell falls back to its ground height.
      failures += !host::Check(g.GetWaterHeight(wx, wz) == 0.0f && wet.height == wet.groundHeight,
                               "version 1 carries no water grid");
    } else {
      failures += !host::Check(std::abs(g.GetWaterHeight(wx, wz) - 3.0f) < 0.011f &&
                                   std::abs(wet.height - (wet.waterHeight - 1.5f)) < 1e-4f,
                               "version 5: water height, and the cell sits 1.5 below the water");
    }
    failures += !host::Check(upper.valid && upper.kind == 1 && std::abs(upper.secondHeight - 9.0f) < 0.011f,
                             "the sparse layer holds its run");
    // Done inside the loop so that the second version is loaded into an empty sector and can't
    // pass on data left by the first.
    g.ReleaseSectorData(3);
    failures += !host::Check(g.GetSectorLayerCount(3) == 0 && !g.GetGridData(128 + 10, 128 + 5, 0, 0, 0, 0, 0, 0).valid,
                             "ReleaseSectorData empties the sector");
  }
  return failures;
}

// Feeds the controller one heavy and one light load and counts how its answers move: -1 is a step
// down in quality, +1 a step up.
int RunTheController(GameApi& g) {
  int failures = 0;
  g.InitAutoGraphicSetting(0);
  std::printf("  controller:");
  g.SetAutoGraphicSettingLoad(0, 2.0f, 2.0f, 1.0f);
  i32 lowered = 0;
  // The load is set once and then polled five times. Exactly two of the answers must be -1, so the
  // controller is expected not to react on every poll.
  for (int i = 0; i < 5; ++i) {
    const i32 r = g.GetAutoGraphicSettingAdjustResult();
    std::printf(" %+d", r);
    lowered += r == -1;
  }
  g.SetAutoGraphicSettingLoad(0, 0.5f, 0.5f, 1.0f);
  i32 raised = 0;
  // Eight polls here against five above, and again exactly two steps are expected, which undoes
  // the two taken down.
  for (int i = 0; i < 8; ++i) {
    const i32 r = g.GetAutoGraphicSettingAdjustResult();
    std::printf(" %+d", r);
    raised += r == 1;
  }
  std::printf("  (tick %llu)\n", (unsigned long long)g.GetAutoGraphicSettingTick());
  failures += !host::Check(lowered == 2 && raised == 2, "a heavy load lowers the quality, a light one raises it");
  return failures;
}

// The three parts share one loaded library and run even if an earlier one reported failures.
// GameInit is called inside WalkTheGrid and its GameShutdown comes here, after the last part.
int RunGame(const host::HostContext& ctx) {
  GameApi g;
  if (!host::Check(g.lib.Open(ctx.LibraryPath("game")), "libgame loads, with libTessaly and libnox beside it")) {
    std::printf("  %s\n", g.lib.Error().c_str());
    return 1;
  }
  if (!host::Check(g.Bind(), "the exports are found by name")) return 1;
  int failures = WalkTheScene(g);
  failures += WalkTheGrid(g);
  failures += RunTheController(g);
  g.DestroyNativeSceneMgr();
  g.GameShutdown();
  // The condition is constant: reaching this line shows that both calls returned.
  failures += !host::Check(true, "DestroyNativeSceneMgr and GameShutdown");
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("game", 55, RunGame);
