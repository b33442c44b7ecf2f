// Network update costs of the kinet runtime core on stand-in definitions.
//   Update/N/M: one update (startUpdate, then executeTasks until 0) of each of M instances of a
//     definition of N stand-in nodes (poses, adds, pass-throughs; 8-bone rig). The instances
//     share one temporary heap, reset before each update, as the workers' fast heaps are.
//     Counters: ns_per_node and ns_per_character of one frame, heap_calls_per_frame through the
//     runtime's memory callbacks after the first frame, temp_peak_bytes of one update.
//   EventBlend/B/M: one update of each of M instances of a chain of B event-blend nodes over
//     B + 1 playback nodes of one looping clip with discrete and duration event tracks: per
//     blend a sync track blend, a two-set duration blend and a sampled-events combine with the
//     duration set sampled; root sync track and events requested. Counters as for Update, per
//     blend node.
//   LongRun/N: one instance for 10,000 frames: frame_cost_ratio and temp_peak_ratio compare
//     frames 9,900-10,000 with frames 100-200 (goal: within 10 %).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/kinet_standins/kinet_standins.h"
#include "bench/corvane/kinet_bench_runtime.h"

namespace {

namespace ak = assetkit::network;
namespace si = kinetstandins;
using Clock = std::chrono::steady_clock;

const si::StandInIDs& runtime() {
  static const si::StandInIDs* ids = [] {
    kinetbench::startCountedRuntime();
    static std::unique_ptr<ak::AlignedBlob> rig = si::makeRig(8);
    // The rig-to-animation map the stand-in clips' source animations name.
    static ak::AlignedBlob map(assetkit::animation::RigToAnimMap(assetkit::animation::IdentityMapDesc(8)));
    if (!rig || !KR::Manager::getInstance().registerObject(map.data(), 7, ak::kDefaultRigToAnimMapID)) std::abort();
    return &si::registerStandIns();
  }();
  return *ids;
}

struct Instance {
  KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
  KR::DispatcherBasic* dispatcher = nullptr;
  KR::Network* net = nullptr;
};

si::StandInClip& benchClip() {
  static std::unique_ptr<si::StandInClip> clip = [] {
    runtime();
    return si::makeClip(950, 1.1f, {{"feet", 1, 2, {{0.0f, 0.0f, 1}, {0.5f, 0.0f, 2}}}}, {},
                        {{"contact", 3, 4, {{0.05f, 0.3f, 7}, {0.55f, 0.3f, 8}}}});
  }();
  if (!clip) std::abort();
  return *clip;
}

class Population {
 public:
  Population(u32 numNodes, u32 numInstances, u32 numEventBlends = 0) : m_heap(8u << 20), m_events(numEventBlends > 0) {
    m_temp.init(m_heap.data(), m_heap.size(), 16);
    m_blob = std::make_unique<ak::AlignedBlob>(ak::NetworkDef(
        m_events ? si::eventBlendNetwork(runtime(), benchClip(), numEventBlends) : si::standInTree(runtime(), numNodes)));
    m_def = reinterpret_cast<KR::NetworkDef*>(m_blob->data());
    if (!KR::NetworkDef::locate(m_def, m_blob->size())) std::abort();
    for (u32 i = 0; i < numInstances; ++i) {
      auto in = std::make_unique<Instance>();
      in->dispatcher = KR::DispatcherBasic::create();
      in->net = KR::Network::create(m_def, in->dispatcher, &m_temp, &in->persistent, nullptr);
      if (!in->net) std::abort();
      if (m_events && si::bindClipEverywhere(in->net, benchClip()) != numEventBlends + 1) std::abort();
      in->net->addPostUpdateAccessAttrib(in->net->getRootNodeID(),
                                         m_events ? KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER
                                                  : KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER,
                                         1);
      m_instances.push_back(std::move(in));
    }
  }
  ~Population() {
    for (auto& in : m_instances) {
      KR::Network::releaseAndFree(in->net);
      in->dispatcher->destroy();
    }
    // The next population's definition may land at the same address: its instances must not
    // take this one's cached layout.
    KR::NetworkMemoryCache::instance().evict(m_def);
  }
  void frame() {
    for (auto& in : m_instances) {
      m_temp.reset();
      if (m_events)
        in->net->startUpdate(1.0f / 60, false, false, false, true, true);
      else
        in->net->startUpdate(1.0f / 60);
      while (in->net->executeTasks(nullptr) != 0) {
      }
    }
  }
  KNP::FastHeapAllocator& temp() { return m_temp; }

 private:
  std::vector<u8> m_heap;
  bool m_events;
  KNP::FastHeapAllocator m_temp;
  std::unique_ptr<ak::AlignedBlob> m_blob;
  KR::NetworkDef* m_def = nullptr;
  std::vector<std::unique_ptr<Instance>> m_instances;
};

// The frames of `population` after its first, which sizes the task arrays and the persistent
// memory: the time of one frame per character and per `units` (the `perUnit` counter), and the
// runtime's heap calls per frame.
void measureFrames(benchmark::State& state, Population& population, const char* perUnit, u32 units, u32 characters) {
  population.frame();
  const u64 callsBefore = testsupport::HeapCalls::now().runtime;
  u64 frames = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    population.frame();
    ++frames;
  }
  const f64 ns = f64(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  const u64 calls = testsupport::HeapCalls::now().runtime - callsBefore;
  state.counters[perUnit] = frames ? ns / f64(frames) / f64(units) / f64(characters) : 0;
  state.counters["ns_per_character"] = frames ? ns / f64(frames) / f64(characters) : 0;
  state.counters["heap_calls_per_frame"] = frames ? f64(calls) / f64(frames) : 0;
  state.counters["temp_peak_bytes"] = f64(population.temp().peakUsed());
}

void Update(benchmark::State& state) {
  const u32 nodes = u32(state.range(0));
  const u32 characters = u32(state.range(1));
  Population population(nodes, characters);
  measureFrames(state, population, "ns_per_node", nodes, characters);
}

void EventBlend(benchmark::State& state) {
  const u32 blends = u32(state.range(0));
  const u32 characters = u32(state.range(1));
  Population population(0, characters, blends);
  measureFrames(state, population, "ns_per_blend_node", blends, characters);
}

void LongRun(benchmark::State& state) {
  const u32 nodes = u32(state.range(0));
  for (auto _ : state) {
    Population population(nodes, 1);
    auto window = [&](u32 count) {
      const Clock::time_point t0 = Clock::now();
      for (u32 f = 0; f < count; ++f) population.frame();
      return f64(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / count;
    };
    window(100);
    const f64 early = window(100);
    const f64 earlyPeak = f64(population.temp().peakUsed());
    window(9700);
    const f64 late = window(100);
    state.counters["frame_cost_ratio"] = early > 0 ? late / early : 0;
    state.counters["temp_peak_ratio"] = earlyPeak > 0 ? f64(population.temp().peakUsed()) / earlyPeak : 0;
    state.counters["ns_per_frame"] = late;
  }
}

}  // namespace

BENCHMARK(Update)
    ->ArgNames({"nodes", "characters"})
    ->ArgsProduct({{16, 64, 256, 1024}, {1, 16, 256}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(EventBlend)
    ->ArgNames({"blends", "characters"})
    ->ArgsProduct({{1, 8, 32}, {1, 16}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(LongRun)->ArgNames({"nodes"})->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
