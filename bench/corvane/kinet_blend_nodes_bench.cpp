// Blend nodes of the node library over clips the asset kit wrote (asa), sampled for real.
//   Blend2/J/C: C characters, one after another on one thread, each a Blend2 node over two
//     playback nodes on a rig of J joints; the weight control parameter sweeps 0..1 over 30
//     frames, so most frames blend and the ends pass one clip through.
//   Blend2x2/J/C: the same with a Blend2x2 node over four clips and two swept weights.
// Counters: us_per_character (one character's frame), ns_per_joint, heap_calls_per_frame through
// the runtime's memory callbacks and new_calls_per_frame through operator new, both after a
// warm-up frame (goal: 0), temp_peak_bytes of one update.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistry.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "tools/kinet_standins/kinet_standins.h"
#include "bench/corvane/kinet_bench_runtime.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
namespace si = kinetstandins;
using Clock = std::chrono::steady_clock;

const si::StandInIDs& runtime() {
  static const si::StandInIDs* ids = [] {
    kinetbench::startCountedRuntime();
    return &si::registerStandIns();
  }();
  return *ids;
}

// A 1 s clip that holds every joint at (x, index, 0).
an::ClipDesc holdClip(u32 joints, f32 x) {
  // 31 frames bound 30 intervals, which makes 1 s at 30 frames a second. There is one channel
  // fewer than there are joints, and the count is unsigned, so joints must be at least 1: 0 would
  // wrap to a huge resize.
  an::ClipDesc c;
  c.numFrames = 31;
  c.channels.resize(joints - 1);
  for (u32 i = 0; i < joints - 1; ++i) {
    c.channels[i].positions = {{x, f32(i), 0, 0}};
    c.channels[i].orientations = {{0, 0, 0, 1}};
  }
  return c;
}

// Node 0 the network, 1 the blend over playback nodes 2.., then one control source per input.
ak::NetworkDesc blendGraph(const si::StandInIDs& ids, bool twoByTwo) {
  // Blend2 gives 2 + 2 + 1 = 5 nodes: clips at 2 and 3, control at 4. Blend2x2 gives 2 + 4 + 2 =
  // 8: clips at 2 to 5, controls at 6 and 7. Crowd repeats this arithmetic to find the nodes, so
  // both must change together.
  const u16 clips = twoByTwo ? 4 : 2, inputs = twoByTwo ? 2 : 1;
  std::vector<ak::GraphNode> g(2 + clips + inputs);
  g[0].node = si::networkNode(ids, {1});
  g[0].updateConnections = "standInUpdateLeaf";
  g[0].deleteInstance = "nodeNetworkDeleteInstance";
  g[0].findGeneratingNode = "nodeNetworkFindGeneratingNodeForSemantic";
  g[0].queueFns = {{KR::ATTRIB_SEMANTIC_ROOT_UPDATED, "nodeNetworkQueueUpdateRoot"}};
  // The reference stays valid because g got its full size above and never grows.
  ak::GraphNode& b = g[1];
  b.node.typeID = twoByTwo ? 109 : 107;
  b.node.parent = 0;
  for (u16 i = 0; i < clips; ++i) b.node.children.push_back(u16(2 + i));
  for (u16 i = 0; i < inputs; ++i) b.node.cpConnections.push_back({u16(2 + clips + i), 0});
  b.node.attribs = {{KR::ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 1, 0, 1})}};
  b.updateConnections = twoByTwo ? "nodeBlend2x2UpdateConnections" : "nodeBlend2UpdateConnections";
  b.findGeneratingNode = "nodeBlend2FindGeneratingNodeForSemantic";
  b.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  b.queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, twoByTwo ? "nodeBlend2x2QueueBlendTransformBuffsInterpAttInterpPos"
                                                                : "nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos"},
                {KR::ATTRIB_SEMANTIC_UPDATE_TIME_POS, "queuePassThroughChild0"}};
  for (u16 i = 0; i < clips; ++i) {
    ak::GraphNode& p = g[2 + i];
    p.node.typeID = ak::kNodeTypeAnimationSource;
    p.node.parent = 1;
    // No clip is registered under the IDs 20 + i here; Crowd sets the clip on each network
    // instance with setAnimation instead.
    p.node.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(20 + i, KR::ANIM_FORMAT_ASA)},
                      {KR::ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
    p.updateConnections = "nodeAnimSyncEventsUpdateConnections";
    p.deleteInstance = "nodeShareDeleteInstanceNoChildren";
    p.findGeneratingNode = "nodeAnimSyncEventsFindGeneratingNodeForSemantic";
    p.queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeAnimSyncEventsQueueSampleTransformsFromAnimSource"},
                  {KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"}};
  }
  std::vector<u16> controls;
  for (u16 i = 0; i < inputs; ++i) {
    controls.push_back(u16(2 + clips + i));
    g[controls.back()] = ak::DirectFloatControlParamNode(0);
  }
  ak::NetworkDesc d;
  // The node functions above are named by strings, so a misspelt name compiles and fails only
  // here. The names resolve through the runtime's registrations, so runtime() must have run first;
  // the caller's ids come from it.
  if (!ak::buildGraph(d, g, kinetbench::resolveRegistered)) std::abort();
  ak::UseUpdateTables(d, 1, controls);
  return d;
}

// The network keeps working from the address of `persistent`, so a Character must not move once
// its network exists. Crowd holds each one by unique_ptr, which keeps it in place while the vector
// grows.
struct Character {
  KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
  KR::DispatcherBasic* dispatcher = nullptr;
  KR::Network* net = nullptr;
};

// Characters share the definition, the clips and one temporary heap, and own only their allocator,
// dispatcher and network. The rig-to-anim map sits under one fixed object ID, so only one Crowd
// may exist at a time.
class Crowd {
 public:
  Crowd(u32 joints, u32 characters, bool twoByTwo) : m_heap(4u << 20), m_clips(twoByTwo ? 4 : 2), m_inputs(twoByTwo ? 2 : 1) {
    const si::StandInIDs& ids = runtime();
    KR::Manager& m = KR::Manager::getInstance();
    m_rig = si::makeRig(joints);
    m_map = std::make_unique<ak::AlignedBlob>(an::RigToAnimMap(an::IdentityMapDesc(joints)));
    // The ID is fixed but the map depends on the joint count, so a map already registered under it
    // must go before this crowd's own is added.
    if (m.getObjectPtrFromObjectID(ak::kDefaultRigToAnimMapID)) m.unregisterObject(ak::kDefaultRigToAnimMapID);
    if (!m_rig || !m.registerObject(m_map->data(), 7, ak::kDefaultRigToAnimMapID)) std::abort();
    for (u32 i = 0; i < m_clips; ++i) {
      m_clipBlobs.push_back(std::make_unique<ak::AlignedBlob>(an::EncodeASA(holdClip(joints, f32(i))).bytes));
      ak::AlignedBlob& c = *m_clipBlobs.back();
      // The short circuit means locate sees only bytes that passed validation.
      if (!KR::validateAnimSource(KR::ANIM_FORMAT_ASA, c.data(), c.size()) ||
          !m.findAnimationFormat(KR::ANIM_FORMAT_ASA)->locate(c.data()))
        std::abort();
    }
    m_temp.init(m_heap.data(), m_heap.size(), 16);
    m_def = std::make_unique<ak::AlignedBlob>(ak::NetworkDef(blendGraph(ids, twoByTwo)));
    if (!KR::NetworkDef::locate(def(), m_def->size())) std::abort();
    for (u32 i = 0; i < characters; ++i) {
      auto c = std::make_unique<Character>();
      c->dispatcher = KR::DispatcherBasic::create();
      c->net = KR::Network::create(def(), c->dispatcher, &m_temp, &c->persistent, nullptr);
      if (!c->net) std::abort();
      // Clips are set per instance, so this repeats for each character, but all of them point at
      // the same blobs, which must outlive the networks.
      for (u32 k = 0; k < m_clips; ++k)
        KR::AttribDataSourceAnim::setAnimation(KR::nodeAnimSyncEventsGetSource(def()->getNodeDef(KR::NodeID(2 + k)), c->net),
                                               m_clipBlobs[k]->data());
      c->net->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
      m_characters.push_back(std::move(c));
    }
  }
  // Networks go first, while their dispatcher, allocators and definition still exist. The cache
  // entry is evicted by the definition's address, so that must happen before the members, m_def
  // among them, are destroyed after this body.
  ~Crowd() {
    for (auto& c : m_characters) {
      KR::Network::releaseAndFree(c->net);
      c->dispatcher->destroy();
    }
    KR::NetworkMemoryCache::instance().evict(def());
    KR::Manager::getInstance().unregisterObject(ak::kDefaultRigToAnimMapID);
  }
  void frame() {
    // Frame 0 gives 0, frame 15 gives 15/29 = 0.517, frame 29 gives exactly 1 and frame 30 starts
    // again at 0. Every character gets the same weight in a frame.
    const f32 w = f32(m_frame++ % 30) / 29.0f;
    for (auto& c : m_characters) {
      for (u32 i = 0; i < m_inputs; ++i) {
        KR::OutputCPSlot& slot = c->net->getNodeBin(KR::NodeID(2 + m_clips + i))->m_outputCPs[0];
        // The second weight of Blend2x2 runs the other way: when the first is 0 the second is 1.
        // The cast relies on pin 0 of a control node holding a float.
        static_cast<KR::AttribDataFloat*>(slot.m_attribDataHandle.m_attribData)->m_value = i ? 1.0f - w : w;
        slot.m_lastUpdateFrame = KR::VALID_FOREVER;
      }
      // Resetting discards the previous character's temporary data, so each update must finish
      // before the next one starts; updates cannot be interleaved on this heap.
      m_temp.reset();
      c->net->startUpdate(1.0f / 30);
      while (c->net->executeTasks(nullptr) != 0) {
      }
    }
  }
  KNP::FastHeapAllocator& temp() { return m_temp; }

 private:
  KR::NetworkDef* def() const { return reinterpret_cast<KR::NetworkDef*>(m_def->data()); }
  // m_temp hands out memory from inside this vector, so it must not be resized after init. Being
  // declared earlier, it is also destroyed later than m_temp.
  std::vector<u8> m_heap;
  u32 m_clips, m_inputs;
  u32 m_frame = 0;
  KNP::FastHeapAllocator m_temp;
  std::unique_ptr<ak::AlignedBlob> m_rig, m_map, m_def;
  std::vector<std::unique_ptr<ak::AlignedBlob>> m_clipBlobs;
  std::vector<std::unique_ptr<Character>> m_characters;
};

void run(benchmark::State& state, bool twoByTwo) {
  const u32 joints = u32(state.range(0));
  const u32 characters = u32(state.range(1));
  Crowd crowd(joints, characters, twoByTwo);
  crowd.frame();  // warm-up: task arrays, bins and persistent attributes reach their size
  crowd.frame();
  const testsupport::HeapCalls before = testsupport::HeapCalls::now();
  u64 frames = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    crowd.frame();
    ++frames;
  }
  const f64 ns = f64(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  // With 8 characters, 100 frames in 80,000,000 ns give 100,000 ns per character, shown as 100 us;
  // on 64 joints that is 1562.5 ns per joint. With no frames the figure is 0 rather than a
  // division by zero.
  const f64 perCharacter = frames ? ns / f64(frames) / f64(characters) : 0;
  state.counters["us_per_character"] = perCharacter / 1000.0;
  state.counters["ns_per_joint"] = perCharacter / f64(joints);
  const testsupport::HeapCalls calls = testsupport::HeapCalls::now() - before;
  state.counters["heap_calls_per_frame"] = frames ? f64(calls.runtime) / f64(frames) : 0;
  state.counters["new_calls_per_frame"] = frames ? f64(calls.news) / f64(frames) : 0;
  state.counters["temp_peak_bytes"] = f64(crowd.temp().peakUsed());
}

void Blend2(benchmark::State& state) { run(state, false); }
void Blend2x2(benchmark::State& state) { run(state, true); }

}  // namespace

// The first list feeds state.range(0), the joints, and the second state.range(1), the characters,
// so their order must match run(). The product makes 3 x 3 = 9 cases.
BENCHMARK(Blend2)
    ->ArgNames({"joints", "characters"})
    ->ArgsProduct({{16, 64, 128}, {1, 8, 64}})
    ->Unit(benchmark::kMicrosecond);
// Only the smallest and largest sizes are paired here, 2 x 2 = 4 cases.
BENCHMARK(Blend2x2)
    ->ArgNames({"joints", "characters"})
    ->ArgsProduct({{16, 128}, {1, 64}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
