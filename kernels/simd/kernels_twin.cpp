// The four-wide kernels over the scalar twin of the vector type, for comparison in tests.
#include "kernels/simd/simd_kernels.h"
#include "common/simd/vec4_twin.h"

namespace tessaly::simd {
namespace twin {
#include "kernels/simd/simd_kernels.inl"
}  // namespace twin

const KernelSet& TwinKernels() {
  static const KernelSet set = twin::MakeKernelSet<twin::Isa>("twin");
  return set;
}

bool CpuHasAvx2Fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

const KernelSet& BestKernels() {
  static const KernelSet& set = CpuHasAvx2Fma() ? Avx2Kernels() : Sse41Kernels();
  return set;
}

}  // namespace tessaly::simd
