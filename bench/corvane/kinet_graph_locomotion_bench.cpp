// The locomotion graph of the node library driving crowds of characters, on one thread.
//   Locomotion/J/C: C characters, one after another, each a network whose root is a state
//     machine of four states; each state is a scatter blend 2D node over nine playback nodes on
//     a 3 x 3 (speed, direction) grid of clips the asset kit wrote (asa; seeded test clips,
//     some channels constant, the others curves), sampled for real on a rig of J joints. Speed
//     and direction come from control parameters through critically damped smoothers and circle
//     the grid (partly outside it, so the projection runs too); a third control parameter names
//     the state, moving on every 30 frames, so each state hands over to the next by a 0.3 s
//     transition.
//   Reference/sample_asa_forward/J and Reference/blend2_full/J: the sampling and blend kernels
//     the graph's tasks run, measured as the sampling benchmark measures them.
// Counters: us_per_character (one character's frame), ns_per_joint, heap_calls_per_frame through
// the runtime's memory callbacks and new_calls_per_frame through operator new, after a warm-up of
// one full cycle through the four states (goal: 0), samples_per_frame and blends_per_frame (the
// kernels one character's frame runs, counted from its task queue), temp_peak_bytes.
// After the runs: per character count, the least-squares line of us_per_character over the
// joint counts. Its intercept is the fixed cost (goal: under 15 us per character); its slope is
// compared with the slope the kernels it runs give (samples x sample + blends x blend, their
// per-joint slopes from the reference runs; goal: within 1.25x), and at each rig the frame's
// time per joint with the kernels' time per joint alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krTaskQueue.h"
#include "kinet/krTransformBuffer.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"
#include "bench/corvane/kinet_bench_runtime.h"
#include "bench/corvane/kinet_crowd.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
using Clock = std::chrono::steady_clock;

constexpr u32 kStates = 4;
constexpr u32 kClips = 9;
constexpr u32 kFramesPerState = 30;
constexpr u32 kClipFrames = 241;
constexpr f32 kStep = 1.0f / 30;
constexpr u64 kRigObjectID = 0x7110;
constexpr f32 kSpeeds[3] = {0.0f, 1.5f, 3.0f};
constexpr f32 kDirections[3] = {-1.0f, 0.0f, 1.0f};

// Node IDs: the network, the state machine, the four scatter states, their 36 playback nodes,
// the four transitions (state i to state i + 1, wrapping), three control parameters and the two
// smoothers.
constexpr u16 kNetwork = 0, kStateMachine = 1, kFirstScatter = 2, kFirstClip = kFirstScatter + kStates,
              kFirstTransit = kFirstClip + kClips * kStates, kStateCP = kFirstTransit + kStates,
              kSpeedCP = kStateCP + 1, kDirectionCP = kSpeedCP + 1, kSpeedSmooth = kDirectionCP + 1,
              kDirectionSmooth = kSpeedSmooth + 1, kNumNodes = kDirectionSmooth + 1;

// Task IDs of the core task list whose kernels the graph runs.
constexpr u32 kTaskSampleASA = 2, kTaskBlend2 = 27, kTaskTriangleBlend = 38;

ak::NetworkDesc graph() {
  std::vector<ak::GraphNode> g(kNumNodes);
  g[kNetwork] = ak::NetworkRootNode(kStateMachine, u32(kRigObjectID));
  ak::AddCyclingStateMachine(g, {.node = kStateMachine, .parent = kNetwork, .states = kStates, .firstState = kFirstScatter,
                                 .firstTransit = kFirstTransit, .stateCP = kStateCP});

  // State i is scatter i over nine playback nodes, fed by the two smoothers.
  ak::ScatterBlend2DDesc sd = ak::ScatterBlend2DGrid({kSpeeds[0], kSpeeds[1], kSpeeds[2]},
                                                     {kDirections[0], kDirections[1], kDirections[2]});
  const ak::AttribDesc scatterDef = ak::ScatterBlend2D(sd);
  for (u16 i = 0; i < kStates; ++i) {
    ak::GraphNode& s = g[kFirstScatter + i];
    s.node.typeID = 300;
    s.node.parent = kStateMachine;
    for (u16 k = 0; k < kClips; ++k) s.node.children.push_back(u16(kFirstClip + kClips * i + k));
    s.node.cpConnections = {{kSpeedSmooth, 0}, {kDirectionSmooth, 0}};
    s.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, scatterDef}};
    s.updateConnections = "nodeScatterBlend2DUpdateConnections";
    s.deleteInstance = "nodeShareDeleteInstanceWithChildren";
    s.queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeScatterBlend2DQueueBlendTransformBuffsInterpAttInterpPos"}};
    for (u16 k = 0; k < kClips; ++k) g[kFirstClip + kClips * i + k] = ak::AsaPlaybackNode(u16(kFirstScatter + i), 40 + k);
  }
  g[kStateCP] = ak::DirectFloatControlParamNode(kNetwork);
  g[kSpeedCP] = ak::DirectFloatControlParamNode(kNetwork);
  g[kDirectionCP] = ak::DirectFloatControlParamNode(kNetwork);
  g[kSpeedSmooth] = ak::SmoothDampFloatNode(kNetwork, kSpeedCP, 0.2f);
  g[kDirectionSmooth] = ak::SmoothDampFloatNode(kNetwork, kDirectionCP, 0.2f);

  ak::NetworkDesc d;
  std::string missing;
  if (!ak::buildGraph(d, g, kinetbench::resolveRegistered, &missing)) {
    std::fprintf(stderr, "no function named %s\n", missing.c_str());
    std::abort();
  }
  ak::UseUpdateTables(d, kStateMachine, {kStateCP, kSpeedCP, kDirectionCP}, {kSpeedSmooth, kDirectionSmooth});
  return d;
}

// What one character's frame runs, summed over a counted stretch of frames.
struct KernelCount {
  u64 frames = 0, samples = 0, blends = 0;
};

class Crowd : public kinetbench::CrowdBase {
 public:
  Crowd(u32 joints, u32 characters)
      : CrowdBase(joints, characters, kRigObjectID, {kClips, kClipFrames, 11, true}, graph, kFirstClip,
                  kClips * kStates) {}

  // One frame of every character: the state parameter moves on every 30 frames; speed and
  // direction circle the grid's middle, reaching past its fast and its slow side. The first
  // character's task queue is counted when asked.
  void frame(KernelCount* count = nullptr) {
    const f32 state = f32((m_frame / kFramesPerState) % kStates);
    const f32 angle = 6.2831853f * f32(m_frame % 90) / 90.0f;
    const f32 speed = 1.5f + 1.9f * std::cos(angle), direction = 0.8f * std::sin(angle);
    ++m_frame;
    for (auto& c : m_characters) {
      setControl(*c, kStateCP, state);
      setControl(*c, kSpeedCP, speed);
      setControl(*c, kDirectionCP, direction);
      update(*c, kStep, [&](KR::Network& net) {
        if (!count || c != m_characters.front()) return;
        const KR::TaskQueue* q = net.getTaskQueue();
        for (u32 i = 0; i < q->count(); ++i) {
          const u32 task = q->tasks()[i]->m_taskID;
          count->samples += task == kTaskSampleASA;
          count->blends += task == kTaskBlend2 ? 1 : task == kTaskTriangleBlend ? 2 : 0;
        }
        ++count->frames;
      });
    }
  }

  // One cycle through the four states and the four transitions (the last one back to the first
  // state), checked on the first character: each scatter state and each transition is active in
  // its turn, the triangle blend runs, and every frame makes a pose of the rig's joints. The
  // cycle's kernels are counted.
  bool warmUpCycle(u32 joints, KernelCount& count) {
    bool seen[kStates * 2] = {};
    bool posed = true;
    u64 triangles = 0;
    for (u32 f = 0; f < (kStates + 1) * kFramesPerState; ++f) {
      const u64 blendsBefore = count.blends;
      frame(&count);
      triangles += count.blends - blendsBefore >= 2;
      KR::Network* net = m_characters.front()->net;
      for (u16 i = 0; i < kStates; ++i) {
        seen[i] = seen[i] || net->isNodeActive(KR::NodeID(kFirstScatter + i));
        seen[kStates + i] = seen[kStates + i] || net->isNodeActive(KR::NodeID(kFirstTransit + i));
      }
      const KR::TransformBuffer* pose = net->getCurrentTransformBuffer();
      posed = posed && pose && pose->getNumChannels() >= joints;
    }
    bool all = posed && triangles > 0;
    for (bool s : seen) all = all && s;
    return all;
  }

};

// Figures of the runs, for the fits after them: us per character by character count and joint
// count, kernels per frame, and the reference kernels' ns per call by joint count. Of repeated
// runs of one case the lowest figure is kept: on a shared machine the others carry its load.
std::map<u32, std::map<u32, f64>> g_results;
KernelCount g_kernels;
std::map<u32, f64> g_sampleNs, g_blendNs;

void keepLowest(std::map<u32, f64>& figures, u32 key, f64 value) {
  auto it = figures.find(key);
  if (it == figures.end() || value < it->second) figures[key] = value;
}

void Locomotion(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  const u32 characters = u32(state.range(1));
  Crowd crowd(joints, characters);
  KernelCount count;
  if (!crowd.warmUpCycle(joints, count)) {
    state.SkipWithError("the locomotion graph did not pass through every state, transition and triangle");
    return;
  }
  const f64 perCharacter = kinetbench::measureFrames(state, characters, joints, [&] { crowd.frame(); });
  state.counters["samples_per_frame"] = f64(count.samples) / f64(count.frames);
  state.counters["blends_per_frame"] = f64(count.blends) / f64(count.frames);
  state.counters["temp_peak_bytes"] = f64(crowd.temp().peakUsed());
  keepLowest(g_results[characters], joints, perCharacter / 1000.0);
  g_kernels = count;
}

// The reference kernels, as the sampling benchmark runs them: a clip of 241 frames at 30 Hz
// sampled forward a 60th of a second at a time, and a two-layer blend on its full path.
struct Reference {
  std::unique_ptr<ak::AlignedBlob> clip, map;
  const KR::AnimSourceBase* source = nullptr;
  const KR::RigToAnimMap* rigMap = nullptr;
  explicit Reference(u32 joints) {
    kinetbench::startCountedRuntime();
    const an::ClipDesc desc = an::MakeTestClip(joints - 1, kClipFrames, 30.0f, 5, true);
    clip = std::make_unique<ak::AlignedBlob>(an::EncodeASA(desc).bytes);
    map = std::make_unique<ak::AlignedBlob>(an::RigToAnimMap(an::IdentityMapDesc(joints)));
    KR::validateAnimSource(KR::ANIM_FORMAT_ASA, clip->data(), clip->size());
    KR::locateAnimSource(KR::ANIM_FORMAT_ASA, clip->data());
    source = reinterpret_cast<const KR::AnimSourceBase*>(clip->data());
    rigMap = reinterpret_cast<const KR::RigToAnimMap*>(map->data());
  }
};

struct Buffer {
  KR::TransformBuffer* b;
  explicit Buffer(u32 n) {
    b = KR::TransformBuffer::create(&KNP::HeapAllocator::instance(), KR::TransformBuffer::getMemoryRequirements(n), n);
  }
  ~Buffer() { KNP::HeapAllocator::instance().memFree(b); }
};

void perJoint(benchmark::State& state, u32 joints, std::map<u32, f64>& into, Clock::duration spent, u64 calls) {
  state.counters["per_joint"] = benchmark::Counter(f64(joints), benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
  if (calls) keepLowest(into, joints, f64(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) / f64(calls));
}

void ReferenceSample(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  Reference r(joints);
  Buffer out(joints);
  std::vector<u8> heap(1 << 14);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  const f32 duration = f32(kClipFrames - 1) / 30.0f;
  const KR::AnimSampleTransformsFn sample = r.source->m_functionTable->sampleTransforms;
  f32 t = 0;
  u64 calls = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    t += 1.0f / 60;
    if (t > duration) t -= duration;
    temp.reset();
    benchmark::DoNotOptimize(sample(r.source, t, nullptr, r.rigMap, 0, nullptr, out.b, &temp));
    ++calls;
  }
  perJoint(state, joints, g_sampleNs, Clock::now() - start, calls);
}

void ReferenceBlend(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  Reference r(joints);
  Buffer a(joints), b(joints), out(joints);
  r.source->m_functionTable->sampleTransforms(r.source, 0.4f, nullptr, r.rigMap, 0, nullptr, a.b, nullptr);
  r.source->m_functionTable->sampleTransforms(r.source, 2.9f, nullptr, r.rigMap, 0, nullptr, b.b, nullptr);
  u64 calls = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    KR::blendTransformBuffsInterpAttInterpPos(out.b, a.b, b.b, 0.35f);
    benchmark::DoNotOptimize(out.b->isFull());
    ++calls;
  }
  perJoint(state, joints, g_blendNs, Clock::now() - start, calls);
}

// Least-squares line of y over x: {intercept, slope}.
std::pair<f64, f64> fit(const std::map<u32, f64>& points) {
  f64 n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    n += 1;
    sx += x;
    sy += y;
    sxx += f64(x) * x;
    sxy += x * y;
  }
  const f64 slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return {(sy - slope * sx) / n, slope};
}

void printFits() {
  if (g_sampleNs.size() < 2 || g_blendNs.size() < 2 || !g_kernels.frames) return;
  const f64 samples = f64(g_kernels.samples) / f64(g_kernels.frames);
  const f64 blends = f64(g_kernels.blends) / f64(g_kernels.frames);
  const f64 sampleSlope = fit(g_sampleNs).second, blendSlope = fit(g_blendNs).second;
  const f64 kernelSlope = samples * sampleSlope + blends * blendSlope;
  std::printf("kernels per character frame: %.2f samples at %.2f ns per joint, %.2f blends at %.2f ns per joint:"
              " %.1f ns per joint\n",
              samples, sampleSlope, blends, blendSlope, kernelSlope);
  for (const auto& [characters, byJoints] : g_results) {
    if (byJoints.size() < 2) continue;
    const auto [intercept, slope] = fit(byJoints);
    std::printf("%u character(s): fixed cost %.2f us per character (goal: under 15 us), %.1f ns per joint,"
                " %.2fx the kernels' (goal: within 1.25x)\n",
                characters, intercept, slope * 1000.0, slope * 1000.0 / kernelSlope);
    // At each rig, the whole frame per joint against the kernels' time per joint alone.
    for (const auto& [joints, us] : byJoints) {
      if (!g_sampleNs.count(joints) || !g_blendNs.count(joints)) continue;
      const f64 kernels = samples * g_sampleNs[joints] + blends * g_blendNs[joints];
      std::printf("  %u joints: %.1f ns per joint, the kernels alone %.1f: %.2fx\n", joints, us * 1000.0 / joints,
                  kernels / joints, us * 1000.0 / kernels);
    }
  }
}

}  // namespace

BENCHMARK(Locomotion)
    ->ArgNames({"joints", "characters"})
    ->ArgsProduct({{16, 67, 128, 200}, {1, 16}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenceSample)->Name("Reference/sample_asa_forward")->ArgName("joints")->Arg(16)->Arg(67)->Arg(128)->Arg(200);
BENCHMARK(ReferenceBlend)->Name("Reference/blend2_full")->ArgName("joints")->Arg(16)->Arg(67)->Arg(128)->Arg(200);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printFits();
  return 0;
}
