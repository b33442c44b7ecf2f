// The four-wide kernels over the scalar twin of the vector type, for comparison in tests.
#include "kernels/simd/simd_kernels.h"
#include "common/simd/vec4_twin.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace tessaly::simd {
namespace twin {
#include "kernels/simd/simd_kernels.inl"
// The twin of the SSE4.1 tracers' vector types.
struct TraceIsa : Isa {
  static constexpr bool kSeparateMultiplyAdd = true;
};
}  // namespace twin

namespace twin8 {
#include "common/simd/vec8_twin.h"
#include "kernels/simd/simd_kernels.inl"
// The twin of the SSE4.1 eight-ray tile tracer's types.
struct TraceIsa8 : Isa8 {
  static constexpr bool kSeparateMultiplyAdd = true;
};
#include "kernels/simd/vec_pair.h"
using Isa16 = PairIsa<Isa8>;
}  // namespace twin8

// The AVX2 sets trace with fused multiply-adds: their four-lane passes and their tiles.
const KernelSet& Twin8Kernels() {
  static const KernelSet set = [] {
    KernelSet s = twin::MakeKernelSet<twin::Isa>("twin8");
    s.traceTile = &twin8::TraceTile<twin8::Isa16>;
    s.tileLanes = 16;
    return s;
  }();
  return set;
}

const KernelSet& Twin8EightRayKernels() {
  static const KernelSet set = [] {
    KernelSet s = Twin8Kernels();
    s.name = "twin8-8-ray";
    s.traceTile = &twin8::TraceTile<twin8::Isa8>;
    s.tileLanes = 8;
    return s;
  }();
  return set;
}

const KernelSet& TwinKernels() {
  static const KernelSet set = [] {
    KernelSet s = twin::MakeKernelSet<twin::Isa, twin::TraceIsa>("twin");
    s.traceTile = &twin8::TraceTile<twin8::TraceIsa8>;
    s.tileLanes = 8;
    return s;
  }();
  return set;
}

const KernelSet& TwinFourRayKernels() {
  static const KernelSet set = [] {
    KernelSet s = TwinKernels();
    s.name = "twin-4-ray";
    s.traceTile = &twin::TraceTile<twin::TraceIsa>;
    s.tileLanes = 4;
    return s;
  }();
  return set;
}

SceneView ViewOf(const SceneBVH& scene) {
  return {scene.nodes.get(), scene.triangles.get(), scene.nodeCount, scene.triangleCount, scene.boxesOrdered};
}

// Each vector set with the twin of its own tile tracer's packet width.
const KernelSet& TwinOf(const KernelSet& set) {
  if (&set == &Sse41Kernels()) return TwinKernels();
  if (&set == &Sse41FourRayKernels()) return TwinFourRayKernels();
  if (&set == &Avx2EightRayKernels()) return Twin8EightRayKernels();
  return Twin8Kernels();
}

bool CpuHasAvx2Fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

namespace {
std::atomic<const KernelSet*> gForced{nullptr};
}

const KernelSet& BestKernels() {
  static const KernelSet& widest = CpuHasAvx2Fma() ? Avx2Kernels() : Sse41Kernels();
  const KernelSet* forced = gForced.load(std::memory_order_relaxed);
  return forced ? *forced : widest;
}

void ForceKernels(const KernelSet* set) { gForced.store(set, std::memory_order_relaxed); }

}  // namespace tessaly::simd
