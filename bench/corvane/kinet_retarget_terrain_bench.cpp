// Retargeting and character scaling per joint on the 67- and 200-joint character rigs, beside
// TransformBuffer::accumulateToWorld on the same rig measured in the same run: the retarget
// solve with simple entries, with chains (every three joints of a parent run) and with every
// target joint limited; the scale-character task. Each reports ns per joint and its ratio to
// the local-to-model pass against its goal. The solve's temporary memory is a fast heap reset
// every frame, as the tasks get it.
//
// Uneven terrain per character-frame for 1 to 256 characters walking on the 67-joint rig: the
// basic node's three tasks (82, 83, 84) and the predictive node's (86, 87, 88), each character
// with its own records and its own network for the character controller and properties. The
// timed frames probe through a controller that answers every ray at once, so the row's ratio to
// the 67-joint local-to-model pass (goals 3 and 4) leaves the ground query out; the ground-query
// stand-in's own cost per ray is measured apart over the same walk. Rays per character-frame and
// heap calls per steady frame (goal 0) are counted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/corvane/kinet_bench_runtime.h"
#include "bench/goal.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krTask.h"
#include "kinet/solvers/krRetarget.h"
#include "kinet/solvers/krRetargetTasks.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/network/retarget_builder.h"
#include "bench/corvane/kinet_terrain_bench.h"
#include "tests/support/counting_new.h"

namespace {

namespace ak = assetkit::network;

struct Buffer {
  KR::TransformBuffer* b;
  explicit Buffer(u32 n) {
    b = KR::TransformBuffer::create(&KNP::HeapAllocator::instance(), KR::TransformBuffer::getMemoryRequirements(n), n);
    for (u32 i = 0; i < n; ++i) b->getUsedFlags()->setBit(i);
    b->calculateFullFlag();
  }
  ~Buffer() { KNP::HeapAllocator::instance().memFree(b); }
};

struct RigSetup {
  std::unique_ptr<ak::AlignedBlob> blob;
  const KR::AnimRigDef* rig = nullptr;
  explicit RigSetup(u32 joints) {
    kinetbench::startCountedRuntime();
    blob = std::make_unique<ak::AlignedBlob>(ak::Rig(ak::CharacterRig(joints)));
    KR::AnimRigDef::locateAsset(blob->data(), blob->size());
    rig = reinterpret_cast<const KR::AnimRigDef*>(blob->data());
  }
};

void randomPose(KR::TransformBuffer* b, u32 n, std::mt19937& rng) {
  std::uniform_real_distribution<f32> u(-1, 1);
  for (u32 i = 0; i < n; ++i) {
    f32 x = u(rng), y = u(rng), z = u(rng), w = u(rng) + 2.0f;
    const f32 l = std::sqrt(x * x + y * y + z * z + w * w);
    *b->getPosQuatChannelPos(i) = {u(rng), u(rng), u(rng), 0};
    *b->getPosQuatChannelQuat(i) = {x / l, y / l, z / l, w / l};
  }
}

// ns per joint of accumulateToWorld on this rig, timed here so both sides share one run.
f64 localToModelPerJoint(const RigSetup& s, u32 joints) {
  Buffer local(joints), world(joints);
  std::mt19937 rng(3);
  randomPose(local.b, joints, rng);
  constexpr int kRounds = 4000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    KR::TransformBuffer::accumulateToWorld(world.b, local.b, s.rig, {0, 0, 0, 0}, {0, 0, 0, 1});
    benchmark::DoNotOptimize(world.b->isFull());
  }
  const f64 ns = std::chrono::duration<f64, std::nano>(std::chrono::steady_clock::now() - t0).count();
  return ns / kRounds / joints;
}

// ns per joint of the measured loop, the local-to-model pass beside it and their ratio.
void report(benchmark::State& state, u32 joints, f64 loopNs, f64 baseline, f64 goal) {
  const f64 perJoint = state.iterations() ? loopNs / f64(state.iterations()) / joints : 0;
  state.counters["ns_per_joint"] = perJoint;
  state.counters["local_to_model_ns"] = baseline;
  state.counters["ratio"] = baseline > 0 ? perJoint / baseline : 0;
  char label[64];
  std::snprintf(label, sizeof(label), "goal ratio <= %.0f", goal);
  state.SetLabel(label);
}

using Clock = std::chrono::steady_clock;
f64 nsSince(Clock::time_point t0) { return std::chrono::duration<f64, std::nano>(Clock::now() - t0).count(); }

enum class Kind { Simple, Chained, Limited };

ak::RetargetMappingDesc mappingFor(const RigSetup& s, Kind kind, f32 scale, bool target) {
  const u32 n = s.rig->getNumBones();
  ak::RetargetMappingDesc d;
  d.rigScale = scale;
  d.joints.resize(n);
  // Chains: a joint whose parent is the previous joint joins its parent's entry, up to three.
  std::vector<u32> run(n, 0);
  i32 next = 0;
  for (u32 j = 0; j < n; ++j) {
    const u32 p = s.rig->getParentBoneIndex(j);
    ak::RetargetJointDesc& r = d.joints[j];
    if (kind == Kind::Chained && p < n && p == j - 1 && run[p] < 2) {
      run[j] = run[p] + 1;
      r.retargetIndex = d.joints[p].retargetIndex;
    } else {
      r.retargetIndex = next++;
    }
    r.frameRotation = {0, 0, 0.1f, 0.995f};
    r.framePosition = {0.01f, 0, 0, 0};
    if (kind == Kind::Chained) r.chainCurvature = target ? 0.3f : 0.0f;  // unequal: chain lanes
    if (kind == Kind::Limited && target) {
      r.hasLimit = true;
      r.twistLow = -0.2f, r.twistHigh = 0.2f, r.swing1 = 0.3f, r.swing2 = 0.25f;
    }
  }
  return d;
}

template <Kind K>
void BM_Retarget(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  RigSetup rig(joints);
  const ak::RetargetMappingDesc sd = mappingFor(rig, K, 1.0f, false), td = mappingFor(rig, K, 1.2f, true);
  ak::AlignedBlob sm(ak::RigRetargetMapping(sd).bytes), tm(ak::RigRetargetMapping(td).bytes);
  auto* smap = reinterpret_cast<KR::AttribDataRigRetargetMapping*>(sm.data());
  auto* tmap = reinterpret_cast<KR::AttribDataRigRetargetMapping*>(tm.data());
  KR::AttribDataRigRetargetMapping::locate(smap);
  KR::AttribDataRigRetargetMapping::locate(tmap);
  ak::AlignedBlob stats(ak::RetargetStorageStats(ak::RetargetStatsCovering(joints, joints)).bytes);
  const KR::AttribDataHandle h = KR::AttribDataRetargetState::create(
      &KNP::HeapAllocator::instance(), reinterpret_cast<const KR::AttribDataRetargetStorageStats*>(stats.data()), 1);
  KR::RetargetSolver& solver = *static_cast<KR::AttribDataRetargetState*>(h.m_attribData)->m_solver;
  const KR::RetargetHierarchy hier{joints, rig.rig->getParentBoneIndices()};
  if (KR::Retarget::prepare(solver, *smap, joints, hier, *tmap, joints, hier) != KR::Retarget::PrepareResult::kOk) {
    state.SkipWithError("preparation refused");
    KNP::HeapAllocator::instance().memFree(h.m_attribData);
    return;
  }
  Buffer source(joints), out(joints);
  std::mt19937 rng(5);
  randomPose(source.b, joints, rng);
  randomPose(out.b, joints, rng);
  std::vector<u8> heap(1 << 20);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    temp.reset();
    KR::Retarget::retarget(solver, *source.b, *out.b, &temp);
    benchmark::DoNotOptimize(out.b->isFull());
  }
  const f64 loopNs = nsSince(t0);
  report(state, joints, loopNs, localToModelPerJoint(rig, joints), 2);
  KNP::HeapAllocator::instance().memFree(h.m_attribData);
}

// The scale-character task through its parameters, its output re-created every frame.
void BM_ScaleCharacter(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  RigSetup rig(joints);
  const KR::AttribDataHandle input = KR::AttribDataTransformBuffer::create(&KNP::HeapAllocator::instance(), joints);
  const KR::AttribDataHandle scales =
      KR::AttribDataScaleCharacterState::create(&KNP::HeapAllocator::instance(), joints, 1);
  std::mt19937 rng(2);
  randomPose(static_cast<KR::AttribDataTransformBuffer*>(input.m_attribData)->m_transformBuffer, joints, rng);
  for (u32 i = 0; i < joints; ++i)
    static_cast<KR::AttribDataScaleCharacterState*>(scales.m_attribData)->m_jointScale[i] = 1.0f + 0.01f * f32(i);
  const u64 outSize = KR::AttribDataTransformBuffer::getMemoryRequirements(joints).size;
  std::vector<u8> outMemory(outSize + 16);
  auto* outBlock = reinterpret_cast<KR::AttribData*>((reinterpret_cast<uintptr_t>(outMemory.data()) + 15) & ~uintptr_t(15));
  KR::TaskParameter params[3] = {};
  params[0].m_taskParamFlags = KR::TPARAM_FLAG_INPUT;
  params[0].m_attribDataHandle = input;
  params[2].m_taskParamFlags = KR::TPARAM_FLAG_INPUT;
  params[2].m_attribDataHandle = scales;
  KR::TaskParameters p{params, 3, nullptr, nullptr};
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    outBlock->setRefCountAndType(0, KR::ATTRIB_TYPE_TRANSFORM_BUFFER);
    outBlock->m_unused = KR::kAttribNotCreatedMark;
    params[1].m_taskParamFlags = KR::TPARAM_FLAG_OUTPUT | KR::TPARAM_FLAG_NEEDS_CREATE;
    params[1].m_attribType = KR::ATTRIB_TYPE_TRANSFORM_BUFFER;
    params[1].m_attribDataHandle = {outBlock, outSize, 16, 0};
    KR::TaskScaleCharacterTransforms(&p);
    benchmark::DoNotOptimize(outBlock->m_unused);
  }
  const f64 loopNs = nsSince(t0);
  report(state, joints, loopNs, localToModelPerJoint(rig, joints), 1);
  KNP::HeapAllocator::instance().memFree(input.m_attribData);
  KNP::HeapAllocator::instance().memFree(scales.m_attribData);
}

#define KINET_JOINTS ->Arg(67)->Arg(200)
BENCHMARK_TEMPLATE(BM_Retarget, Kind::Simple)->Name("retarget/simple") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Retarget, Kind::Chained)->Name("retarget/chained") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Retarget, Kind::Limited)->Name("retarget/limited") KINET_JOINTS;
BENCHMARK(BM_ScaleCharacter)->Name("scale_character") KINET_JOINTS;

// --- uneven terrain per character-frame ---

template <bool Predictive>
void BM_Terrain(benchmark::State& state) {
  const u32 characters = u32(state.range(0));
  constexpr u32 kJoints = 67;
  RigSetup baseline(kJoints);
  const f64 localToModel = localToModelPerJoint(baseline, kJoints) * kJoints;
  kinetbench::TerrainCrowd crowd(characters, Predictive);
  for (int i = 0; i < 30; ++i) crowd.frame();  // past the first step events: predictions hold
  u64 frames = 0;
  testsupport::HeapCalls calls;
  Clock::duration spent{};
  const u64 raysBefore = crowd.rays();
  for (auto _ : state) {
    const testsupport::HeapCalls before = testsupport::HeapCalls::now();
    const Clock::time_point t0 = Clock::now();
    crowd.frame();
    spent += Clock::now() - t0;
    calls += testsupport::HeapCalls::now() - before;
    ++frames;
  }
  const f64 perCharacter = frames ? f64(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) /
                                        f64(frames) / f64(characters)
                                  : 0;
  const f64 rays = frames ? f64(crowd.rays() - raysBefore) / f64(frames) / f64(characters) : 0;
  state.counters["ns_per_character"] = perCharacter;
  state.counters["local_to_model_ns"] = localToModel;
  state.counters["ratio"] = localToModel > 0 ? perCharacter / localToModel : 0;
  state.counters["rays_per_character_frame"] = rays;
  state.counters["standin_ns_per_ray"] = crowd.standInNsPerRay(characters < 128 ? 1024 / characters : 8);
  state.counters["heap_calls_per_frame"] = frames ? f64(calls.runtime) / f64(frames) : 0;
  state.counters["new_calls_per_frame"] = frames ? f64(calls.news) / f64(frames) : 0;
  const bench::Goal goal{"x local-to-model", false, Predictive ? 4.0 : 3.0, 0, nullptr};
  bench::LabelGoal(state, calls.runtime || calls.news ? "heap calls in steady frames" : "", goal,
                   state.counters["ratio"]);
}
BENCHMARK_TEMPLATE(BM_Terrain, false)->Name("terrain/basic")->ArgName("characters")->Arg(1)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Terrain, true)
    ->Name("terrain/predictive")
    ->ArgName("characters")
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256);

}  // namespace

BENCHMARK_MAIN();
