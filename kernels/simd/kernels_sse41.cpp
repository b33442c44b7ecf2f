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
};
}  // namespace sse41

const KernelSet& Sse41Kernels() {
  static const KernelSet set = sse41::MakeKernelSet<sse41::Isa, sse41::TraceIsa>("sse41");
  return set;
}

}  // namespace tessaly::simd
