// The four-wide kernels built for the SSE4.1 baseline; its tracers round multiplies and adds
// apart.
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
  // The bounds from two loads of the node's first 28 bytes and one shuffle each, instead of a
  // load and a shuffle for each of the six.
  static void NodeBounds(const BVHNode& node, F4 (&b)[6]) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&node.min[0]));  // min xyz, max x
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&node.max[0]));  // max xyz, link
    b[0] = {_mm_castsi128_ps(_mm_shuffle_epi32(lo, 0x00))};
    b[1] = {_mm_castsi128_ps(_mm_shuffle_epi32(lo, 0x55))};
    b[2] = {_mm_castsi128_ps(_mm_shuffle_epi32(lo, 0xAA))};
    b[3] = {_mm_castsi128_ps(_mm_shuffle_epi32(hi, 0x00))};
    b[4] = {_mm_castsi128_ps(_mm_shuffle_epi32(hi, 0x55))};
    b[5] = {_mm_castsi128_ps(_mm_shuffle_epi32(hi, 0xAA))};
  }
};
}  // namespace sse41

const KernelSet& Sse41Kernels() {
  static const KernelSet set = sse41::MakeKernelSet<sse41::Isa, sse41::TraceIsa>("sse41");
  return set;
}

}  // namespace tessaly::simd
