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
}  // namespace twin8

// The AVX2 set traces with fused multiply-adds: its four-lane passes and eight-lane tiles.
const KernelSet& Twin8Kernels() {
  static const KernelSet set = [] {
    KernelSet s = twin::MakeKernelSet<twin::Isa>("twin8");
    s.traceTile = &twin8::TraceTile<twin8::Isa8>;
    s.tileLanes = 8;
    return s;
  }();
  return set;
}

const KernelSet& TwinOf(const KernelSet& set) { return set.tileLanes == 8 ? Twin8Kernels() : TwinKernels(); }

const KernelSet& TwinKernels() {
  static const KernelSet set = twin::MakeKernelSet<twin::Isa, twin::TraceIsa>("twin");
  return set;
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
