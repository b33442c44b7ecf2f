// A state machine of the node library driving crowds of characters, on one thread.
//   StateMachine/J/C: C characters, one after another, each a network whose root is a state
//     machine of four states; each state is a Blend2 node over two playback nodes on clips the
//     asset kit wrote (asa; seeded test clips, some channels constant, the others curves),
//     sampled for real on a rig of J joints. A float control parameter names the state to be
//     in; it moves on every 30 frames, so each state hands over to the next by a 0.3 s
//     transition (9 of every 30 frames blend two Blend2 states, the rest one). The Blend2
//     weights follow a second control parameter, swept 0..1 over each state's 30 frames.
// Counters: us_per_character (one character's frame), ns_per_joint, heap_calls_per_frame through
// the runtime's memory callbacks and new_calls_per_frame through operator new, both after a
// warm-up of one full cycle through the four states (goal: 0), temp_peak_bytes of one update.
// After the runs, the fixed cost per character: the intercept of a least-squares line through
// us_per_character over the joint counts, per character count (goal: under 10 us).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krTransformBuffer.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "bench/corvane/kinet_bench_runtime.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
using Clock = std::chrono::steady_clock;

constexpr u32 kStates = 4;
constexpr u32 kFramesPerState = 30;
constexpr f32 kStep = 1.0f / 30;
constexpr u64 kRigObjectID = 0x7100;

// Node IDs: the network, the state machine, the four Blend2 states, their eight playback nodes,
// the four transitions (state i to state i + 1, wrapping) and the two control parameters.
constexpr u16 kNetwork = 0, kStateMachine = 1, kFirstBlend = 2, kFirstClip = kFirstBlend + kStates,
              kFirstTransit = kFirstClip + 2 * kStates, kStateCP = kFirstTransit + kStates, kWeightCP = kStateCP + 1,
              kNumNodes = kWeightCP + 1;

ak::NetworkDesc graph() {
  std::vector<ak::GraphNode> g(kNumNodes);
  g[kNetwork] = ak::NetworkRootNode(kStateMachine, u32(kRigObjectID));
  ak::AddCyclingStateMachine(g, {.node = kStateMachine, .parent = kNetwork, .states = kStates, .firstState = kFirstBlend,
                                 .firstTransit = kFirstTransit, .stateCP = kStateCP});

  // State i is Blend2 i over two playback nodes, weighted by the weight parameter.
  for (u16 i = 0; i < kStates; ++i) {
    ak::GraphNode& b = g[kFirstBlend + i];
    b.node.typeID = 107;
    b.node.parent = kStateMachine;
    b.node.children = {u16(kFirstClip + 2 * i), u16(kFirstClip + 2 * i + 1)};
    b.node.cpConnections = {{kWeightCP, 0}};
    b.node.attribs = {{KR::ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 1})}};
    b.updateConnections = "nodeBlend2UpdateConnections";
    b.findGeneratingNode = "nodeBlend2FindGeneratingNodeForSemantic";
    b.deleteInstance = "nodeShareDeleteInstanceWithChildren";
    b.queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos"},
                  {KR::ATTRIB_SEMANTIC_UPDATE_TIME_POS, "queuePassThroughChild0"}};
    for (u16 k = 0; k < 2; ++k) g[kFirstClip + 2 * i + k] = ak::AsaPlaybackNode(u16(kFirstBlend + i), 30 + k);
  }
  g[kStateCP] = ak::FloatControlParamNode(kNetwork, 0.0f);
  g[kWeightCP] = ak::FloatControlParamNode(kNetwork, 0.0f);

  ak::NetworkDesc d;
  std::string missing;
  if (!ak::buildGraph(d, g, kinetbench::resolveRegistered, &missing)) {
    std::fprintf(stderr, "no function named %s\n", missing.c_str());
    std::abort();
  }
  ak::UseUpdateTables(d, kStateMachine, {kStateCP, kWeightCP});
  return d;
}

struct Character {
  KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
  KR::DispatcherBasic* dispatcher = nullptr;
  KR::Network* net = nullptr;
};

class Crowd {
 public:
  Crowd(u32 joints, u32 characters) : m_heap(4u << 20) {
    kinetbench::startCountedRuntime();
    KR::Manager& m = KR::Manager::getInstance();
    m_rig = std::make_unique<ak::AlignedBlob>(ak::Rig(ak::CharacterRig(joints)));
    m_map = std::make_unique<ak::AlignedBlob>(an::RigToAnimMap(an::IdentityMapDesc(joints)));
    for (u64 id : {kRigObjectID, u64(ak::kDefaultRigToAnimMapID)})
      if (m.getObjectPtrFromObjectID(id)) m.unregisterObject(id);
    if (!m.getAssetLocator(1)(m_rig->data(), m_rig->size()) || !m.registerObject(m_rig->data(), 1, kRigObjectID) ||
        !m.registerObject(m_map->data(), 7, ak::kDefaultRigToAnimMapID))
      std::abort();
    for (u32 i = 0; i < 2; ++i) {
      const an::ClipDesc clip = an::MakeTestClip(joints - 1, 31, 30.0f, 3 + i, false);
      m_clips.push_back(std::make_unique<ak::AlignedBlob>(an::EncodeASA(clip).bytes));
      ak::AlignedBlob& c = *m_clips.back();
      if (!KR::validateAnimSource(KR::ANIM_FORMAT_ASA, c.data(), c.size()) ||
          !m.findAnimationFormat(KR::ANIM_FORMAT_ASA)->locate(c.data()))
        std::abort();
    }
    m_temp.init(m_heap.data(), m_heap.size(), 16);
    m_def = std::make_unique<ak::AlignedBlob>(ak::NetworkDef(graph()));
    if (!KR::NetworkDef::locate(def(), m_def->size())) std::abort();
    for (u32 i = 0; i < characters; ++i) {
      auto c = std::make_unique<Character>();
      c->dispatcher = KR::DispatcherBasic::create();
      c->net = KR::Network::create(def(), c->dispatcher, &m_temp, &c->persistent, nullptr);
      if (!c->net) std::abort();
      for (u16 k = 0; k < 2 * kStates; ++k)
        KR::AttribDataSourceAnim::setAnimation(
            KR::nodeAnimSyncEventsGetSource(def()->getNodeDef(KR::NodeID(kFirstClip + k)), c->net),
            m_clips[k % 2]->data());
      m_characters.push_back(std::move(c));
    }
  }
  ~Crowd() {
    for (auto& c : m_characters) {
      KR::Network::releaseAndFree(c->net);
      c->dispatcher->destroy();
    }
    KR::NetworkMemoryCache::instance().evict(def());
    KR::Manager& m = KR::Manager::getInstance();
    m.unregisterObject(ak::kDefaultRigToAnimMapID);
    m.unregisterObject(kRigObjectID);
  }

  // One frame of every character: the state parameter moves on every 30 frames, the weight
  // sweeps 0..1 over each state's 30 frames.
  void frame() {
    const u32 inState = m_frame % kFramesPerState;
    const f32 state = f32((m_frame / kFramesPerState) % kStates);
    const f32 weight = f32(inState) / f32(kFramesPerState - 1);
    ++m_frame;
    for (auto& c : m_characters) {
      setControl(*c, kStateCP, state);
      setControl(*c, kWeightCP, weight);
      m_temp.reset();
      c->net->startUpdate(kStep);
      while (c->net->executeTasks(nullptr) != 0) {
      }
    }
  }

  // One cycle through the four states and the four transitions (the last one back to the first
  // state), checked on the first character: each Blend2 state and each transition is active in
  // its turn, and every frame makes a pose of the rig's joints.
  bool warmUpCycle(u32 joints) {
    bool seen[kStates * 2] = {};
    bool posed = true;
    for (u32 f = 0; f < (kStates + 1) * kFramesPerState; ++f) {
      frame();
      KR::Network* net = m_characters.front()->net;
      for (u16 i = 0; i < kStates; ++i) {
        seen[i] = seen[i] || net->isNodeActive(KR::NodeID(kFirstBlend + i));
        seen[kStates + i] = seen[kStates + i] || net->isNodeActive(KR::NodeID(kFirstTransit + i));
      }
      const KR::TransformBuffer* pose = net->getCurrentTransformBuffer();
      posed = posed && pose && pose->getNumChannels() >= joints;
    }
    bool all = posed;
    for (bool s : seen) all = all && s;
    return all;
  }

  KNP::FastHeapAllocator& temp() { return m_temp; }

 private:
  // As the game's SetFloatControlParam does: the value goes into the node's output pin.
  static void setControl(Character& c, KR::NodeID node, f32 value) {
    KR::OutputCPSlot& slot = c.net->getNodeBin(node)->m_outputCPs[0];
    static_cast<KR::AttribDataFloat*>(slot.m_attribDataHandle.m_attribData)->m_value = value;
  }
  KR::NetworkDef* def() const { return reinterpret_cast<KR::NetworkDef*>(m_def->data()); }
  std::vector<u8> m_heap;
  u32 m_frame = 0;
  KNP::FastHeapAllocator m_temp;
  std::unique_ptr<ak::AlignedBlob> m_rig, m_map, m_def;
  std::vector<std::unique_ptr<ak::AlignedBlob>> m_clips;
  std::vector<std::unique_ptr<Character>> m_characters;
};

// us_per_character of each run, by character count and joint count, for the fixed-cost fit.
std::map<u32, std::map<u32, f64>> g_results;

void StateMachine(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  const u32 characters = u32(state.range(1));
  Crowd crowd(joints, characters);
  if (!crowd.warmUpCycle(joints)) {
    state.SkipWithError("the state machine did not pass through every state and transition");
    return;
  }
  // The calls are counted around the frames alone, so what the benchmark library itself
  // allocates between iterations stays out.
  u64 frames = 0;
  testsupport::HeapCalls calls;
  Clock::duration spent{};
  for (auto _ : state) {
    const testsupport::HeapCalls before = testsupport::HeapCalls::now();
    const Clock::time_point start = Clock::now();
    crowd.frame();
    spent += Clock::now() - start;
    calls += testsupport::HeapCalls::now() - before;
    ++frames;
  }
  const f64 ns = f64(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
  const f64 perCharacter = frames ? ns / f64(frames) / f64(characters) : 0;
  state.counters["us_per_character"] = perCharacter / 1000.0;
  state.counters["ns_per_joint"] = perCharacter / f64(joints);
  state.counters["heap_calls_per_frame"] = frames ? f64(calls.runtime) / f64(frames) : 0;
  state.counters["new_calls_per_frame"] = frames ? f64(calls.news) / f64(frames) : 0;
  state.counters["temp_peak_bytes"] = f64(crowd.temp().peakUsed());
  g_results[characters][joints] = perCharacter / 1000.0;
}

// Least-squares line of us per character over the joint counts: the intercept is what a
// character costs whatever its rig, the slope what each joint adds.
void printFixedCosts() {
  for (const auto& [characters, byJoints] : g_results) {
    if (byJoints.size() < 2) continue;
    f64 n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [joints, us] : byJoints) {
      n += 1;
      sx += joints;
      sy += us;
      sxx += f64(joints) * joints;
      sxy += joints * us;
    }
    const f64 slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const f64 intercept = (sy - slope * sx) / n;
    std::printf("%u character(s): fixed cost %.2f us per character (goal: under 10 us), %.1f ns per joint\n",
                characters, intercept, slope * 1000.0);
  }
}

}  // namespace

BENCHMARK(StateMachine)
    ->ArgNames({"joints", "characters"})
    ->ArgsProduct({{16, 32, 64, 128}, {1, 8, 64}})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printFixedCosts();
  return 0;
}
