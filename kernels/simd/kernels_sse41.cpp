// The four-wide kernels built for the SSE4.1 baseline.
#include <immintrin.h>

#include <cmath>

#include "kernels/simd/simd_kernels.h"

namespace tessaly::simd {
namespace sse41 {
#include "common/simd/vec4_sse.h"
#include "kernels/simd/simd_kernels.inl"
}  // namespace sse41

const KernelSet& Sse41Kernels() {
  static const KernelSet set = sse41::MakeKernelSet<sse41::Isa>("sse41");
  return set;
}

}  // namespace tessaly::simd
