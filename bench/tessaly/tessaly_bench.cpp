// Tessaly kernels: depth tracing in rays (or pixels) per second over procedural terrain scenes, one
// thread; the level-of-detail kernel per entity; the imposter kernels per object.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bench/goal.h"
#include "common/base/types.h"
#include "kernels/misc/imposter.h"
#include "kernels/simd/simd_kernels.h"
#include "tools/assetkit/scene/scene_bvh_writer.h"

extern "C" {
u32 LoadSceneBVHDataSized(const void*, void*, u32*, f32, u32);
void* UpdateSceneBVHData();
void RayTraceDepth2(i32, i32, const f32*, const f32*, f32*, u32*);
void RayTraceDepth3(i32, i32, const f32*, const f32*, f32*, u32*);
bool ISPC_RayTraceDepth(i32, i32, const f32*, const f32*, f32*, f32);
bool ISPC_TiledRayTraceDepth_DownSample(i32, i32, i32, i32, i32, i32, const f32*, const f32*, f32*, f32);
void ISPCCalculateEntityLOD(const f32*, const f32*, f32, f32*, i32);
void SetImposterizeObjectUVInfoArrayRef(tessaly::ImposterizeObjectUVInfo*);
void CCalculateImposterUVIndex(const f32*, const i32*, i32*, i32*, f32*, i32);
void ISPCCalculateImposterUVIndex(const f32*, const i32*, i32*, i32*, f32*, i32);
void ISPCCalculateImposterUVIndex2(const f32*, const i32*, i32*, i32*, f32*, i32);
}

namespace {

constexpr f32 kExtent = 100.0f;
constexpr f32 kMaxDistance = 1000.0f;

// Scenes are generated once per size and the active one is swapped only when the size changes.
u32 g_nodeCount = 0;
void ActivateScene(u32 triangles) {
  static std::map<u32, std::vector<u8>> blobs;
  static u32 active = 0;
  if (active == triangles) return;
  auto it = blobs.find(triangles);
  if (it == blobs.end())
    it = blobs.emplace(triangles, assetkit::scene::BuildSceneBlob(assetkit::scene::MakeTerrainScene(triangles, 1, kExtent))).first;
  u32 count = 0;
  LoadSceneBVHDataSized(it->second.data(), nullptr, &count, kMaxDistance, u32(it->second.size()));
  UpdateSceneBVHData();
  g_nodeCount = count;
  active = triangles;
}

// Wall time of the timed loop, for counters whose unit is written in their name (the library's
// own rate counters append "/s" to whatever the name already says).
class LoopClock {
 public:
  LoopClock() : start_(std::chrono::steady_clock::now()) {}
  f64 Seconds() const { return std::chrono::duration<f64>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Millions of items per second and nanoseconds per item over the loop that just ended.
void SetMillionsPerSecond(benchmark::State& state, const char* name, f64 itemsPerIteration, f64 seconds) {
  state.counters[name] = seconds > 0 ? f64(state.iterations()) * itemsPerIteration / seconds / 1e6 : 0.0;
}
void SetNanosecondsPerItem(benchmark::State& state, const char* name, f64 itemsPerIteration, f64 seconds) {
  const f64 items = f64(state.iterations()) * itemsPerIteration;
  state.counters[name] = items > 0 ? seconds * 1e9 / items : 0.0;
}

using Camera = assetkit::scene::DepthCamera;

// The packet tracers are reached through the exports' dispatch with the kernel set forced,
// so a processor with AVX2 still reports the SSE4.1 tracers of processors without it. The
// exports run the eight-ray SSE4.1 tracer (two four-lane registers a value) or the sixteen-ray
// AVX2 one; the four-ray SSE4.1 and eight-ray AVX2 tracers are rows for comparison.
enum Tracer { kScalar, kScalarBlocks, kFourRay, kEightRay, kDownSampled, kSse8Ray, kAvx16Ray };

// Goals of the 400k-triangle 1024x1024 rows; the peers' figures are those measured beside
// the project on the reference machine.
constexpr u32 kGoalTriangles = 400000;
constexpr int kGoalSize = 1024;
const bench::Goal* GoalOf(Tracer tracer) {
  static const bench::Goal kScalarGoal{"Mrays/s", true, 7.5, 7.46, "single rays"};
  static const bench::Goal kFourGoal{"Mrays/s", true, 16.0, 15.8, "coherent 4-ray packets"};
  static const bench::Goal kEightGoal{"Mrays/s", true, 32.0, 25.9, "coherent 8-ray packets"};
  switch (tracer) {
    case kScalar: return &kScalarGoal;
    // Processors without AVX2 run the eight-ray SSE4.1 tracer; those with it the sixteen-ray
    // one. The quad and eight-ray AVX2 rows keep the goals of the tracers they were.
    case kFourRay:
    case kSse8Ray: return &kFourGoal;
    case kEightRay:
    case kAvx16Ray: return &kEightGoal;
    default: return nullptr;
  }
}

// Args: triangles, image size, tracer.
void BM_DepthTrace(benchmark::State& state) {
  const u32 triangles = u32(state.range(0));
  const int size = int(state.range(1));
  const Tracer tracer = Tracer(state.range(2));
  if ((tracer == kEightRay || tracer == kAvx16Ray) && !tessaly::simd::CpuHasAvx2Fma()) {
    state.SkipWithError("no AVX2 with FMA on this processor");
    return;
  }
  ActivateScene(triangles);
  const Camera cam = assetkit::scene::TerrainOverviewCamera(size, size, kExtent);
  std::vector<f32> image(size_t(size) * size);
  std::vector<u32> marks(g_nodeCount);
  if (tracer == kFourRay) tessaly::simd::ForceKernels(&tessaly::simd::Sse41FourRayKernels());
  if (tracer == kSse8Ray) tessaly::simd::ForceKernels(&tessaly::simd::Sse41Kernels());
  if (tracer == kEightRay) tessaly::simd::ForceKernels(&tessaly::simd::Avx2EightRayKernels());
  if (tracer == kAvx16Ray) tessaly::simd::ForceKernels(&tessaly::simd::Avx2Kernels());
  const LoopClock clock;
  for (auto _ : state) {
    switch (tracer) {
      case kScalar: RayTraceDepth2(size, size, cam.P, cam.C, image.data(), marks.data()); break;
      case kScalarBlocks: RayTraceDepth3(size, size, cam.P, cam.C, image.data(), marks.data()); break;
      case kFourRay:
      case kSse8Ray:
      case kEightRay:
      case kAvx16Ray: ISPC_RayTraceDepth(size, size, cam.P, cam.C, image.data(), kMaxDistance); break;
      case kDownSampled:
        ISPC_TiledRayTraceDepth_DownSample(0, size, 0, size, size, 0, cam.P, cam.C, image.data(), kMaxDistance);
        break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  const f64 seconds = clock.Seconds();
  tessaly::simd::ForceKernels(nullptr);
  // The 2x2-reuse and down-sampled tracers shoot fewer rays than they write pixels.
  const bool countsPixels = tracer == kScalarBlocks || tracer == kDownSampled;
  const f64 pixels = f64(size) * size;
  SetMillionsPerSecond(state, countsPixels ? "Mpixels/s" : "Mrays/s", pixels, seconds);
  state.SetItemsProcessed(int64_t(f64(state.iterations()) * pixels));
  static const char* kNames[] = {"scalar", "scalar-2x2", "sse41-4-ray", "avx2-8-ray", "down-sampled", "sse41-8-ray", "avx2-16-ray"};
  std::string name = kNames[tracer];
  if (tracer == kDownSampled) name += std::string(" (") + tessaly::simd::BestKernels().name + ")";
  const bench::Goal* goal = GoalOf(tracer);
  if (goal && triangles == kGoalTriangles && size == kGoalSize)
    bench::LabelGoal(state, name, *goal, state.counters["Mrays/s"]);
  else
    state.SetLabel(name);
}

void TraceArgs(benchmark::internal::Benchmark* b) {
  // Grouped by scene so that each scene is generated and loaded once; the 1024 case leaves the
  // 2x2-reuse tracer out to keep the run short.
  for (i64 tris : {1000, 100000, 400000, 1000000}) {
    for (i64 tracer : {kScalar, kScalarBlocks, kFourRay, kSse8Ray, kEightRay, kAvx16Ray, kDownSampled})
      b->Args({tris, 256, tracer});
    for (i64 tracer : {kScalar, kFourRay, kSse8Ray, kEightRay, kAvx16Ray, kDownSampled}) b->Args({tris, 1024, tracer});
  }
}
BENCHMARK(BM_DepthTrace)->Apply(TraceArgs)->ArgNames({"triangles", "size", "tracer"})->Unit(benchmark::kMillisecond);

void BM_EntityLod(benchmark::State& state) {
  const int count = int(state.range(0));
  std::vector<f32> entities(size_t(count) * 4), out(count);
  for (int i = 0; i < count; ++i) {
    entities[size_t(i) * 4 + 0] = f32(i % 97) * 3.0f;
    entities[size_t(i) * 4 + 1] = f32(i % 13);
    entities[size_t(i) * 4 + 2] = f32(i % 101) * 2.0f;
    entities[size_t(i) * 4 + 3] = 1.0f + f32(i % 7);
  }
  const f32 camera[3] = {10, 5, -20};
  const LoopClock clock;
  for (auto _ : state) {
    ISPCCalculateEntityLOD(camera, entities.data(), 0.4142f, out.data(), count);
    benchmark::DoNotOptimize(out.data());
  }
  SetNanosecondsPerItem(state, "ns/entity", count, clock.Seconds());
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_EntityLod)->ArgName("entities")->RangeMultiplier(4)->Range(64, 65536)->Arg(100000);

using ImposterFn = void (*)(const f32*, const i32*, i32*, i32*, f32*, i32);

void BM_Imposter(benchmark::State& state, ImposterFn fn) {
  const int count = int(state.range(0));
  std::vector<tessaly::ImposterizeObjectUVInfo> objects(count);
  std::vector<i32> indices(count), best(count), second(count);
  std::vector<f32> weight(count);
  for (int i = 0; i < count; ++i) {
    auto& o = objects[i];
    o = {};
    const f32 a = 0.37f * f32(i);
    o.worldToObject[0] = std::cos(a);
    o.worldToObject[8] = std::sin(a);
    o.worldToObject[2] = -std::sin(a);
    o.worldToObject[10] = std::cos(a);
    o.worldToObject[5] = 1;
    o.centre[0] = f32(i % 101);
    o.centre[2] = f32(i % 37);
    o.currentView = i % 8;
    indices[i] = (i * 7919) % count;
  }
  SetImposterizeObjectUVInfoArrayRef(objects.data());
  const f32 camera[3] = {40, 3, -15};
  const LoopClock clock;
  for (auto _ : state) {
    fn(camera, indices.data(), best.data(), second.data(), weight.data(), count);
    benchmark::DoNotOptimize(weight.data());
  }
  SetNanosecondsPerItem(state, "ns/object", count, clock.Seconds());
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK_CAPTURE(BM_Imposter, scalar, &CCalculateImposterUVIndex)->ArgName("objects")->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Imposter, vectorised, &ISPCCalculateImposterUVIndex)->ArgName("objects")->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Imposter, mixed, &ISPCCalculateImposterUVIndex2)->ArgName("objects")->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
