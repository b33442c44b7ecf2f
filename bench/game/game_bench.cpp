// Scene library: one UpdateNativeSceneMgr frame for 1k, 10k and 100k entities (renderer groups
// of about 64, a tenth of the entities in entity groups), with all, a tenth or none of the
// groups near the player, standing or walking; nox's visibility is injected (everything in view)
// and its share of the frame is timed apart and taken out of the per-entity figure. Also nox's
// own grid test, and GetGridData over dense and sparse sectors.
// Goals: no frame after the first allocates (allocs_per_frame 0); the library's own work under
// 50 ns per near entity at 100k, standing, one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

#include "game/game_export.h"
#include "game/scene/scene_context.h"
#include "game/world/grid_cell_data.h"
#include "platform/nox/nox.h"
#include "tests/support/counting_new.h"
#include "tools/assetkit/game/scene_generator.h"
#include "tools/assetkit/game/sector_writer.h"
#include "tools/assetkit/game/view_projection.h"

GAME_EXPORT void InitNativeSceneMgrSized(const void* blob, u32 size);
GAME_EXPORT void DestroyNativeSceneMgr();
GAME_EXPORT void UpdateNativeSceneMgr(f32 x, f32 z, const f32* camera, const f32* viewProjection, i32 frame);
GAME_EXPORT void SetNativeCameraFov(f32 degrees);
GAME_EXPORT void SetNativeLODFactors(u32 count, const f32* thresholds);
GAME_EXPORT void SetNativeStreamingRange(u32 range);
GAME_EXPORT void SetNativeLoadedEntityIdList(const i32* ids, i32 count);
GAME_EXPORT i32 GetNativeEntityIdList(i32* out, i32 list);
GAME_EXPORT void GameInit();
GAME_EXPORT void OnNewSceneLoad(i32 version, i32 across, i32 down, f32 heightRange);
GAME_EXPORT void OnLoadNaviSectorData(i32 sector, const u8* data, i32 size);
GAME_EXPORT game::GridCellData GetGridData(i32 col, i32 row, i32 kind, i32 layer, u8 adjust, i32 heightCm,
                                           i32 secondCm, u8 extraFlags);

namespace {

using Clock = std::chrono::steady_clock;
constexpr f32 kSpacing = 3.0f;
const f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

const assetkit::game::GeneratedScene& SceneOf(u32 entities) {
  static std::map<u32, std::unique_ptr<assetkit::game::GeneratedScene>> scenes;
  auto& s = scenes[entities];
  if (!s) s = std::make_unique<assetkit::game::GeneratedScene>(assetkit::game::GenerateScene(entities, 64, kSpacing, 0.1f, 99));
  return *s;
}

// Loads the scene (once per size) and makes nox see every entity and group.
void LoadScene(const assetkit::game::GeneratedScene& scene) {
  static const assetkit::game::GeneratedScene* loaded = nullptr;
  if (loaded == &scene) return;
  DestroyNativeSceneMgr();
  const auto blob = assetkit::game::WriteSceneDescription(scene.desc);
  InitNativeSceneMgrSized(blob.bytes.data(), u32(blob.bytes.size()));
  SetNativeCameraFov(60.0f);
  const f32 thresholds[4] = {0.30f, 0.12f, 0.05f, 0.02f};
  SetNativeLODFactors(4, thresholds);
  const game::NativeSceneMgr& ctx = *game::ExistingSceneContext();
  std::vector<u32> ids;
  for (const auto& [id, e] : ctx.entityMap) ids.push_back(id);
  NoxStandInSetVisibility(1, ctx.grid1, ids.data(), i32(ids.size()));
  ids.clear();
  for (const auto& [id, g] : ctx.groupMap) ids.push_back(id);
  NoxStandInSetVisibility(2, ctx.grid2, ids.data(), i32(ids.size()));
  loaded = &scene;
}

struct Frames {
  std::vector<i32> loads;
  i32 number = 1;
  void Run(f32 x, f32 z) {
    const f32 camera[3] = {x, 12.0f, z};
    UpdateNativeSceneMgr(x, z, camera, kIdentity, number++);
    const i32 n = GetNativeEntityIdList(loads.data(), 0);
    SetNativeLoadedEntityIdList(loads.data(), n);  // loads finish at once
  }
};

// The nox calls of one frame, as the update makes them.
void NoxFrame(const game::NativeSceneMgr& ctx) {
  i32* result = nullptr;
  NoxNativeSetCameraViewProject(kIdentity);
  NoxNativeEnableCamera(1, 1);
  NoxNativeEnableCamera(2, 0);
  NoxNativeTestBvGrid(ctx.grid1);
  benchmark::DoNotOptimize(NoxNativeGetResultBecomeVisible(1, &result));
  benchmark::DoNotOptimize(NoxNativeGetResultBecomeInvisible(1, &result));
  NoxNativeEnableCamera(2, 1);
  NoxNativeEnableCamera(1, 0);
  NoxNativeTestBvGrid(ctx.grid2);
  benchmark::DoNotOptimize(NoxNativeGetResultBecomeVisible(2, &result));
  benchmark::DoNotOptimize(NoxNativeGetResultBecomeInvisible(2, &result));
}

// Args: entities, near (0 all, 1 a tenth, 2 none), walking (0 standing, 1 walking).
void BM_UpdateScene(benchmark::State& state) {
  const u32 entities = u32(state.range(0));
  const int near = int(state.range(1));
  const bool walking = state.range(2) != 0;
  const auto& scene = SceneOf(entities);
  LoadScene(scene);
  const f32 half = scene.extent / 2;
  const u32 range = near == 0 ? u32(scene.extent * 2) : near == 1 ? u32(scene.extent * std::sqrt(0.1f / 3.14159f)) : 0;
  SetNativeStreamingRange(range);
  Frames frames;
  frames.loads.resize(scene.items + scene.desc.entityGroups.size());
  f32 x = half, z = half;
  auto step = [&] {
    if (walking) {
      x += 0.5f;
      if (x > scene.extent) x -= scene.extent;
    }
    frames.Run(x, z);
  };
  for (int i = 0; i < 8; ++i) step();  // loads requested and finished, the first frame's lists sized
  const game::NativeSceneMgr& ctx = *game::ExistingSceneContext();
  size_t nearEntities = 0;
  for (u32 g : ctx.nearGroups) nearEntities += ctx.rendererGroups[g]->memberCount;

  const u64 newsBefore = testsupport::newCalls();
  const auto start = Clock::now();
  for (auto _ : state) step();
  const double frameNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / f64(state.iterations());
  const u64 news = testsupport::newCalls() - newsBefore;

  // nox's share: the fastest of a few batches of the same calls, so noise does not inflate it.
  double noxNs = 1e300;
  for (int batch = 0; batch < 5; ++batch) {
    const int reps = 40;
    const auto noxStart = Clock::now();
    for (int i = 0; i < reps; ++i) NoxFrame(ctx);
    noxNs = std::min(noxNs, std::chrono::duration<double, std::nano>(Clock::now() - noxStart).count() / reps);
  }

  state.counters["near_entities"] = f64(nearEntities);
  state.counters["allocs_per_frame"] = f64(news) / f64(state.iterations());
  state.counters["nox_us_per_frame"] = noxNs / 1000.0;
  state.counters["own_us_per_frame"] = std::max(0.0, frameNs - noxNs) / 1000.0;
  if (nearEntities) state.counters["own_ns_per_near_entity"] = std::max(0.0, frameNs - noxNs) / f64(nearEntities);
  state.SetLabel(near == 0 ? (walking ? "all near, walking" : "all near, standing")
                 : near == 1 ? (walking ? "a tenth near, walking" : "a tenth near, standing")
                             : (walking ? "none near, walking" : "none near, standing"));
}
BENCHMARK(BM_UpdateScene)
    ->ArgNames({"entities", "near", "walking"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// nox alone: one grid of boxes tested by one camera, through the frustum or injected.
void BM_NoxTestGrid(benchmark::State& state) {
  const u32 boxes = u32(state.range(0));
  const bool injected = state.range(1) != 0;
  DestroyNativeSceneMgr();
  NoxNativeInit(3);
  const i32 grid = NoxNativeAddBvGrid(256, 256, 256);
  std::mt19937 rng(5);
  const f32 extent = std::sqrt(f32(boxes)) * kSpacing;
  std::uniform_real_distribution<f32> pos(0, extent);
  std::vector<assetkit::game::NoxBox> data;
  for (u32 i = 0; i < boxes; ++i) data.push_back(assetkit::game::BoxAround(pos(rng), 1, pos(rng), 1));
  std::vector<i32> ids(boxes);
  NoxNativeBvGridAddAABBs(grid, data.data(), ids.data(), i32(boxes));
  NoxNativeSetFrustumDeltaCamera();
  NoxNativeEnableCamera(0, 0);
  NoxNativeEnableCamera(2, 0);
  if (injected) {
    std::vector<u32> all(ids.begin(), ids.end());
    NoxStandInSetVisibility(1, grid, all.data(), i32(all.size()));
  }
  f32 angle = 0;
  i32* result = nullptr;
  for (auto _ : state) {
    angle += 0.01f;
    const f32 eye[3] = {extent / 2, 20, extent / 2};
    const f32 target[3] = {extent / 2 + std::cos(angle) * 50, 0, extent / 2 + std::sin(angle) * 50};
    const auto vp = assetkit::game::ViewProjection(eye, target, 60, 16.0f / 9, 0.5f, 400);
    NoxNativeSetCameraViewProject(vp.data());
    NoxNativeTestBvGrid(grid);
    benchmark::DoNotOptimize(NoxNativeGetResultBecomeVisible(1, &result));
  }
  state.counters["boxes_per_s"] = benchmark::Counter(f64(boxes), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(injected ? "injected" : "frustum, turning camera");
  NoxNativeDestroy();
}
BENCHMARK(BM_NoxTestGrid)->ArgNames({"boxes", "injected"})->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// GetGridData over 4 × 4 sectors of one dense or one sparse layer.
void BM_GetGridData(benchmark::State& state) {
  const bool sparse = state.range(0) != 0;
  using namespace assetkit::game;
  GameInit();
  OnNewSceneLoad(5, 4, 4, 655.35f);
  NaviSectorDesc d;
  d.water = true;
  d.waterRuns = {{10, 0, 64, 300}};
  d.cellFlags.assign(kSide * kSide, 0);
  if (sparse) {
    SparseLayerBuilder b(1);
    for (i32 r = 0; r < kSide; ++r) {
      for (u16 c = 0; c < kSide; c += 32) b.Run(r, c, std::vector<u16>(16, u16(200 + r)), std::vector<u16>(16, 1), std::vector<u8>(16, 1));
    }
    d.layers.push_back(b.Build());
  } else {
    d.layers.push_back(DenseLayer([](i32 c, i32 r) { return u16(100 + c + r); }, [](i32, i32) { return u8(1); }));
  }
  const auto blob = WriteNaviSector(d, 5);
  for (i32 s = 0; s < 16; ++s) OnLoadNaviSectorData(s, blob.data(), i32(blob.size()));
  std::mt19937 rng(1);
  std::uniform_int_distribution<i32> cell(0, 4 * kSide - 1);
  std::vector<std::pair<i32, i32>> queries(4096);
  for (auto& q : queries) q = {cell(rng), cell(rng)};
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const auto& q = queries[i++ & 4095];
    const game::GridCellData g = GetGridData(q.first, q.second, 0, 0, 0, 0, 0, 0);
    found += g.valid;
    benchmark::DoNotOptimize(g);
  }
  state.counters["queries_per_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["found_share"] = f64(found) / f64(std::max<size_t>(1, i));
  state.SetLabel(sparse ? "sparse layer" : "dense layer");
}
BENCHMARK(BM_GetGridData)->ArgName("sparse")->Arg(0)->Arg(1);

// Prints the table as usual, then the goals against what was measured.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  GoalReporter() : ConsoleReporter(isatty(1) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto allocs = r.counters.find("allocs_per_frame");
      if (allocs != r.counters.end()) {
        maxAllocs_ = std::max(maxAllocs_, double(allocs->second.value));
        sawFrames_ = true;
      }
      const auto own = r.counters.find("own_ns_per_near_entity");
      if (own != r.counters.end() && r.benchmark_name().rfind("BM_UpdateScene/entities:100000/near:0/walking:0", 0) == 0) {
        ownNs_ = own->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintGoals() const {
    std::printf("\nGoals:\n");
    if (sawFrames_) {
      std::printf("  allocations per frame after the first: at most %.3g (goal 0): %s\n", maxAllocs_,
                  maxAllocs_ == 0 ? "met" : "MISSED");
    }
    if (ownNs_ >= 0) {
      std::printf("  own work per near entity, 100k entities, all near, standing: %.1f ns (goal < 50 ns): %s\n", ownNs_,
                  ownNs_ < 50 ? "met" : "MISSED");
    }
  }

 private:
  double maxAllocs_ = 0;
  bool sawFrames_ = false;
  double ownNs_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
