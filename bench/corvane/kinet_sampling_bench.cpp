// Animation sampling and blending, per joint at 67 and 200 joints: each format sampled forward
// (a frame step at a time, looping) and at random times, nine different asa clips sampled in
// turn, a two-layer blend on its full and its partial path, and local to model space. The
// per_joint counter is the time per joint. Rows with a goal (at 67 joints; the nine clips at
// 200) print it in their label with the peer's figure and met or missed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/goal.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/krRuntimeMath.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;

// The first and last keys are 240 intervals apart, so at 30 a second a clip lasts 240 / 30 = 8 s;
// the benchmarks derive their loop length from these two constants.
constexpr u32 kFrames = 241;
constexpr f32 kFrequency = 30;

struct Buffer {
  KR::TransformBuffer* b;
  explicit Buffer(u32 n) {
    b = KR::TransformBuffer::create(&KNP::HeapAllocator::instance(), KR::TransformBuffer::getMemoryRequirements(n), n);
  }
  ~Buffer() { KNP::HeapAllocator::instance().memFree(b); }
};

// One located clip of a format with its map, built once per (format, joints).
struct Setup {
  std::unique_ptr<ak::AlignedBlob> clip, map;
  const KR::AnimSourceBase* source = nullptr;
  const KR::RigToAnimMap* rigMap = nullptr;
};

// Making and encoding a clip happens once; later calls with the same arguments return the cached
// entry. The cache holds pointers, so a returned reference stays good when the vector grows, which
// the nine-clip benchmark needs because it keeps sources across calls.
Setup& setupFor(u8 format, bool splines, u32 joints, u32 seed = 5) {
  static std::vector<std::pair<u64, std::unique_ptr<Setup>>> cache;
  // The fields must not overlap: joints take bits 0 to 31, splines bit 32, format bits 40 to 47
  // and the seed the bits from 48 up, which leaves room for seeds below 65536. The plain and the
  // spline clip of one format and joint count thus differ in bit 32 alone.
  const u64 key = u64(seed) << 48 | u64(format) << 40 | u64(splines) << 32 | joints;
  for (auto& e : cache)
    if (e.first == key) return *e.second;
  // A function-local static runs its initialiser once, on the first call, which puts the runtime's
  // start before the first clip is validated or located.
  static const bool runtime = KR::initialiseRuntime();
  (void)runtime;
  auto s = std::make_unique<Setup>();
  const an::ClipDesc desc = an::MakeTestClip(joints - 1, kFrames, kFrequency, seed, true);
  an::EncodedClip enc;
  an::QsaOptions q;
  q.splines = splines;
  switch (format) {
    case KR::ANIM_FORMAT_ASA: enc = an::EncodeASA(desc); break;
    case KR::ANIM_FORMAT_MBA: enc = an::EncodeMBA(desc); break;
    case KR::ANIM_FORMAT_NSA: enc = an::EncodeNSA(desc); break;
    default: enc = an::EncodeQSA(desc, q); break;
  }
  s->clip = std::make_unique<ak::AlignedBlob>(enc.bytes);
  s->map = std::make_unique<ak::AlignedBlob>(an::RigToAnimMap(an::IdentityMapDesc(joints)));
  KR::validateAnimSource(format, s->clip->data(), s->clip->size());
  KR::locateAnimSource(format, s->clip->data());
  s->source = reinterpret_cast<const KR::AnimSourceBase*>(s->clip->data());
  s->rigMap = reinterpret_cast<const KR::RigToAnimMap*>(s->map->data());
  cache.emplace_back(key, std::move(s));
  return *cache.back().second;
}

// The library multiplies the joint count by the iterations, divides by the time and inverts the
// result. With 67 joints, 1000 iterations in 134 us give 67000 / 134 us = 5e8 a second, shown as 2
// ns.
void perJoint(benchmark::State& state, u32 joints) {
  state.counters["per_joint"] = benchmark::Counter(f64(joints), benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

// Wall time of a benchmark loop, for the goal labels.
struct Stopwatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // The clock is read here, so call this straight after the loop, or later work is counted too.
  // 134000 ns over 1000 iterations of 67 joints give 2; with no iterations the result is 0, which
  // avoids a division by zero.
  f64 nsPer(const benchmark::State& state, u32 joints) const {
    const f64 ns = std::chrono::duration<f64, std::nano>(std::chrono::steady_clock::now() - start).count();
    return state.iterations() ? ns / (f64(state.iterations()) * joints) : 0;
  }
};

// The goals, ns per joint at 67 joints, beside the peer's figures measured on the reference
// machine (given numbers; the peer is not run here).
constexpr u32 kGoalJoints = 67;
const bench::Goal kBlendFullGoal{"ns/joint", false, 2.0, 2.44, "two-layer blend"};
const bench::Goal kBlendPartialGoal{"ns/joint", false, 3.0, 3.81, "two-layer blend with joint weights"};
const bench::Goal kLocalToModelGoal{"ns/joint", false, 5.0, 6.16, "local-to-model"};
const bench::Goal kCompressedForwardGoal{"ns/joint", false, 7.6, 9.5, "forward sampling"};

void labelGoal(benchmark::State& state, u32 joints, const bench::Goal& goal, const Stopwatch& clock) {
  if (joints == kGoalJoints) bench::LabelGoal(state, "", goal, clock.nsPer(state, joints));
}

template <u8 Format, bool Splines, bool Seek>
void BM_Sample(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  Setup& s = setupFor(Format, Splines, joints);
  Buffer out(joints);
  std::vector<u8> heap(1 << 14);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  const f32 duration = f32(kFrames - 1) / kFrequency;
  // The random times are drawn before the clock starts, so the generator's cost stays out of the
  // measurement, and its fixed seed repeats the same sequence from run to run.
  std::vector<f32> times(1024);
  std::mt19937 rng(3);
  std::uniform_real_distribution<f32> u(0, duration);
  for (f32& t : times) t = u(rng);
  f32 t = 0;
  size_t i = 0;
  const KR::AnimSampleTransformsFn sample = s.source->m_functionTable->sampleTransforms;
  const Stopwatch clock;
  for (auto _ : state) {
    if (Seek) {
      // The mask wraps the index without a division and is right only while the table holds 1024
      // entries, a power of two: at i = 1024 it reads entry 0 again.
      t = times[i++ & 1023];
    } else {
      t += 1.0f / 60;
      // Subtracting the duration instead of going back to 0 keeps the overshoot, so steps stay
      // even across the loop point: 7.99 + 0.0167 = 8.0067 becomes 0.0067. A step is half a clip
      // frame, about 480 to a lap.
      if (t > duration) t -= duration;
    }
    // Scratch memory is dropped before each call; otherwise a sampler that allocates from it would
    // use up the 16 KiB over the iterations.
    temp.reset();
    benchmark::DoNotOptimize(sample(s.source, t, nullptr, s.rigMap, 0, nullptr, out.b, &temp));
  }
  perJoint(state, joints);
  if (!Seek && (Format == KR::ANIM_FORMAT_QSA || Format == KR::ANIM_FORMAT_NSA))
    labelGoal(state, joints, kCompressedForwardGoal, clock);
}

// Nine different clips of 241 frames at 200 joints, one after the other, each stepped forward
// (as nine characters playing their own clips), against one of them sampled alone in the same
// run. Goal: at most twice the one clip's time per joint.
void BM_NineClipsInTurn(benchmark::State& state) {
  constexpr u32 kClips = 9;
  const u32 joints = u32(state.range(0));
  const KR::AnimSourceBase* sources[kClips];
  const KR::RigToAnimMap* map = nullptr;
  for (u32 c = 0; c < kClips; ++c) {
    // Seeds 11 to 19 give nine separate cache entries, apart from the default seed 5 that the
    // other benchmarks share, so nine different clips in memory are read in turn.
    Setup& s = setupFor(KR::ANIM_FORMAT_ASA, false, joints, 11 + c);
    sources[c] = s.source;
    // The nine maps are identity maps for the same joint count, so the last one serves for each
    // clip.
    map = s.rigMap;
  }
  Buffer out(joints);
  const f32 duration = f32(kFrames - 1) / kFrequency;
  f32 times[kClips];
  for (u32 c = 0; c < kClips; ++c) times[c] = duration * f32(c) / kClips;
  const KR::AnimSampleTransformsFn sample = sources[0]->m_functionTable->sampleTransforms;
  u32 c = 0;
  const Stopwatch clock;
  for (auto _ : state) {
    f32& t = times[c];
    t += 1.0f / 60;
    if (t > duration) t -= duration;
    benchmark::DoNotOptimize(sample(sources[c], t, nullptr, map, 0, nullptr, out.b, nullptr));
    // One iteration samples one clip, so a given clip moves on by 1/60 s once in nine iterations.
    c = c + 1 == kClips ? 0 : c + 1;
  }
  // Must be read before the single-clip run below, whose time would otherwise be counted in.
  const f64 nine = clock.nsPer(state, joints);
  perJoint(state, joints);
  // One of the clips alone, as many samples.
  const u64 samples = u64(state.iterations());
  f32 t = 0;
  const auto start = std::chrono::steady_clock::now();
  for (u64 i = 0; i < samples; ++i) {
    t += 1.0f / 60;
    if (t > duration) t -= duration;
    benchmark::DoNotOptimize(sample(sources[0], t, nullptr, map, 0, nullptr, out.b, nullptr));
  }
  const f64 one = std::chrono::duration<f64, std::nano>(std::chrono::steady_clock::now() - start).count() /
                  (f64(samples ? samples : 1) * joints);
  // With 8 ns for the nine and 5 ns for the one, this reads 1.6x and met; 11 against 5 reads 2.2x
  // and MISSED. Exactly twice still meets the goal.
  char label[160];
  std::snprintf(label, sizeof label, "%.3g ns/joint, one clip %.3g: %.2fx, goal <= 2x: %s", nine, one,
                nine / one, nine <= 2 * one ? "met" : "MISSED");
  state.SetLabel(label);
}

template <bool Partial>
void BM_Blend(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  Setup& s = setupFor(KR::ANIM_FORMAT_ASA, false, joints);
  Buffer a(joints), b(joints), out(joints);
  s.source->m_functionTable->sampleTransforms(s.source, 0.4f, nullptr, s.rigMap, 0, nullptr, a.b, nullptr);
  s.source->m_functionTable->sampleTransforms(s.source, 2.9f, nullptr, s.rigMap, 0, nullptr, b.b, nullptr);
  if (Partial) {
    // Every fifth channel missing from the second layer.
    for (u32 i = 1; i < joints; i += 5) b.b->getUsedFlags()->clearBit(i);
    // The full flag is derived from the used bits, so it has to be worked out again once bits are
    // cleared, or the buffer could still pass for full. The loop above clears channels 1, 6, 11
    // and so on: 14 of 67, or 40 of 200.
    b.b->calculateFullFlag();
  }
  const Stopwatch clock;
  for (auto _ : state) {
    KR::blendTransformBuffsInterpAttInterpPos(out.b, a.b, b.b, 0.35f);
    benchmark::DoNotOptimize(out.b->isFull());
  }
  perJoint(state, joints);
  labelGoal(state, joints, Partial ? kBlendPartialGoal : kBlendFullGoal, clock);
}

void BM_LocalToModel(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  Setup& s = setupFor(KR::ANIM_FORMAT_ASA, false, joints);
  ak::AlignedBlob rigBlob(ak::Rig(ak::CharacterRig(joints)));
  KR::AnimRigDef::locateAsset(rigBlob.data(), rigBlob.size());
  const auto* rig = reinterpret_cast<const KR::AnimRigDef*>(rigBlob.data());
  Buffer local(joints), world(joints);
  s.source->m_functionTable->sampleTransforms(s.source, 1.0f, nullptr, s.rigMap, 0, nullptr, local.b, nullptr);
  const Stopwatch clock;
  for (auto _ : state) {
    // Zero translation and the identity rotation, w last, are given as the root, so the results
    // are in model space.
    KR::TransformBuffer::accumulateToWorld(world.b, local.b, rig, {0, 0, 0, 0}, {0, 0, 0, 1});
    benchmark::DoNotOptimize(world.b->isFull());
  }
  perJoint(state, joints);
  labelGoal(state, joints, kLocalToModelGoal, clock);
}

// Expands to the tail of a registration chain, so a line using it makes two rows, one for 67 and
// one for 200 joints.
#define KINET_JOINTS ->Arg(67)->Arg(200)
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_ASA, false, false)->Name("sample/asa/forward") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_MBA, false, false)->Name("sample/mba/forward") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_NSA, false, false)->Name("sample/nsa/forward") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_QSA, false, false)->Name("sample/qsa/forward") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_QSA, true, false)->Name("sample/qsa_splines/forward") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_ASA, false, true)->Name("sample/asa/seek") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_MBA, false, true)->Name("sample/mba/seek") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_NSA, false, true)->Name("sample/nsa/seek") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_QSA, false, true)->Name("sample/qsa/seek") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Sample, KR::ANIM_FORMAT_QSA, true, true)->Name("sample/qsa_splines/seek") KINET_JOINTS;
BENCHMARK(BM_NineClipsInTurn)->Name("sample/asa/nine_clips_in_turn")->Arg(200);
BENCHMARK_TEMPLATE(BM_Blend, false)->Name("blend2/full") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Blend, true)->Name("blend2/partial") KINET_JOINTS;
BENCHMARK(BM_LocalToModel)->Name("local_to_model") KINET_JOINTS;

}  // namespace

BENCHMARK_MAIN();
