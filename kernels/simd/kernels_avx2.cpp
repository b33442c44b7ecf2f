// The four-wide kernels built for AVX2 with FMA (chosen at run time).
#include <immintrin.h>

#include <cmath>

#include "kernels/simd/simd_kernels.h"

namespace tessaly::simd {
namespace avx2 {
#include "kernels/simd/vec4_sse.h"
#include "kernels/simd/simd_kernels.inl"
}  // namespace avx2

const KernelSet& Avx2Kernels() {
  static const KernelSet set = avx2::MakeKernelSet<avx2::Isa>("avx2");
  return set;
}

}  // namespace tessaly::simd
