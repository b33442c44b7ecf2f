// The baked-clip animator: clip decoding forward (a frame step at a time) and at random times,
// per channel at 20 to 150 channels, through the batch decode the clip layers use (on AVX2
// where it runs, and on four lanes); the six-layer gather and blend per bone at 67 and 200 bones,
// from pose buffers and from clips; the per-skeleton cost of building the frame's job graph
// against four empty jobs and their edges; and, in the same run, the landed asa sampler's
// forward figure. The peer figures are an open-source animation library measured on this
// machine (67 joints): forward sampling 9.5 ns/joint, two-layer blend 2.4 ns/joint.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "character/skeleton_update_jobs.h"
#include "character/text_bone_map.h"
#include "core/jobs/job_system.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/avatar_animation_actor.h"
#include "export/src/avatar_animation_data.h"
#include "export/src/avatar_clip_sampler.h"
#include "export/src/network_update_jobs.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krRegistry.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/krTransformBuffer.h"
#include "platform/os/thread.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/support/counting_new.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/avatar/avatar_clip_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

using namespace corvane;
namespace av = assetkit::avatar;

constexpr u32 kFrames = 241;
constexpr f32 kRate = 30;

// Goals and the peers' figures, printed beside the project's own.
constexpr f64 kDecodeGoal = 5.1, kSeekGoal = 15.0, kBlendGoal = 7.5, kPeerForward = 9.5, kPeerBlend = 2.4;

void Verdict(benchmark::State& state, const std::string& text) { state.SetLabel(text); }

std::string GoalText(f64 measured, f64 goal, const char* unit, const std::string& peer) {
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "goal <= %.1f %s, %s: %s", goal, unit, peer.c_str(), measured <= goal ? "met" : "missed");
  return buffer;
}

struct ClipSetup {
  std::vector<u8> copy;
  AvatarClipSampler sampler;
};

ClipSetup& ClipFor(u32 channels, bool mixed, bool fourLanes = false) {
  static std::vector<std::pair<u64, std::unique_ptr<ClipSetup>>> cache;
  const u64 key = u64(channels) << 2 | u64(mixed) << 1 | u64(fourLanes);
  for (auto& e : cache)
    if (e.first == key) return *e.second;
  av::ClipLayout layout;
  layout.sectionRangeFlags = 7;
  layout.sectionFrames = {60, 60, 60, 61};
  if (mixed) layout.positionFormat = 1;
  auto s = std::make_unique<ClipSetup>();
  s->copy = av::WriteAvatarClip(av::SmoothChannels(channels, kFrames, 17, true), kFrames, layout).bytes;
  s->copy.resize(s->copy.size() + kAvatarClipTailBytes, 0);
  s->sampler.fourLanesOnly = fourLanes;
  s->sampler.Bind(s->copy.data());
  cache.emplace_back(key, std::move(s));
  return *cache.back().second;
}

// Decodes every channel at the sampler's time, as the clip layers do (the batch decode, which
// writes every channel's rotation, position and scale into the sampler's outputs; reading them
// is the layers' work, measured in the gather-and-blend rows). Returns one output so that the
// work is kept.
f32 DecodeAll(AvatarClipSampler& s, u32 channels) {
  s.DecodeChannels();
  benchmark::ClobberMemory();
  return s.Decoded(kAvatarRotation, 3)[channels - 1];
}

void PerUnit(benchmark::State& state, f64 units, const char* name) {
  state.counters[name] = benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Forward or seek, variable or mixed; FourLanes: the four-lane passes that processors without
// AVX2 run, forced where AVX2 runs.
template <bool Mixed, bool Seek, bool FourLanes = false>
void BM_Decode(benchmark::State& state) {
  const u32 channels = u32(state.range(0));
  ClipSetup& c = ClipFor(channels, Mixed, FourLanes);
  const f32 duration = f32(kFrames - 1) / kRate;
  std::vector<f32> times(1024);
  std::mt19937 rng(5);
  std::uniform_real_distribution<f32> u(0, duration);
  for (f32& t : times) t = u(rng);
  f32 t = 0;
  size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (Seek) {
      t = times[i++ & 1023];
    } else {
      t += 1.0f / 60;
      if (t > duration) t -= duration;
    }
    c.sampler.SetTime(t, 0);
    benchmark::DoNotOptimize(DecodeAll(c.sampler, channels));
  }
  const f64 ns = std::chrono::duration<f64, std::nano>(std::chrono::steady_clock::now() - start).count() /
                 f64(std::max<benchmark::IterationCount>(1, state.iterations())) / channels;
  PerUnit(state, channels, "per_channel");
  Verdict(state, GoalText(ns, Seek ? kSeekGoal : kDecodeGoal, "ns/channel",
                          Seek ? std::string("peer seek n/a") : "peer forward 9.5 ns/joint"));
}

// Forward decoding's growth with the channel count: ns per channel at 20 and at 150 channels,
// the slope between them and their ratio (goal <= 1.2).
void BM_DecodeScaling(benchmark::State& state) {
  ClipSetup& small = ClipFor(20, false);
  ClipSetup& large = ClipFor(150, false);
  auto nsPerChannel = [](ClipSetup& c, u32 channels) {
    constexpr int kRounds = 2000;
    f32 t = 0, sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      t += 1.0f / 60;
      if (t > 7.9f) t = 0;
      c.sampler.SetTime(t, 0);
      sink += DecodeAll(c.sampler, channels);
    }
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<f64, std::nano>(std::chrono::steady_clock::now() - start).count() / kRounds / channels;
  };
  f64 a = 0, b = 0;
  for (auto _ : state) {
    a = nsPerChannel(small, 20);
    b = nsPerChannel(large, 150);
  }
  state.counters["ns_per_channel_20"] = a;
  state.counters["ns_per_channel_150"] = b;
  state.counters["slope_ns_per_channel"] = (b * 150 - a * 20) / 130;
  state.counters["ratio_150_20"] = b / a;
  Verdict(state, std::string("goal ratio <= 1.2: ") + (b / a <= 1.2 ? "met" : "missed"));
}

// The landed asa sampler forward at 67 joints, for comparison in the same run.
void BM_AsaForward(benchmark::State& state) {
  namespace an = assetkit::animation;
  namespace ak = assetkit::network;
  const u32 joints = u32(state.range(0));
  static const bool runtime = KR::initialiseRuntime();
  (void)runtime;
  const an::ClipDesc desc = an::MakeTestClip(joints - 1, kFrames, kRate, 5, true);
  ak::AlignedBlob clip(an::EncodeASA(desc).bytes);
  ak::AlignedBlob map(an::RigToAnimMap(an::IdentityMapDesc(joints)));
  KR::validateAnimSource(KR::ANIM_FORMAT_ASA, clip.data(), clip.size());
  KR::locateAnimSource(KR::ANIM_FORMAT_ASA, clip.data());
  const auto* source = reinterpret_cast<const KR::AnimSourceBase*>(clip.data());
  const auto* rigMap = reinterpret_cast<const KR::RigToAnimMap*>(map.data());
  KR::TransformBuffer* out = KR::TransformBuffer::create(&KNP::HeapAllocator::instance(), KR::TransformBuffer::getMemoryRequirements(joints), joints);
  const f32 duration = f32(kFrames - 1) / kRate;
  f32 t = 0;
  for (auto _ : state) {
    t += 1.0f / 60;
    if (t > duration) t -= duration;
    benchmark::DoNotOptimize(source->m_functionTable->sampleTransforms(source, t, nullptr, rigMap, 0, nullptr, out, nullptr));
  }
  KNP::HeapAllocator::instance().memFree(out);
  PerUnit(state, joints, "per_joint");
  Verdict(state, "landed asa sampler, for comparison");
}

// ---------------------------------------------------------------------------------------------
// Gather and blend

struct Animated {
  std::unique_ptr<chartest::TestSkeleton> skeleton;
  std::unique_ptr<AvatarAnimationActor> actor;
  std::vector<std::unique_ptr<AvatarAnimationData>> clips;
  std::vector<std::vector<BoneTransform>> poses;
  std::vector<std::vector<u8>> masks;
};

void MapNames() {
  static const bool mapped = [] {
    std::string text;
    for (u32 i = 1; i < 300; ++i) text += "rig_" + std::to_string(i) + "," + std::to_string(i) + "\n";
    return GetTextBoneMap().CreateBoneMapFromText(text.c_str());
  }();
  (void)mapped;
}

std::unique_ptr<Animated> MakeAnimated(u32 bones, bool clips) {
  SetMainThreadId(os::CurrentThreadId());
  MapNames();
  auto a = std::make_unique<Animated>();
  a->skeleton = std::make_unique<chartest::TestSkeleton>(chartest::ak::TreeRig(bones));
  a->actor = std::make_unique<AvatarAnimationActor>();
  a->actor->Init(a->skeleton->skeleton.get());
  for (u32 l = 0; l < kAvatarLayerCount; ++l) {
    if (clips) {
      const std::vector<u8> bytes = av::WriteAvatarClip(av::SmoothChannels(bones - 1, kFrames, 40 + l, false), kFrames, av::ClipLayout{}).bytes;
      a->clips.push_back(std::make_unique<AvatarAnimationData>());
      AvatarAnimationData::Create(*a->clips.back(), bytes.data(), u32(bytes.size()), l);
      a->actor->RebindAnimationDataLayer(l, a->clips.back().get());
    } else {
      a->poses.emplace_back(bones, BoneTransform{{1, 2, 3, 0}, {0, 0.6f, 0, 0.8f}});
      a->masks.emplace_back(bones, 1);
      a->actor->RebindLocalBufferLayer(a->skeleton->skeleton.get(), l, a->poses.back().data(), a->masks.back().data());
    }
  }
  return a;
}

template <bool Clips>
void BM_GatherBlend(benchmark::State& state) {
  const u32 bones = u32(state.range(0));
  std::unique_ptr<Animated> a = MakeAnimated(bones, Clips);
  AvatarAnimationActor& actor = *a->actor;
  f32 t = 0;
  const testsupport::HeapCalls before = testsupport::HeapCalls::now();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    t += 1.0f / 60;
    if (t > 7.9f) t = 0;
    for (u32 l = 0; l < kAvatarLayerCount; ++l) {
      if (!Clips) std::fill(a->masks[l].begin(), a->masks[l].end(), u8(1));
      actor.SetLayer(l, t, 0.2f, 0);
    }
    actor.AccumulateLayers();
    actor.BlendOverSkeleton();
    actor.ResetLayers();
  }
  const f64 ns = std::chrono::duration<f64, std::nano>(std::chrono::steady_clock::now() - start).count() /
                 f64(std::max<benchmark::IterationCount>(1, state.iterations())) / bones;
  const testsupport::HeapCalls calls = testsupport::HeapCalls::now() - before;
  state.counters["heap_calls_per_frame"] = f64(calls.news) / f64(std::max<benchmark::IterationCount>(1, state.iterations()));
  PerUnit(state, bones, "per_bone");
  if (calls.news) state.SkipWithError("the frame called the heap");
  // With clips the goal adds six decodes per bone at the decode goal.
  const f64 goal = Clips ? kBlendGoal + 6 * kDecodeGoal : kBlendGoal;
  Verdict(state, GoalText(ns, goal, "ns/bone", "peer two-layer blend 2.4 ns/joint (x3 for six layers)"));
}

// ---------------------------------------------------------------------------------------------
// The frame's job graph

struct Crowd {
  std::vector<std::unique_ptr<Animated>> members;
};

template <bool Animators>
void BM_JobGraph(benchmark::State& state) {
  const u32 count = u32(state.range(0));
  static std::vector<std::unique_ptr<Animated>> crowd;
  while (crowd.size() < count) crowd.push_back(MakeAnimated(8, false));
  JobSystem& jobs = GetUpdateScheduler().Jobs();
  for (auto _ : state) {
    const JobGroupHandle h = jobs.CreateGroup();
    JobGroup* g = jobs.GetGroup(h);
    NetworkJobMap networkJobs(g->alloc);
    for (u32 i = 0; i < count; ++i) {
      if (Animators) {
        const i32 id = CreateSkeletonUpdateJob(*g, crowd[i]->skeleton->skeleton.get(), 1.0f / 30);
        ScheduleSkeletonAnimationJobs(*g, networkJobs, id);
      } else {
        // Four empty jobs and the edges of a G -> W -> B -> S chain.
        i32 ids[4];
        for (i32& id : ids) id = JobSystem::CreateJob(*g);
        JobSystem::AddDependency(*g, ids[1], ids[0]);
        JobSystem::AddDependency(*g, ids[2], ids[1]);
        JobSystem::AddDependency(*g, ids[2], ids[0]);
        JobSystem::AddDependency(*g, ids[3], ids[2]);
      }
    }
    JobSystem::BuildGroup(*g);
    jobs.ReleaseGroup(h);
  }
  PerUnit(state, count, "per_skeleton");
  Verdict(state, Animators ? "goal: per-skeleton slope <= 2x the four-empty-jobs row" : "four empty jobs and edges per skeleton");
}

#define CHANNELS ->Arg(20)->Arg(50)->Arg(100)->Arg(150)
BENCHMARK_TEMPLATE(BM_Decode, false, false)->Name("avatar/decode/forward/variable") CHANNELS;
BENCHMARK_TEMPLATE(BM_Decode, true, false)->Name("avatar/decode/forward/mixed") CHANNELS;
BENCHMARK_TEMPLATE(BM_Decode, false, true)->Name("avatar/decode/seek/variable") CHANNELS;
BENCHMARK_TEMPLATE(BM_Decode, false, false, true)->Name("avatar/decode/forward/variable/four_lanes") CHANNELS;
BENCHMARK_TEMPLATE(BM_Decode, false, true, true)->Name("avatar/decode/seek/variable/four_lanes") CHANNELS;
BENCHMARK(BM_DecodeScaling)->Name("avatar/decode/forward/scaling")->Iterations(3);
BENCHMARK(BM_AsaForward)->Name("avatar/asa_forward_for_comparison")->Arg(67);
BENCHMARK_TEMPLATE(BM_GatherBlend, false)->Name("avatar/gather_blend/six_pose_buffers")->Arg(67)->Arg(200);
BENCHMARK_TEMPLATE(BM_GatherBlend, true)->Name("avatar/gather_blend/six_clips")->Arg(67)->Arg(200);
BENCHMARK_TEMPLATE(BM_JobGraph, false)->Name("avatar/job_graph/four_empty_jobs")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK_TEMPLATE(BM_JobGraph, true)->Name("avatar/job_graph/skeletons_with_animators")->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
