// The skeleton pass's kernels built with AVX (three-operand forms of the same 128-bit
// arithmetic; no fused multiply-adds, so the results are those of the SSE4.1 build).
#include <immintrin.h>

#include <cmath>

#include "character/skeleton_kernels.h"

namespace corvane {
namespace skeleton_avx {
#include "character/skeleton_pass.inl"
}  // namespace skeleton_avx
}  // namespace corvane
