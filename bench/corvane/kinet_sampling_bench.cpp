// Animation sampling and blending, per joint at 67 and 200 joints: each format sampled forward
// (a frame step at a time, looping) and at random times, a two-layer blend on its full and its
// partial path, and local to model space. The per_joint counter is the time per joint.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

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

Setup& setupFor(u8 format, bool splines, u32 joints) {
  static std::vector<std::pair<u64, std::unique_ptr<Setup>>> cache;
  const u64 key = u64(format) << 40 | u64(splines) << 32 | joints;
  for (auto& e : cache)
    if (e.first == key) return *e.second;
  static const bool runtime = KR::initialiseRuntime();
  (void)runtime;
  auto s = std::make_unique<Setup>();
  const an::ClipDesc desc = an::MakeTestClip(joints - 1, kFrames, kFrequency, 5, true);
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

// The goals per joint, against a widely used open sampling library measured on the same machine
// (forward 5.1 ns, seek 50 ns, blend 5.5 ns, local to model 12.8 ns).
void perJoint(benchmark::State& state, u32 joints, const char* goal) {
  state.counters["per_joint"] = benchmark::Counter(f64(joints), benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
  state.SetLabel(goal);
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
  std::vector<f32> times(1024);
  std::mt19937 rng(3);
  std::uniform_real_distribution<f32> u(0, duration);
  for (f32& t : times) t = u(rng);
  f32 t = 0;
  size_t i = 0;
  const KR::AnimSampleTransformsFn sample = s.source->m_functionTable->sampleTransforms;
  for (auto _ : state) {
    if (Seek) {
      t = times[i++ & 1023];
    } else {
      t += 1.0f / 60;
      if (t > duration) t -= duration;
    }
    temp.reset();
    benchmark::DoNotOptimize(sample(s.source, t, nullptr, s.rigMap, 0, nullptr, out.b, &temp));
  }
  if (Seek)
    perJoint(state, joints, "goal <= 15 ns/joint");
  else
    perJoint(state, joints, Format == KR::ANIM_FORMAT_NSA ? "reference 5.1 ns/joint" : "goal <= 5.1 ns/joint");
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
    b.b->calculateFullFlag();
  }
  for (auto _ : state) {
    KR::blendTransformBuffsInterpAttInterpPos(out.b, a.b, b.b, 0.35f);
    benchmark::DoNotOptimize(out.b->isFull());
  }
  perJoint(state, joints, Partial ? "reference 5.5 ns/joint" : "goal <= 5.5 ns/joint");
}

void BM_LocalToModel(benchmark::State& state) {
  const u32 joints = u32(state.range(0));
  Setup& s = setupFor(KR::ANIM_FORMAT_ASA, false, joints);
  ak::AlignedBlob rigBlob(ak::Rig(ak::CharacterRig(joints)));
  KR::AnimRigDef::locateAsset(rigBlob.data(), rigBlob.size());
  const auto* rig = reinterpret_cast<const KR::AnimRigDef*>(rigBlob.data());
  Buffer local(joints), world(joints);
  s.source->m_functionTable->sampleTransforms(s.source, 1.0f, nullptr, s.rigMap, 0, nullptr, local.b, nullptr);
  for (auto _ : state) {
    KR::TransformBuffer::accumulateToWorld(world.b, local.b, rig, {0, 0, 0, 0}, {0, 0, 0, 1});
    benchmark::DoNotOptimize(world.b->isFull());
  }
  perJoint(state, joints, "reference 12.8 ns/joint");
}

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
BENCHMARK_TEMPLATE(BM_Blend, false)->Name("blend2/full") KINET_JOINTS;
BENCHMARK_TEMPLATE(BM_Blend, true)->Name("blend2/partial") KINET_JOINTS;
BENCHMARK(BM_LocalToModel)->Name("local_to_model") KINET_JOINTS;

}  // namespace

BENCHMARK_MAIN();
