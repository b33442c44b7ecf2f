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
#include "bench/corvane/kinet_crowd.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;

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

class Crowd : public kinetbench::CrowdBase {
 public:
  Crowd(u32 joints, u32 characters)
      : CrowdBase(joints, characters, kRigObjectID, {2, 31, 3, false}, graph, kFirstClip, 2 * kStates) {}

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
      update(*c, kStep);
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
  const f64 perCharacter = kinetbench::measureFrames(state, characters, joints, [&] { crowd.frame(); });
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
