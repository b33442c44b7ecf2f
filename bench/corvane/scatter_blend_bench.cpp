// Scatter blend 2D point location: one locate (BSP walk or full scan, candidate test, weights) of
// points inside a grid triangulation of 8 to 2048 triangles, with and without a BSP, and the
// projection of points outside. time_per_locate is the time of one located point; the summary
// compares 2048 triangles against 8 with a BSP (goal: within 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/nodes/krScatterBlend2D.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"

namespace {

namespace ak = assetkit::network;

struct Definition {
  std::vector<u64> words;
  KR::NodeID children[1200];
  const KR::AttribDataScatterBlend2DDef& def() const {
    return *reinterpret_cast<const KR::AttribDataScatterBlend2DDef*>(words.data());
  }
};

// A grid of cells x cells squares, two triangles each, on [0, 1]^2.
const Definition& grid(u32 cells, bool bsp) {
  static std::map<std::pair<u32, bool>, Definition> s_cache;
  auto [it, fresh] = s_cache.try_emplace({cells, bsp});
  if (fresh) {
    KR::initialiseRuntime();
    std::vector<f32> v;
    for (u32 i = 0; i <= cells; ++i) v.push_back(f32(i) / f32(cells));
    ak::ScatterBlend2DDesc d = ak::ScatterBlend2DGrid(v, v);
    d.bsp = bsp;
    d.maxTrianglesPerCell = 2;
    const ak::AttribDesc a = ak::ScatterBlend2D(d);
    it->second.words.assign(a.bytes.size() / 8, 0);
    std::memcpy(it->second.words.data(), a.bytes.data(), a.bytes.size());
    KR::AttribDataScatterBlend2DDef::locate(reinterpret_cast<KR::AttribData*>(it->second.words.data()));
    for (u32 i = 0; i < 1200; ++i) it->second.children[i] = KR::NodeID(i);
  }
  return it->second;
}

std::vector<f32> points(bool inside) {
  std::vector<f32> p;
  u32 s = 12345;
  for (u32 i = 0; i < 256; ++i) {
    s = s * 1664525u + 1013904223u;
    const f32 a = f32(s >> 8) / f32(1 << 24);
    s = s * 1664525u + 1013904223u;
    const f32 b = f32(s >> 8) / f32(1 << 24);
    p.push_back(inside ? a : 1.5f + a);
    p.push_back(inside ? b : b - 0.5f);
  }
  return p;
}


void BM_ScatterBlend2DLocate(benchmark::State& state) {
  const u32 cells = u32(state.range(0));
  const bool bsp = state.range(1) != 0;
  const Definition& d = grid(cells, bsp);
  std::vector<u8> heap(1 << 20);
  KNP::FastHeapAllocator scratch;
  scratch.init(heap.data(), heap.size(), 16);
  const std::vector<f32> p = points(true);
  KR::ScatterBlend2DState s{};
  u64 located = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < p.size(); i += 2) {
      scratch.reset();
      KR::scatterBlend2DComputeWeights(scratch, d.children, d.def(), &p[i], s);
      benchmark::DoNotOptimize(s.m_weights[0]);
      ++located;
    }
  }
  state.counters["triangles"] = double(d.def().m_numTriangles);
  state.counters["time_per_locate"] =
      benchmark::Counter(double(located), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(i64(located));
}
BENCHMARK(BM_ScatterBlend2DLocate)
    ->ArgsProduct({{2, 4, 8, 16, 32}, {0, 1}})
    ->ArgNames({"cells", "bsp"});

void BM_ScatterBlend2DProject(benchmark::State& state) {
  const Definition& d = grid(u32(state.range(0)), true);
  std::vector<u8> heap(1 << 20);
  KNP::FastHeapAllocator scratch;
  scratch.init(heap.data(), heap.size(), 16);
  const std::vector<f32> p = points(false);
  KR::ScatterBlend2DState s{};
  u64 projected = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < p.size(); i += 2) {
      scratch.reset();
      KR::scatterBlend2DComputeWeights(scratch, d.children, d.def(), &p[i], s);
      benchmark::DoNotOptimize(s.m_weights[0]);
      ++projected;
    }
  }
  state.counters["time_per_locate"] =
      benchmark::Counter(double(projected), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScatterBlend2DProject)->Arg(2)->Arg(32)->ArgName("cells");

// Prints the BSP ratio after the runs.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const auto it = r.counters.find("time_per_locate");
      if (it == r.counters.end() || name.rfind("BM_ScatterBlend2DLocate", 0) != 0) continue;
      const bool bsp = name.find("bsp:1") != std::string::npos;
      const auto cells = name.find("cells:");
      if (cells == std::string::npos) continue;
      m_ns[{u32(std::stoul(name.substr(cells + 6))), bsp}] = it->second.value * 1e9;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto small = m_ns.find({2, true}), large = m_ns.find({32, true});
    if (small != m_ns.end() && large != m_ns.end() && small->second > 0)
      std::printf("BSP locate at 2048 triangles: %.1f ns, at 8: %.1f ns, ratio %.2f (goal: at most 2)\n",
                  large->second, small->second, large->second / small->second);
  }

 private:
  std::map<std::pair<u32, bool>, double> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
