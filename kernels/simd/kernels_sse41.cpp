// The four-wide kernels built for the SSE4.1 baseline, with the eight- and four-ray tile
// tracers; its tracers round multiplies and adds apart.
#include <immintrin.h>

#include <cmath>

#include "kernels/simd/simd_kernels.h"

namespace tessaly::simd {
namespace sse41 {
#include "common/simd/vec4_sse.h"
#include "kernels/simd/simd_kernels.inl"
// The tracers' vector types: multiplies and adds rounded apart (see MulAdd).
struct TraceIsa : Isa {
  static constexpr bool kSeparateMultiplyAdd = true;
  // The bounds less the origin from two overlapping loads of the node's first 24 bytes (min xyz,
  // max x and min z, max xyz), one subtraction each and one shuffle per bound, instead of a
  // load, a shuffle and a subtraction for each of the six.
  static void RelativeNodeBounds(const BVHNode& node, const f32* boxOrigin, F4 (&b)[6]) {
    const __m128 lo = _mm_sub_ps(_mm_loadu_ps(&node.min[0]), _mm_load_ps(boxOrigin));      // min xyz, max x
    const __m128 hi = _mm_sub_ps(_mm_loadu_ps(&node.min[2]), _mm_load_ps(boxOrigin + 4));  // min z, max xyz
    b[0] = {_mm_shuffle_ps(lo, lo, 0x00)};
    b[1] = {_mm_shuffle_ps(lo, lo, 0x55)};
    b[2] = {_mm_shuffle_ps(lo, lo, 0xAA)};
    b[3] = {_mm_shuffle_ps(lo, lo, 0xFF)};
    b[4] = {_mm_shuffle_ps(hi, hi, 0xAA)};
    b[5] = {_mm_shuffle_ps(hi, hi, 0xFF)};
  }
};
#include "kernels/simd/vec_pair.h"
// The eight-ray tile tracer's types: pairs of TraceIsa's four-lane vectors.
using TraceIsa8 = PairIsa<TraceIsa>;
}  // namespace sse41

const KernelSet& Sse41Kernels() {
  static const KernelSet set = [] {
    KernelSet s = sse41::MakeKernelSet<sse41::Isa, sse41::TraceIsa>("sse41");
    s.traceTile = &sse41::TraceTile<sse41::TraceIsa8>;
    s.tileLanes = 8;
    return s;
  }();
  return set;
}

const KernelSet& Sse41FourRayKernels() {
  static const KernelSet set = [] {
    KernelSet s = Sse41Kernels();
    s.name = "sse41-4-ray";
    s.traceTile = &sse41::TraceTile<sse41::TraceIsa>;
    s.tileLanes = 4;
    return s;
  }();
  return set;
}

}  // namespace tessaly::simd
